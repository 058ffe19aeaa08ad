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
void putTag (std::vector<uint8_t>& out, const char* tag) { out.insert (out.end(), tag, tag + 4); }

} // namespace

std::string writeWavFile16 (const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
                            bool looped, uint32_t loopStart, uint32_t loopEnd, int rootNote)
{
    if (looped && (loopEnd <= loopStart || loopEnd > samples.size()))
        return "loop " + std::to_string (loopStart) + ":" + std::to_string (loopEnd) + " lies outside the samples";
    const uint64_t dataBytes = uint64_t (samples.size()) * 2u;
    if (dataBytes > 0xffffff00ull)
        return "too many samples for a WAV file";

    std::vector<uint8_t> out;
    out.reserve (size_t (dataBytes) + 128);
    putTag (out, "RIFF");
    put32 (out, 0);
    putTag (out, "WAVE");

    putTag (out, "fmt ");
    put32 (out, 16);
    put16 (out, 1);
    put16 (out, 1);
    put32 (out, sampleRate);
    put32 (out, sampleRate * 2u);
    put16 (out, 2);
    put16 (out, 16);

    if (looped)
    {
        putTag (out, "smpl");
        put32 (out, 36 + 24);
        put32 (out, 0); // manufacturer
        put32 (out, 0); // product
        put32 (out, sampleRate > 0 ? uint32_t (1e9 / sampleRate + 0.5) : 0u);
        put32 (out, uint32_t (rootNote >= 0 && rootNote <= 127 ? rootNote : 60));
        put32 (out, 0); // pitch fraction
        put32 (out, 0); // SMPTE format
        put32 (out, 0); // SMPTE offset
        put32 (out, 1); // loops
        put32 (out, 0); // sampler data
        put32 (out, 0); // cue point
        put32 (out, 0); // forward loop
        put32 (out, loopStart);
        put32 (out, loopEnd - 1);
        put32 (out, 0); // fraction
        put32 (out, 0); // play forever
    }

    putTag (out, "data");
    put32 (out, uint32_t (dataBytes));
    for (int16_t s : samples)
        put16 (out, uint16_t (s));

    const uint32_t riffSize = uint32_t (out.size() - 8);
    out[4] = uint8_t (riffSize);
    out[5] = uint8_t (riffSize >> 8);
    out[6] = uint8_t (riffSize >> 16);
    out[7] = uint8_t (riffSize >> 24);

    return writeFileAtomically (path, out.data(), out.size());
}
