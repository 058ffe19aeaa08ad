/*
 * Assembles a SoundFont 2 file in memory from plain vectors. addData appends 16-bit samples,
 * `samples` holds headers that point into that data by index, and `instruments` and `presets` hold
 * zones as lists of generators. bytes() writes everything in one pass into a RIFF 'sfbk' with
 * INFO, sdta and pdta lists. Each hydra table ends with its terminal record, and bag and generator
 * indices keep counting across items. Nothing is checked, so any field values, valid or not, end
 * up in the file.
 */
#pragma once

// Small SoundFont 2 banks built field by field, for the importer's tests and
// the fuzz seeds: sample data, sample headers, instruments and presets, each
// zone a list of generators (the zone's last one names its sample or
// instrument; a zone without one is a global zone).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sf2fixtures
{
struct Generator
{
    // Generator operator number; it is written as one little-endian word in pgen or igen, followed
    // by the amount.
    uint16_t oper;
    uint16_t amount;
};

// Packs a key or velocity range amount with the low end in the low byte. For example, range (36,
// 60) gives 36 | 60 << 8 = 15396. Bits above 16 are lost in the cast.
inline uint16_t range (int lo, int hi) { return uint16_t (lo | (hi << 8)); }

struct SampleHeader
{
    std::string name;
    // Start, end and loop points are sample indices into `data`, as returned by addData, not byte
    // offsets.
    uint32_t start, end, loopStart, loopEnd, rate = 44100;
    int originalPitch = 60, correction = 0;
    // Written as the header's link and type words, after pitch and correction.
    uint16_t link = 0, type = 1;
};

struct Named
{
    std::string name;
    // Each zone becomes one bag followed by its generators, in order.
    std::vector<std::vector<Generator>> zones;
    // Only presets write program and bank; instruments ignore them.
    int program = 0, bank = 0;
};

struct Sf2Builder
{
    std::vector<int16_t> data;
    std::vector<SampleHeader> samples;
    std::vector<Named> instruments, presets;
    // Written as the major version word of ifil; the minor word is always 4.
    int versionMajor = 2;

    // Adds samples followed by the 46 zeros the format asks for; returns the start.
    uint32_t addData (const std::vector<int16_t>& values)
    {
        // The index counts samples. For example, a first call with 100 values returns 0, and the
        // next call returns 146.
        const uint32_t start = uint32_t (data.size());
        data.insert (data.end(), values.begin(), values.end());
        data.insert (data.end(), 46, 0);
        return start;
    }

    // Little-endian; bytes past the fourth are zero.
    static void put (std::string& out, uint32_t value, int bytes)
    {
        // Also used with 12 and 26 bytes to zero-fill whole fields at once.
        for (int i = 0; i < bytes; ++i)
            out.push_back (i < 4 ? char (uint8_t (value >> (8 * i))) : '\0');
    }
    static void putName (std::string& out, const std::string& name)
    {
        // Cutting to 19 characters leaves at least one zero in the 20-byte field.
        std::string padded = name.substr (0, 19);
        padded.resize (20, '\0');
        out += padded;
    }
    static std::string chunk (const std::string& id, const std::string& body)
    {
        std::string out = id;
        put (out, uint32_t (body.size()), 4);
        out += body;
        // RIFF chunks are padded to even length, while the size field keeps the unpadded body
        // length.
        if (body.size() & 1u)
            out.push_back ('\0');
        return out;
    }

    std::string bytes() const
    {
        // The ifil body is four bytes: the major version as a word, then minor 4 as a word.
        std::string info = "INFO" + chunk ("ifil", std::string ({ char (versionMajor), 0, 4, 0 }))
            + chunk ("INAM", std::string ("test bank\0\0\0", 10));
        std::string smpl;
        for (int16_t v : data)
            put (smpl, uint16_t (v), 2);
        const std::string sdta = "sdta" + chunk ("smpl", smpl);

        // Presets and instruments share one layout: header, bags, generators.
        auto tables = [] (const std::vector<Named>& items, bool presets, std::string& hdr, std::string& bag,
                          std::string& mod, std::string& gen)
        {
            // These indices run across all items, so each header's bag index and each bag's
            // generator index point into the shared tables.
            size_t bagIndex = 0, genIndex = 0;
            for (const Named& item : items)
            {
                putName (hdr, item.name);
                if (presets)
                {
                    put (hdr, uint32_t (item.program), 2);
                    put (hdr, uint32_t (item.bank), 2);
                }
                put (hdr, uint32_t (bagIndex), 2);
                if (presets)
                    put (hdr, 0, 12);
                for (const auto& zone : item.zones)
                {
                    put (bag, uint32_t (genIndex), 2);
                    put (bag, 0, 2);
                    ++bagIndex;
                    for (const Generator& g : zone)
                    {
                        put (gen, g.oper, 2);
                        put (gen, g.amount, 2);
                        ++genIndex;
                    }
                }
            }
            // The terminal record's bag index equals the total bag count, which closes the last
            // item's bag range.
            putName (hdr, presets ? "EOP" : "EOI");
            // Program and bank of the terminal preset record, both zero.
            if (presets)
                put (hdr, 0, 4);
            put (hdr, uint32_t (bagIndex), 2);
            if (presets)
                put (hdr, 0, 12);
            // Terminal bag and generator records; they bound the last zone's generator range.
            put (bag, uint32_t (genIndex), 2);
            put (bag, 0, 2);
            put (gen, 0, 4);
            // Each modulator table is only a 10-byte zero terminal record, since no zone gets
            // modulators.
            put (mod, 0, 10);
        };
        std::string phdr, pbag, pmod, pgen, inst, ibag, imod, igen;
        // Presets and instruments each start their indices at 0 in separate tables.
        tables (presets, true, phdr, pbag, pmod, pgen);
        tables (instruments, false, inst, ibag, imod, igen);
        std::string shdr;
        for (const SampleHeader& s : samples)
        {
            putName (shdr, s.name);
            put (shdr, s.start, 4);
            put (shdr, s.end, 4);
            put (shdr, s.loopStart, 4);
            put (shdr, s.loopEnd, 4);
            put (shdr, s.rate, 4);
            // Original pitch is one byte, and correction is stored as a signed byte.
            shdr.push_back (char (s.originalPitch));
            shdr.push_back (char (int8_t (s.correction)));
            put (shdr, s.link, 2);
            put (shdr, s.type, 2);
        }
        putName (shdr, "EOS");
        // The EOS name plus 26 zeros makes 46 bytes, the size of every sample header above (20 +
        // 5×4 + 1 + 1 + 2 + 2).
        put (shdr, 0, 26);
        const std::string pdta = "pdta" + chunk ("phdr", phdr) + chunk ("pbag", pbag) + chunk ("pmod", pmod)
            + chunk ("pgen", pgen) + chunk ("inst", inst) + chunk ("ibag", ibag) + chunk ("imod", imod)
            + chunk ("igen", igen) + chunk ("shdr", shdr);
        // The outer size covers "sfbk" and the three LIST chunks, each already padded.
        return chunk ("RIFF", "sfbk" + chunk ("LIST", info) + chunk ("LIST", sdta) + chunk ("LIST", pdta));
    }
};
} // namespace sf2fixtures
