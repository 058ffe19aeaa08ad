/*
 * Reads a SoundFont 2 bank, from memory or from a file, into an Sf2Bank: presets, instruments,
 * their generator lists, sample headers, 16-bit sample words and, when present, 24-bit low bytes.
 * It then turns one preset into ImportZone records for the set import. parseBank walks the RIFF
 * chunks with readChunks, checks the pdta tables with table and bagGenerators, and records the
 * headers. parseSf2 and readSf2File then decode the 'smpl' words into bank.data, and readSf2File
 * reuses its file buffer for them. sf2PresetToZones merges preset and instrument generators into
 * PlayedZone records, pairs left and right samples, joins velocity ranges that play the same
 * sound, and mixes each layer into setZoneAudio.
 */
#include "Sf2Reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>

namespace
{
// Generator numbers as SoundFont 2.04 defines them.
enum : uint16_t
{
    startAddrsOffset = 0,
    endAddrsOffset = 1,
    startloopAddrsOffset = 2,
    endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4,
    endAddrsCoarseOffset = 12,
    instrumentGen = 41,
    keyRange = 43,
    velRange = 44,
    startloopAddrsCoarseOffset = 45,
    endloopAddrsCoarseOffset = 50,
    coarseTune = 51,
    fineTune = 52,
    sampleID = 53,
    sampleModes = 54,
    overridingRootKey = 58,
    // Size of the per-zone generator arrays; apply drops any operator at or above it.
    generatorCount = 61
};
// Bits of a sample header's type word: ROM and compressed samples are refused, and the left and
// right bits drive stereo pairing.
constexpr uint16_t romSample = 0x8000, compressedSample = 0x10, rightSample = 2, leftSample = 4;

// Little-endian reads independent of the host: bytes 01 02 03 04 give 0x0201 for get16 and
// 0x04030201 for get32.
uint16_t get16 (const uint8_t* p) { return uint16_t (p[0] | (p[1] << 8)); }
uint32_t get32 (const uint8_t* p) { return uint32_t (get16 (p)) | (uint32_t (get16 (p + 2)) << 16); }

// Names are fixed 20-byte fields that need not hold a terminating zero, so the copy stops at the
// first zero or after 20 bytes.
std::string nameOf (const uint8_t* p)
{
    size_t n = 0;
    while (n < 20 && p[n] != 0)
        ++n;
    return std::string (reinterpret_cast<const char*> (p), n);
}

struct Chunk
{
    char id[5] = {};
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The chunks of a list body; a chunk whose size runs past its list is refused.
std::string readChunks (const uint8_t* p, size_t size, std::vector<Chunk>& chunks, const char* list)
{
    size_t at = 0;
    // Each chunk starts with an 8-byte header (4-byte id, 32-bit size); fewer than 8 trailing
    // bytes are ignored without complaint.
    while (at + 8 <= size)
    {
        Chunk chunk;
        std::memcpy (chunk.id, p + at, 4);
        // Bytes outside printable ASCII become '?' so the id can go into messages; id[4] stays
        // zero, so the id is a C string.
        for (int i = 0; i < 4; ++i)
            if (chunk.id[i] < 32 || chunk.id[i] > 126)
                chunk.id[i] = '?';
        chunk.size = get32 (p + at + 4);
        // Comparing with the bytes remaining, rather than adding at + 8 + size, cannot overflow;
        // the loop condition keeps the subtraction from going below zero.
        if (chunk.size > size - at - 8)
            return std::string ("chunk '") + chunk.id + "' in '" + list + "' claims " + std::to_string (chunk.size)
                + " bytes, only " + std::to_string (size - at - 8) + " remain";
        chunk.data = p + at + 8;
        chunks.push_back (chunk);
        // RIFF pads odd-sized chunks to an even length: a 5-byte chunk at 0 moves `at` to 8 + 5 +
        // 1 = 14.
        at += 8 + chunk.size + (chunk.size & 1u);
    }
    return {};
}

// Returns the first chunk with that id, so later duplicates are ignored; the pointer stays valid
// only while the vector is unchanged.
const Chunk* findChunk (const std::vector<Chunk>& chunks, const char* id)
{
    for (const Chunk& c : chunks)
        if (std::memcmp (c.id, id, 4) == 0)
            return &c;
    return nullptr;
}

// A pdta table: whole records, at least one (the terminal record).
std::string table (const std::vector<Chunk>& pdta, const char* id, size_t recordSize, const Chunk*& chunk, size_t& count)
{
    chunk = findChunk (pdta, id);
    if (chunk == nullptr)
        return std::string ("no '") + id + "' chunk";
    // Requiring at least one record guarantees count >= 1, so callers can treat the last record as
    // the terminal one: a 76-byte 'phdr' holds one preset plus its terminal.
    if (chunk->size % recordSize != 0 || chunk->size < recordSize)
        return std::string ("'") + id + "' chunk of " + std::to_string (chunk->size) + " bytes is not whole "
            + std::to_string (recordSize) + "-byte records";
    count = chunk->size / recordSize;
    return {};
}

// Bag indices into generator indices; each must grow and stay inside the table.
std::string bagGenerators (const Chunk& bags, size_t bagCount, size_t genCount, const char* id, std::vector<size_t>& out)
{
    out.resize (bagCount);
    for (size_t b = 0; b < bagCount; ++b)
    {
        // Each bag record is 4 bytes and starts with its first generator index; the modulator
        // index that follows is not read.
        out[b] = get16 (bags.data + 4 * b);
        // genCount - 1 excludes the terminal generator record, and table already made genCount at
        // least 1. Bag b's generators run up to bag b + 1's first, so indices must not decrease.
        if (out[b] > genCount - 1 || (b > 0 && out[b] < out[b - 1]))
            return std::string ("'") + id + "' bag " + std::to_string (b) + " points at generator "
                + std::to_string (out[b]) + " out of order or past the " + std::to_string (genCount - 1) + " there are";
    }
    return {};
}

struct GeneratorSet
{
    // `has` tells an absent generator from one set to zero; both arrays are indexed by generator
    // number.
    bool has[generatorCount] = {};
    int16_t value[generatorCount] = {};

    void apply (const Sf2Generator& g)
    {
        if (g.oper < generatorCount)
        {
            has[g.oper] = true;
            // The amount is kept as raw 16 bits: signed generators read it as int16_t, range
            // generators as two bytes.
            value[g.oper] = int16_t (g.amount);
        }
    }
    // A local zone's generators override its global zone's.
    GeneratorSet overriddenBy (const GeneratorSet& local) const
    {
        // Generators absent from the local zone keep the global value; any the local zone sets
        // replace it.
        GeneratorSet merged = *this;
        for (uint16_t g = 0; g < generatorCount; ++g)
            if (local.has[g])
                merged.apply ({ g, uint16_t (local.value[g]) });
        return merged;
    }
    int get (uint16_t oper, int fallback) const { return has[oper] ? value[oper] : fallback; }
    void range (uint16_t oper, int& lo, int& hi) const
    {
        if (has[oper])
        {
            // Low byte is the lower bound and high byte the upper: 0x7F30 gives lo 48, hi 127. An
            // absent range leaves the caller's defaults.
            lo = uint16_t (value[oper]) & 0xff;
            hi = uint16_t (value[oper]) >> 8;
        }
    }
};

// The generators of one bag; `last` is the generator that ends a local zone.
GeneratorSet zoneGenerators (const std::vector<Sf2Generator>& gens, size_t first, size_t end, uint16_t last,
                             bool& endsWithLast, int& lastAmount)
{
    // Every generator before `last` is applied; `last` itself (instrument or sampleID) is reported
    // through endsWithLast and lastAmount. lastAmount is left untouched when it is missing, so
    // callers initialise it.
    GeneratorSet set;
    endsWithLast = false;
    for (size_t g = first; g < end; ++g)
    {
        if (gens[g].oper == last)
        {
            endsWithLast = true;
            lastAmount = gens[g].amount;
            break; // generators after it are ignored
        }
        set.apply (gens[g]);
    }
    return set;
}

// One instrument zone as the preset plays it.
struct PlayedZone
{
    int sample = -1;
    int loKey = 0, hiKey = 127, loVel = 0, hiVel = 127;
    // Addresses are long long because offset generators are signed and coarse ones are multiplied
    // by 32768, so values can fall below zero or past 32 bits before they are checked.
    long long start = 0, end = 0, loopStart = 0, loopEnd = 0;
    int mode = 0, root = 60, coarse = 0, fine = 0;

    // Velocities are left out, so zones differing only in velocity range compare equal; the
    // layering step relies on this.
    auto sound() const { return std::tie (sample, loKey, hiKey, start, end, loopStart, loopEnd, mode, root, coarse, fine); }
};

// The whole bank but the copy of its samples, which stay in `bytes` where `smpl` says.
std::string parseBank (const uint8_t* bytes, size_t size, Sf2Bank& bank, Chunk& smplOut)
{
    // Resets the bank so an early return leaves no earlier content in it.
    bank = Sf2Bank();
    if (size < 12 || std::memcmp (bytes, "RIFF", 4) != 0 || std::memcmp (bytes + 8, "sfbk", 4) != 0)
        return "not a SoundFont (no RIFF 'sfbk' form)";
    const size_t riffSize = get32 (bytes + 4);
    // The RIFF size counts the 4-byte form type and all chunks, so it must be at least 4 and fit
    // after the 8-byte header.
    if (riffSize < 4 || riffSize > size - 8)
        return "the RIFF form claims " + std::to_string (riffSize) + " bytes, the file holds " + std::to_string (size - 8);

    std::vector<Chunk> lists;
    std::string problem = readChunks (bytes + 12, riffSize - 4, lists, "sfbk");
    if (! problem.empty())
        return problem;
    std::vector<Chunk> info, sdta, pdta;
    for (const Chunk& list : lists)
    {
        // Only LIST chunks long enough to carry a list type are read; other top-level chunks are
        // skipped.
        if (std::memcmp (list.id, "LIST", 4) != 0 || list.size < 4)
            continue;
        // Lists of the same type append to one vector, and findChunk then uses the first chunk of
        // each id.
        std::vector<Chunk>* into = std::memcmp (list.data, "INFO", 4) == 0 ? &info
            : std::memcmp (list.data, "sdta", 4) == 0                      ? &sdta
            : std::memcmp (list.data, "pdta", 4) == 0                      ? &pdta
                                                                           : nullptr;
        if (into == nullptr)
            continue;
        char name[5] = {};
        std::memcpy (name, list.data, 4);
        problem = readChunks (list.data + 4, list.size - 4, *into, name);
        if (! problem.empty())
            return problem;
    }

    const Chunk* version = findChunk (info, "ifil");
    // The major version of 'ifil' is 3 or more for compressed banks, which are refused; a bank
    // without 'ifil' is accepted.
    if (version != nullptr && version->size >= 4 && get16 (version->data) >= 3)
        return "a compressed SoundFont (SF3, version " + std::to_string (get16 (version->data))
            + "): only SF2 banks are read; convert it to SF2 first";

    const Chunk* smpl = findChunk (sdta, "smpl");
    if (smpl == nullptr)
        return "no 'smpl' chunk (sample data)";
    smplOut = *smpl;
    // One sample per 16-bit word; an odd trailing byte is dropped.
    const size_t sampleCount = smpl->size / 2;
    const Chunk* sm24 = findChunk (sdta, "sm24");
    // 'sm24' holds one low byte per sample and is used only if it covers every sample; otherwise
    // samples stay 16-bit.
    if (sm24 != nullptr && sm24->size >= sampleCount)
        bank.data24.assign (sm24->data, sm24->data + sampleCount);

    const Chunk *phdr, *pbag, *pgen, *inst, *ibag, *igen, *shdr;
    size_t nPhdr, nPbag, nPgen, nInst, nIbag, nIgen, nShdr;
    // Record sizes of the seven pdta tables; each must exist and hold whole records, and the loop
    // fills the locals through the pointers.
    for (auto [id, recordSize, chunk, count] :
         { std::tuple<const char*, size_t, const Chunk**, size_t*> { "phdr", 38, &phdr, &nPhdr },
           { "pbag", 4, &pbag, &nPbag },
           { "pgen", 4, &pgen, &nPgen },
           { "inst", 22, &inst, &nInst },
           { "ibag", 4, &ibag, &nIbag },
           { "igen", 4, &igen, &nIgen },
           { "shdr", 46, &shdr, &nShdr } })
    {
        problem = table (pdta, id, recordSize, *chunk, *count);
        if (! problem.empty())
            return problem;
    }

    // Each generator record is a 16-bit operator then a 16-bit amount; the terminal record is kept
    // so bag indices up to genCount - 1 stay valid.
    for (size_t g = 0; g < nPgen; ++g)
        bank.presetGens.push_back ({ get16 (pgen->data + 4 * g), get16 (pgen->data + 4 * g + 2) });
    for (size_t g = 0; g < nIgen; ++g)
        bank.instrumentGens.push_back ({ get16 (igen->data + 4 * g), get16 (igen->data + 4 * g + 2) });
    if (! (problem = bagGenerators (*pbag, nPbag, nPgen, "pbag", bank.presetBagGens)).empty())
        return problem;
    if (! (problem = bagGenerators (*ibag, nIbag, nIgen, "ibag", bank.instrumentBagGens)).empty())
        return problem;

    // The last header is the terminal record, not a preset, but its bag index ends the previous
    // preset, which is why r + 38 + 24 reads the next record.
    for (size_t p = 0; p + 1 < nPhdr; ++p)
    {
        const uint8_t* r = phdr->data + 38 * p;
        Sf2Bank::Preset preset;
        preset.name = nameOf (r);
        preset.program = get16 (r + 20);
        preset.bank = get16 (r + 22);
        preset.firstBag = get16 (r + 24);
        preset.endBag = get16 (r + 38 + 24);
        // endBag <= nPbag - 1 lets sf2PresetToZones read presetBagGens[pb + 1] for every pb below
        // endBag.
        if (preset.endBag < preset.firstBag || preset.endBag > nPbag - 1)
            return "preset '" + preset.name + "' has bags " + std::to_string (preset.firstBag) + ".."
                + std::to_string (preset.endBag) + " outside the " + std::to_string (nPbag - 1) + " there are";
        bank.presets.push_back (preset);
    }
    for (size_t i = 0; i + 1 < nInst; ++i)
    {
        const uint8_t* r = inst->data + 22 * i;
        Sf2Bank::Instrument instrument;
        instrument.name = nameOf (r);
        instrument.firstBag = get16 (r + 20);
        instrument.endBag = get16 (r + 22 + 20);
        if (instrument.endBag < instrument.firstBag || instrument.endBag > nIbag - 1)
            return "instrument '" + instrument.name + "' has bags outside the " + std::to_string (nIbag - 1) + " there are";
        bank.instruments.push_back (instrument);
    }
    // Sample headers are stored without bounds checks; sf2PresetToZones checks addresses and loops
    // for the samples a preset uses.
    for (size_t s = 0; s + 1 < nShdr; ++s)
    {
        const uint8_t* r = shdr->data + 46 * s;
        Sf2Sample sample;
        sample.name = nameOf (r);
        sample.start = get32 (r + 20);
        sample.end = get32 (r + 24);
        sample.loopStart = get32 (r + 28);
        sample.loopEnd = get32 (r + 32);
        sample.sampleRate = get32 (r + 36);
        sample.originalPitch = r[40];
        // Pitch correction is a signed byte of cents.
        sample.pitchCorrection = int8_t (r[41]);
        sample.type = get16 (r + 44);
        bank.samples.push_back (sample);
    }
    return {};
}

} // namespace

std::string parseSf2 (const uint8_t* bytes, size_t size, Sf2Bank& bank)
{
    Chunk smpl;
    const std::string problem = parseBank (bytes, size, bank, smpl);
    if (! problem.empty())
        return problem;
    // Decodes the 'smpl' words into a separate buffer; the input bytes are not kept.
    bank.data.resize (smpl.size / 2);
    for (size_t i = 0; i < bank.data.size(); ++i)
        bank.data[i] = int16_t (get16 (smpl.data + 2 * i));
    return {};
}

std::string readSf2File (const std::string& path, Sf2Bank& bank)
{
    // Opening at the end lets tellg give the file size.
    std::ifstream in (path, std::ios::binary | std::ios::ate);
    if (! in)
        return "cannot open the file";
    const std::streamoff size = in.tellg();
    in.seekg (0);
    if (size < 0 || ! in)
        return "cannot read the file";
    // The file goes into the buffer that then holds the samples: the 'smpl' chunk is
    // moved to its front, so a bank costs one copy of the file, not two.
    std::vector<int16_t> words ((size_t (size) + 1) / 2);
    in.read (reinterpret_cast<char*> (words.data()), size);
    if (in.gcount() != size)
        return "cannot read the file";
    // parseBank reads through this alias; the 'smpl' chunk it returns points into the same buffer.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*> (words.data());
    Chunk smpl;
    const std::string problem = parseBank (bytes, size_t (size), bank, smpl);
    if (! problem.empty())
        return problem;
    // Sample i lies at or after word i, so a forward pass reads each before it is overwritten.
    const size_t offset = size_t (smpl.data - bytes), count = smpl.size / 2;
    for (size_t i = 0; i < count; ++i)
        words[i] = int16_t (get16 (bytes + offset + 2 * i));
    // Drops everything after the samples, leaving exactly the 'smpl' words.
    words.resize (count);
    bank.data = std::move (words);
    return {};
}

bool parsePresetName (const std::string& text, int& bank, int& program)
{
    unsigned b = 0, p = 0;
    char extra = 0;
    // The trailing %c catches extra text: "0:5" matches 2 fields and is accepted, while "0:5x"
    // matches 3 and is refused. Bank numbers run up to 16383, programs up to 127.
    if (std::sscanf (text.c_str(), "%u:%u%c", &b, &p, &extra) != 2 || b > 16383 || p > 127)
        return false;
    bank = int (b);
    program = int (p);
    return true;
}

std::string sf2PresetToZones (const Sf2Bank& bank, int bankNumber, int program, std::vector<ImportZone>& zones)
{
    zones.clear();
    const Sf2Bank::Preset* preset = nullptr;
    // The first preset with that bank and program is used.
    for (const Sf2Bank::Preset& p : bank.presets)
        if (p.bank == bankNumber && p.program == program)
        {
            preset = &p;
            break;
        }
    if (preset == nullptr)
        return "no preset " + std::to_string (bankNumber) + ":" + std::to_string (program) + " (--list shows them)";
    const std::string presetName = "preset " + std::to_string (bankNumber) + ":" + std::to_string (program) + " '"
        + preset->name + "'";

    // Every instrument zone the preset plays, generators combined.
    std::vector<PlayedZone> played;
    GeneratorSet presetGlobal;
    for (size_t pb = preset->firstBag; pb < preset->endBag; ++pb)
    {
        bool hasInstrument;
        int instrumentIndex = 0;
        // The generators of bag pb run from its first index up to the next bag's first.
        GeneratorSet presetZone = zoneGenerators (bank.presetGens, bank.presetBagGens[pb], bank.presetBagGens[pb + 1],
                                                  instrumentGen, hasInstrument, instrumentIndex);
        // A bag without an instrument generator counts as the preset's global zone only when it is
        // the first bag; others are skipped.
        if (! hasInstrument)
        {
            if (pb == preset->firstBag)
                presetGlobal = presetZone;
            continue;
        }
        if (size_t (instrumentIndex) >= bank.instruments.size())
            return presetName + ": instrument " + std::to_string (instrumentIndex) + " does not exist";
        // Preset zone generators are laid over the preset's global zone.
        const GeneratorSet presetSet = presetGlobal.overriddenBy (presetZone);

        const Sf2Bank::Instrument& instrument = bank.instruments[size_t (instrumentIndex)];
        GeneratorSet instrumentGlobal;
        for (size_t ib = instrument.firstBag; ib < instrument.endBag; ++ib)
        {
            bool hasSample;
            int sampleIndex = 0;
            GeneratorSet local = zoneGenerators (bank.instrumentGens, bank.instrumentBagGens[ib],
                                                 bank.instrumentBagGens[ib + 1], sampleID, hasSample, sampleIndex);
            if (! hasSample)
            {
                // Same rule for instruments: only a first bag without a sample becomes the global
                // zone.
                if (ib == instrument.firstBag)
                    instrumentGlobal = local;
                continue;
            }
            if (size_t (sampleIndex) >= bank.samples.size())
                return presetName + ": sample " + std::to_string (sampleIndex) + " does not exist";
            const GeneratorSet gens = instrumentGlobal.overriddenBy (local);

            const Sf2Sample& sample = bank.samples[size_t (sampleIndex)];
            PlayedZone zone;
            zone.sample = sampleIndex;
            // Ranges intersect; tuning adds; addresses, modes and root are the instrument's alone.
            int lo = 0, hi = 127, plo = 0, phi = 127;
            gens.range (keyRange, lo, hi);
            presetSet.range (keyRange, plo, phi);
            zone.loKey = std::max (lo, plo);
            zone.hiKey = std::min ({ hi, phi, 127 });
            lo = 0, hi = 127, plo = 0, phi = 127;
            gens.range (velRange, lo, hi);
            presetSet.range (velRange, plo, phi);
            // Velocity 0 is raised to 1, the lowest velocity kept.
            zone.loVel = std::max ({ lo, plo, 1 });
            zone.hiVel = std::min ({ hi, phi, 127 });
            // An empty intersection can never sound, so the zone is dropped.
            if (zone.loKey > zone.hiKey || zone.loVel > zone.hiVel)
                continue;
            // Fine offset plus coarse offset times 32768: start 1000, offset 10 and coarse 1 give
            // 33778.
            zone.start = (long long) sample.start + gens.get (startAddrsOffset, 0) + 32768LL * gens.get (startAddrsCoarseOffset, 0);
            zone.end = (long long) sample.end + gens.get (endAddrsOffset, 0) + 32768LL * gens.get (endAddrsCoarseOffset, 0);
            zone.loopStart = (long long) sample.loopStart + gens.get (startloopAddrsOffset, 0)
                + 32768LL * gens.get (startloopAddrsCoarseOffset, 0);
            zone.loopEnd = (long long) sample.loopEnd + gens.get (endloopAddrsOffset, 0)
                + 32768LL * gens.get (endloopAddrsCoarseOffset, 0);
            // Only the low two bits of sampleModes are kept; modes 1 and 3 are taken as looped
            // below.
            zone.mode = gens.get (sampleModes, 0) & 3;
            const int overriding = gens.get (overridingRootKey, -1);
            // An overriding root key of 0-127 wins, then the sample's original pitch if valid;
            // 255, for instance, falls back to 60.
            zone.root = overriding >= 0 && overriding <= 127 ? overriding
                : sample.originalPitch <= 127                ? sample.originalPitch
                                                             : 60;
            // Preset tuning adds to the instrument's, coarse in semitones and fine in cents.
            zone.coarse = gens.get (coarseTune, 0) + presetSet.get (coarseTune, 0);
            zone.fine = gens.get (fineTune, 0) + presetSet.get (fineTune, 0);

            const std::string where = presetName + ", sample '" + sample.name + "': ";
            if (sample.type & (romSample | compressedSample))
                return where + ((sample.type & romSample) ? "a ROM sample, not in the file" : "compressed (SF3): only SF2 banks are read");
            if (sample.sampleRate == 0)
                return where + "sample rate 0";
            // The zone must lie inside the sample data and hold at least 2 samples.
            if (zone.start < 0 || zone.end > (long long) bank.data.size() || zone.end - zone.start < 2)
                return where + "samples " + std::to_string (zone.start) + ".." + std::to_string (zone.end)
                    + " lie outside the " + std::to_string (bank.data.size()) + " the bank holds";
            // A looped zone's loop must lie inside the zone and be non-empty.
            if ((zone.mode == 1 || zone.mode == 3)
                && (zone.loopStart < zone.start || zone.loopEnd > zone.end || zone.loopEnd <= zone.loopStart))
                return where + "loop " + std::to_string (zone.loopStart) + ".." + std::to_string (zone.loopEnd)
                    + " lies outside the sample " + std::to_string (zone.start) + ".." + std::to_string (zone.end);
            played.push_back (zone);
        }
    }
    if (played.empty())
        return presetName + ": plays no samples";

    // Stereo: a left zone and a right zone of equal ranges make one zone (the
    // banks' sample links cannot be trusted).
    struct Voice
    {
        PlayedZone left;
        // -1 marks a mono voice.
        int right = -1; // index into `played`
    };
    std::vector<Voice> voices;
    // Marks zones already taken as the partner of an earlier zone, so each is used at most once.
    std::vector<bool> paired (played.size(), false);
    for (size_t a = 0; a < played.size(); ++a)
    {
        if (paired[a])
            continue;
        Voice voice { played[a], -1 };
        // Only samples flagged left or right look for a partner: the first later unpaired zone of
        // the opposite side with equal key and velocity ranges.
        const uint16_t type = bank.samples[size_t (played[a].sample)].type;
        if (type & (leftSample | rightSample))
            for (size_t b = a + 1; b < played.size(); ++b)
            {
                const uint16_t other = bank.samples[size_t (played[b].sample)].type;
                const bool opposite = (type & leftSample) ? (other & rightSample) != 0 : (other & leftSample) != 0;
                if (! paired[b] && opposite && played[b].loKey == played[a].loKey && played[b].hiKey == played[a].hiKey
                    && played[b].loVel == played[a].loVel && played[b].hiVel == played[a].hiVel)
                {
                    paired[b] = true;
                    if (type & leftSample)
                        voice.right = int (b);
                    else
                    {
                        // When zone a is the right channel, the partner becomes `left`, so a
                        // paired voice always keeps its left-channel zone in `left`.
                        voice.left = played[b];
                        voice.right = int (a);
                    }
                    break;
                }
            }
        voices.push_back (voice);
    }

    // Velocity ranges that play the same sounds become one layer.
    std::vector<Voice> layers;
    for (const Voice& voice : voices)
    {
        bool joined = false;
        for (Voice& layer : layers)
        {
            // Two voices match only if both are mono or both have right zones that sound alike.
            const bool sameRight = (layer.right < 0 && voice.right < 0)
                || (layer.right >= 0 && voice.right >= 0 && played[size_t (layer.right)].sound() == played[size_t (voice.right)].sound());
            if (sameRight && layer.left.sound() == voice.left.sound())
            {
                // The joined range spans both, including any gap between them: 1-40 and 80-127
                // give 1-127.
                layer.left.loVel = std::min (layer.left.loVel, voice.left.loVel);
                layer.left.hiVel = std::max (layer.left.hiVel, voice.left.hiVel);
                joined = true;
                break;
            }
        }
        if (! joined)
            layers.push_back (voice);
    }

    auto value = [&bank] (long long i)
    {
        // Indices outside the data read as silence.
        if (i < 0 || i >= (long long) bank.data.size())
            return 0.0;
        double v = bank.data[size_t (i)];
        // The 24-bit low byte is added as a fraction, keeping values in 16-bit units.
        if (! bank.data24.empty())
            v += bank.data24[size_t (i)] / 256.0;
        return v;
    };
    for (const Voice& layer : layers)
    {
        const PlayedZone& z = layer.left;
        const Sf2Sample& sample = bank.samples[size_t (z.sample)];
        ImportZone zone;
        zone.source = presetName + ", sample '" + sample.name + "'";
        zone.sampleRate = sample.sampleRate;
        zone.unshiftedKey = z.root;
        zone.cents = 100.0 * z.coarse + z.fine + sample.pitchCorrection;
        zone.looped = z.mode == 1 || z.mode == 3;
        zone.loKey = z.loKey;
        zone.hiKey = z.hiKey;
        zone.loVel = z.loVel;
        zone.hiVel = z.hiVel;
        // loopStart is made relative to the zone start; it matters only when the zone is looped.
        const long long length = (zone.looped ? z.loopEnd : z.end) - z.start; // a looped zone ends with its loop
        zone.loopStart = uint32_t (z.loopStart - z.start);
        std::vector<double> audio ((size_t) length);
        const PlayedZone* right = layer.right >= 0 ? &played[size_t (layer.right)] : nullptr;
        for (long long i = 0; i < length; ++i)
        {
            const double left = value (z.start + i);
            // Stereo is the mean of both channels; once the right zone runs out, the left is
            // halved, keeping the same scale.
            audio[size_t (i)] = right == nullptr ? left
                : right->start + i < right->end  ? (left + value (right->start + i)) * 0.5
                                                 : left * 0.5;
        }
        // Dithers the audio to 16 bits and fills the zone's samples and key.
        setZoneAudio (zone, audio);
        zones.push_back (std::move (zone));
    }
    return {};
}
