/*
 * Builds WAVE file bytes in memory and writes them atomically. wavHeader emits everything up to
 * the data chunk's size field, and switches to an RF64 header with a ds64 chunk when the RIFF size
 * would overflow 32 bits. writeWavFile16 adds an optional smpl loop chunk, appends 16-bit mono
 * samples after that header and hands the whole buffer to writeFileAtomically. Every number goes
 * out little-endian through the put helpers.
 */
#include "samples/WavFile.h"

#include "samples/AtomicWrite.h"

namespace
{
void put16 (std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back (uint8_t (v));
    out.push_back (uint8_t (v >> 8));
}
void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    put16 (out, v & 0xffffu);
    put16 (out, v >> 16);
}
void put64 (std::vector<uint8_t>& out, uint64_t v)
{
    put32 (out, uint32_t (v));
    put32 (out, uint32_t (v >> 32));
}
void putTag (std::vector<uint8_t>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

constexpr uint32_t sizeInRf64 = 0xffffffffu; // "see the ds64 chunk"
} // namespace

std::vector<uint8_t> wavHeader (const WavFormat& format, uint64_t frames, const std::vector<uint8_t>& chunks)
{
    const uint32_t frameBytes = uint32_t (format.channels) * (format.bitsPerSample / 8u);
    const uint64_t dataBytes = frames * frameBytes;
    const uint64_t fmtAndChunks = 8 + 16 + chunks.size();
    // The RIFF size counts from WAVE: 4 for the tag, the fmt chunk (8 + 16), any extra chunks, the
    // data chunk header, the data, and a pad byte when the data length is odd. The caller appends
    // the data itself.
    const uint64_t riffSize = 4 + fmtAndChunks + 8 + dataBytes + (dataBytes & 1);
    const bool rf64 = riffSize > 0xffffffffull;

    std::vector<uint8_t> out;
    putTag (out, rf64 ? "RF64" : "RIFF");
    put32 (out, rf64 ? sizeInRf64 : uint32_t (riffSize));
    putTag (out, "WAVE");
    if (rf64)
    {
        putTag (out, "ds64");
        // 28 bytes: three 64-bit sizes and the 32-bit table count.
        put32 (out, 28);
        put64 (out, riffSize + 36); // the ds64 chunk itself counts too
        put64 (out, dataBytes);
        put64 (out, frames);
        put32 (out, 0); // no table of other chunk sizes
    }

    putTag (out, "fmt ");
    put32 (out, 16);
    // Format tag 3 is IEEE float and 1 is integer PCM. Byte rate and block align both derive from
    // frameBytes.
    put16 (out, format.isFloat ? 3 : 1);
    put16 (out, format.channels);
    put32 (out, format.sampleRate);
    put32 (out, format.sampleRate * frameBytes);
    put16 (out, uint16_t (frameBytes));
    put16 (out, format.bitsPerSample);
    out.insert (out.end(), chunks.begin(), chunks.end());

    putTag (out, "data");
    put32 (out, rf64 ? sizeInRf64 : uint32_t (dataBytes));
    return out;
}

std::string writeWavFile16 (const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
                            bool looped, uint32_t loopStart, uint32_t loopEnd, int rootNote)
{
    if (looped && (loopEnd <= loopStart || loopEnd > samples.size()))
        return "loop " + std::to_string (loopStart) + ":" + std::to_string (loopEnd) + " lies outside the samples";
    const uint64_t dataBytes = uint64_t (samples.size()) * 2u;
    // Under this cap the RIFF size stays below 2^32 even with the 68-byte smpl chunk, so the
    // header is always plain RIFF: 0xffffff00 + 4 + 24 + 68 + 8 = 0xffffff68.
    if (dataBytes > 0xffffff00ull)
        return "too many samples for a WAV file";

    std::vector<uint8_t> loop;
    if (looped)
    {
        putTag (loop, "smpl");
        // 60 bytes: nine fixed 4-byte fields, then one 24-byte loop record.
        put32 (loop, 36 + 24);
        put32 (loop, 0); // manufacturer
        put32 (loop, 0); // product
        // Sample period in nanoseconds, rounded, so 44100 Hz gives 22676.
        put32 (loop, sampleRate > 0 ? uint32_t (1e9 / sampleRate + 0.5) : 0u);
        put32 (loop, uint32_t (rootNote >= 0 && rootNote <= 127 ? rootNote : 60));
        put32 (loop, 0); // pitch fraction
        put32 (loop, 0); // SMPTE format
        put32 (loop, 0); // SMPTE offset
        put32 (loop, 1); // loops
        put32 (loop, 0); // sampler data
        put32 (loop, 0); // cue point
        put32 (loop, 0); // forward loop
        put32 (loop, loopStart);
        // loopEnd is exclusive here, while the chunk stores the last looped sample.
        put32 (loop, loopEnd - 1);
        put32 (loop, 0); // fraction
        put32 (loop, 0); // play forever
    }

    std::vector<uint8_t> out = wavHeader ({ sampleRate, 1, 16, false }, samples.size(), loop);
    out.reserve (out.size() + size_t (dataBytes));
    for (int16_t s : samples)
        put16 (out, uint16_t (s));
    return writeFileAtomically (path, out.data(), out.size());
}
