#pragma once

// Audio files as the set tools read them (libsndfile: WAV, FLAC, AIFF, Ogg,
// 8 to 32-bit integer and float), and the steps from a recording to a zone's
// 16-bit samples: channel choice, gain, TPDF dither, loop decay.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The highest sample rate a zone can hold; faster files are converted down.
constexpr uint32_t maxZoneRate = 131071;

struct AudioClip
{
    uint32_t sampleRate = 0;
    int channels = 0;
    // Interleaved frames, held as compactly as the file's samples allow without
    // changing a value; exactly one of these is filled.
    std::vector<int16_t> shorts; // 8 and 16-bit integers, in 16-bit units
    std::vector<int32_t> ints; // 24 and 32-bit integers, 65536 to a 16-bit unit
    std::vector<float> floats; // floats and Vorbis, full scale +-1
    std::vector<double> doubles; // anything else, and converted clips, in 16-bit units

    bool hasLoop = false; // the file's first sustain loop (WAV 'smpl', AIFF instrument)
    uint32_t loopStart = 0; // first sample of the loop
    uint32_t loopEnd = 0; // one past its last sample

    size_t sampleCount() const { return shorts.size() + ints.size() + floats.size() + doubles.size(); }
    size_t frameCount() const { return channels > 0 ? sampleCount() / size_t (channels) : 0; }

    // Interleaved sample `index` in 16-bit units (full scale is +-32768).
    double sample (size_t index) const
    {
        if (! shorts.empty())
            return shorts[index];
        if (! ints.empty())
            return double (ints[index]) / 65536.0;
        if (! floats.empty())
            return double (floats[index]) * 32768.0;
        return doubles[index];
    }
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

// How many of `count` frames from `first` the clip holds.
inline size_t framesFrom (const AudioClip& clip, size_t first, size_t count)
{
    const size_t frames = clip.frameCount();
    return first >= frames ? 0 : std::min (count, frames - first);
}

// Calls `use (i, value)` for the frames first + i of [first, first + count)
// (which the clip must hold) with one channel's value in 16-bit units times
// `gain`. A mono clip gives its only channel whatever `channel` says.
template <typename Use>
void forChannel (const AudioClip& clip, ChannelChoice channel, size_t first, size_t count, double gain, Use&& use)
{
    const size_t stride = size_t (clip.channels);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t frame = (first + i) * stride;
        double value = clip.sample (frame);
        if (stride == 2)
            value = channel == ChannelChoice::left ? value
                : channel == ChannelChoice::right  ? clip.sample (frame + 1)
                                                   : (value + clip.sample (frame + 1)) * 0.5;
        use (i, value * gain);
    }
}

// The same frames as one vector.
std::vector<double> takeChannel (const AudioClip& clip, ChannelChoice channel, size_t first, size_t count,
                                 double gain = 1.0);

// 16-bit samples: values already on the 16-bit grid are kept exactly, others
// get triangular (TPDF) dither of one step before rounding; then clipped. The
// dither noise comes from a fixed seed, so the same input gives the same set.
std::vector<int16_t> ditherTo16Bit (const std::vector<double>& samples);

// The same, one value at a time: a zone's samples without its audio as a whole.
class Dither
{
public:
    int16_t next (double value);

private:
    uint64_t state = 0x9e3779b97f4a7c15ull; // fixed: the same input always gives the same set
};

// The loop decay field (millionths of the level lost per pass) from the level
// change over the periods before the loop: the RMS of the window just before
// the loop against the one before that. Never below the floor that takes a
// held note 60 dB down in `floorSeconds`, never above the field's maximum.
constexpr double decayFloorSeconds = 30.0;
uint32_t measureLoopDecay (const std::vector<int16_t>& samples, uint32_t loopLength, uint32_t sampleRate);
