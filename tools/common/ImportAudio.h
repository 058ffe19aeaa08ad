#pragma once

// Audio files as the set tools read them (libsndfile: WAV, FLAC, AIFF, Ogg,
// 8 to 32-bit integer and float), and the steps from a recording to a zone's
// 16-bit samples: channel choice, gain, TPDF dither, loop decay.

#include <cstdint>
#include <string>
#include <vector>

// The highest sample rate a zone can hold; faster files are converted down.
constexpr uint32_t maxZoneRate = 131071;

struct AudioClip
{
    uint32_t sampleRate = 0;
    int channels = 0;
    // Interleaved frames in 16-bit units (full scale is +-32768).
    std::vector<double> frames;

    bool hasLoop = false; // the file's first sustain loop (WAV 'smpl', AIFF instrument)
    uint32_t loopStart = 0; // first sample of the loop
    uint32_t loopEnd = 0; // one past its last sample

    size_t frameCount() const { return channels > 0 ? frames.size() / size_t (channels) : 0; }
};

// Empty on success, else a one-line reason (without the file name). Files
// above maxZoneRate are converted down by a power of two (best-quality sinc),
// their loop points scaled with them.
std::string readAudioFile (const std::string& path, AudioClip& clip);

enum class ChannelChoice
{
    left,
    right,
    mix // average of both
};

// One channel of frames [first, first + count) in 16-bit units, times `gain`.
// A mono clip gives its only channel whatever `channel` says.
std::vector<double> takeChannel (const AudioClip& clip, ChannelChoice channel, size_t first, size_t count,
                                 double gain = 1.0);

// 16-bit samples: values already on the 16-bit grid are kept exactly, others
// get triangular (TPDF) dither of one step before rounding; then clipped. The
// dither noise comes from a fixed seed, so the same input gives the same set.
std::vector<int16_t> ditherTo16Bit (const std::vector<double>& samples);

// The loop decay field (millionths of the level lost per pass) from the level
// change over the periods before the loop: the RMS of the window just before
// the loop against the one before that. Never below the floor that takes a
// held note 60 dB down in `floorSeconds`, never above the field's maximum.
constexpr double decayFloorSeconds = 30.0;
uint32_t measureLoopDecay (const std::vector<int16_t>& samples, uint32_t loopLength, uint32_t sampleRate);
