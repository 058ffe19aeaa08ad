#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavFormat
{
    uint32_t sampleRate;
    uint16_t channels;
    uint16_t bitsPerSample;
    bool isFloat;
};

// The bytes of a WAV file up to its audio data, for `frames` frames of
// `format`: RIFF, or RF64 (with its 'ds64' chunk) when the file would pass
// 4 GB. `chunks` (whole chunks) go between 'fmt ' and 'data'. Knowing the
// length first, the header can go first, so the file streams out in order.
// An odd number of data bytes is followed by one pad byte, counted here.
std::vector<uint8_t> wavHeader (const WavFormat& format, uint64_t frames, const std::vector<uint8_t>& chunks = {});

// Writes 16-bit mono PCM; with a loop (end exclusive) a 'smpl' chunk holding
// it and the root note. Empty on success, else a one-line reason. Reading
// audio files is the import tools' business (libsndfile), not the engine's.
std::string writeWavFile16 (const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
                            bool looped = false, uint32_t loopStart = 0, uint32_t loopEnd = 0, int rootNote = 60);
