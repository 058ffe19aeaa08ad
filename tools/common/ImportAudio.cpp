/*
 * Loads an audio file through libsndfile into an AudioClip, keeping the samples in whichever
 * vector holds their values exactly. It also takes the first loop from the file's instrument data
 * and converts clips above maxZoneRate down with libsamplerate. readAudioFile resets the clip,
 * checks the header, reads in pieces through readPieces, checks the frame count and the loop, then
 * calls convertDown if needed; any failure comes back as a message, and success as an empty
 * string. The other functions turn a clip into zone audio: takeChannel picks one channel, Dither
 * rounds to 16 bits with triangular noise, and measureLoopDecay estimates a loop's loss per pass.
 */
#include "ImportAudio.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
struct SndfileCloser
{
    // Closes the file on every return path of readAudioFile.
    void operator() (SNDFILE* file) const { sf_close (file); }
};

// Converts the clip down by powers of two until it fits a zone.
std::string convertDown (AudioClip& clip)
{
    // Finds the smallest power-of-two divisor that brings the rate under the limit. For example,
    // 192000 needs 2 (giving 96000), and 352800 needs 4 (giving 88200).
    uint32_t divisor = 1;
    while (clip.sampleRate / divisor > maxZoneRate)
        divisor *= 2;
    const uint32_t newRate = (clip.sampleRate + divisor / 2) / divisor;
    // The ratio comes from the rounded rate. For example, 176401 with divisor 2 gives 88201, a
    // ratio just above one half.
    const double ratio = double (newRate) / double (clip.sampleRate);

    std::vector<float> in (clip.sampleCount());
    // Whatever vector holds the clip, it is copied to floats in 16-bit units, interleaved as
    // libsamplerate expects.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float (clip.sample (i));
    const long inFrames = long (clip.frameCount());
    // Adds one frame of room beyond the rounded-up converted length.
    const long outFrames = long (std::ceil (double (inFrames) * ratio)) + 1;
    std::vector<float> out (size_t (outFrames) * size_t (clip.channels));
    SRC_DATA data {};
    data.data_in = in.data();
    data.data_out = out.data();
    data.input_frames = inFrames;
    data.output_frames = outFrames;
    data.src_ratio = ratio;
    const int error = src_simple (&data, SRC_SINC_BEST_QUALITY, clip.channels);
    if (error != 0)
        return std::string ("sample-rate conversion failed: ") + src_strerror (error);

    // The old storage is emptied so that only doubles is filled; sample() then reads it directly
    // in 16-bit units.
    clip.shorts = {};
    clip.ints = {};
    clip.floats = {};
    // Keeps only the frames the converter actually produced.
    clip.doubles.assign (out.begin(), out.begin() + data.output_frames_gen * clip.channels);
    if (clip.hasLoop)
    {
        // Loop points scale by the same ratio and the end is clamped to the new length. A loop
        // that shrinks to nothing is silently dropped, not reported.
        clip.loopStart = uint32_t (std::lround (clip.loopStart * ratio));
        clip.loopEnd = uint32_t (std::lround (clip.loopEnd * ratio));
        clip.loopEnd = std::min<uint32_t> (clip.loopEnd, uint32_t (clip.frameCount()));
        clip.hasLoop = clip.loopEnd > clip.loopStart;
    }
    clip.sampleRate = newRate;
    return {};
}

// Reads what the file holds, not what its header claims, so memory follows the
// audio actually read: in pieces, joined once the whole file is in. The number
// of frames read.
template <typename Sample, typename Read>
sf_count_t readPieces (SNDFILE* file, const SF_INFO& info, std::vector<Sample>& samples, Read read)
{
    constexpr sf_count_t pieceFrames = 1 << 16;
    std::vector<std::vector<Sample>> pieces;
    sf_count_t got = 0;
    // Stops at the header's frame count or at the first read that returns nothing, so a short file
    // yields fewer frames here, not an error.
    while (got < info.frames)
    {
        // The last piece is shortened to the frames still expected.
        std::vector<Sample> piece (size_t (std::min (pieceFrames, info.frames - got)) * size_t (info.channels));
        const sf_count_t frames = read (file, piece.data(), sf_count_t (piece.size()) / info.channels);
        if (frames <= 0)
            break;
        piece.resize (size_t (frames) * size_t (info.channels));
        pieces.push_back (std::move (piece));
        got += frames;
    }
    // Reserved once from the count actually read. Each piece is released right after it is copied.
    samples.reserve (size_t (got) * size_t (info.channels));
    for (std::vector<Sample>& piece : pieces)
    {
        samples.insert (samples.end(), piece.begin(), piece.end());
        std::vector<Sample>().swap (piece);
    }
    return got;
}
} // namespace

std::string readAudioFile (const std::string& path, AudioClip& clip)
{
    // Reset first, so nothing from an earlier call stays in the clip.
    clip = AudioClip();
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> file (sf_open (path.c_str(), SFM_READ, &info));
    if (! file)
        return std::string ("cannot read the audio file: ") + sf_strerror (nullptr);
    if (info.channels < 1 || info.channels > 2)
        return std::to_string (info.channels) + " channels (mono or stereo only)";
    if (info.samplerate <= 0)
        return "no sample rate";
    if (info.frames <= 0)
        return "no samples";
    // The limit is 2^28 = 268435456 frames.
    if (info.frames > (sf_count_t (1) << 28))
        return "too long for a zone";

    clip.sampleRate = uint32_t (info.samplerate);
    clip.channels = info.channels;
    // Each kind of sample in a type that holds its values exactly: integers as
    // libsndfile scales them (8 and 16 bits to 16, 24 and 32 to 32), floats as
    // they are (no clipping to +-1 here); other encodings as doubles scaled to +-1.
    sf_count_t got = 0;
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            got = readPieces (file.get(), info, clip.shorts, sf_readf_short);
            break;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            got = readPieces (file.get(), info, clip.ints, sf_readf_int);
            break;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_VORBIS:
            got = readPieces (file.get(), info, clip.floats, sf_readf_float);
            break;
        default:
            // With normalisation on, doubles arrive at ±1 and are scaled to the 16-bit units
            // sample() expects from doubles.
            sf_command (file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
            got = readPieces (file.get(), info, clip.doubles, sf_readf_double);
            for (double& x : clip.doubles)
                x *= 32768.0;
            break;
    }
    // A file shorter than its header claims is refused, whatever was read.
    if (got != info.frames)
        return "the file ends after " + std::to_string (got) + " of the " + std::to_string (info.frames)
            + " frames its header claims";

    SF_INSTRUMENT instrument {};
    // Only the first loop is taken, and only when its mode is something other than none.
    if (sf_command (file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE
        && instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE)
    {
        clip.hasLoop = true;
        clip.loopStart = instrument.loops[0].start;
        clip.loopEnd = instrument.loops[0].end;
        // A loop is refused when it is empty, reversed, or ends past the last frame; an end equal
        // to the frame count is allowed.
        if (clip.loopEnd <= clip.loopStart || clip.loopEnd > clip.frameCount())
            return "the file's loop " + std::to_string (clip.loopStart) + ":" + std::to_string (clip.loopEnd)
                + " lies outside its " + std::to_string (clip.frameCount()) + " samples";
    }

    // Conversion comes last, so the loop points it scales have already been checked.
    if (clip.sampleRate > maxZoneRate)
        return convertDown (clip);
    return {};
}

std::vector<double> takeChannel (const AudioClip& clip, ChannelChoice channel, size_t first, size_t count,
                                 double gain)
{
    // The length is clipped to what the clip holds from `first`, so a request past the end gives
    // fewer values or none.
    std::vector<double> out (framesFrom (clip, first, count));
    forChannel (clip, channel, first, out.size(), gain, [&out] (size_t i, double value) { out[i] = value; });
    return out;
}

int16_t Dither::next (double x)
{
    // One xorshift step, then a multiply. The top 53 bits become a uniform value in [0, 1).
    auto uniform = [this]
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return double ((state * 0x2545f4914f6cdd1dull) >> 11) * (1.0 / 9007199254740992.0);
    };
    // NaN and infinities become silence.
    if (! std::isfinite (x))
        x = 0.0;
    // Whole values pass unchanged. Others get the difference of two uniforms, which is triangular
    // over ±1, before rounding. For example, 10.3 can become 9, 10 or 11.
    if (x != std::floor (x))
        x = std::floor (x + uniform() - uniform() + 0.5);
    // Clipping happens after dithering, to the int16 range.
    return int16_t (std::clamp (x, -32768.0, 32767.0));
}

std::vector<int16_t> ditherTo16Bit (const std::vector<double>& samples)
{
    // A new Dither each call, so the noise always starts from the same seed.
    Dither dither;
    std::vector<int16_t> out (samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = dither.next (samples[i]);
    return out;
}

uint32_t measureLoopDecay (const std::vector<int16_t>& samples, uint32_t loopLength, uint32_t sampleRate)
{
    constexpr double maxDecay = 1000000.0; // beyond it the loop gain would turn negative
    // Counts how many loop passes fit in decayFloorSeconds. For example, 44100 Hz and a 441-sample
    // loop give 30 × 100 = 3000 passes.
    const double passesToFloor = decayFloorSeconds * double (sampleRate) / double (std::max<uint32_t> (loopLength, 1));
    // The loss per pass that reaches 0.001 (60 dB down) after that many passes. For 3000 passes, 1
    // − 0.001^(1/3000) ≈ 0.0023, so the floor is 2300.
    const double floor = std::clamp (std::ceil ((1.0 - std::pow (0.001, 1.0 / passesToFloor)) * 1e6), 1.0, maxDecay);
    // Without a usable loop, the floor alone is returned.
    if (loopLength == 0 || loopLength > samples.size())
        return uint32_t (floor);

    // Whole loop lengths, about a tenth of a second each, as room allows.
    const size_t loopStart = samples.size() - loopLength;
    // Sets the periods per window to about a tenth of a second, at least one. In the example, 4410
    // / 441 = 10.
    const size_t wanted = std::max<size_t> (1, size_t (sampleRate / 10) / loopLength);
    // Two windows must fit before the loop start. For example, with 5000 samples before a
    // 441-sample loop, 5000 / 882 leaves 5 periods.
    const size_t periods = std::min (wanted, loopStart / (2 * size_t (loopLength)));
    // Too little audio before the loop for two windows.
    if (periods == 0)
        return uint32_t (floor);
    const size_t window = periods * loopLength;
    auto rms = [&samples, window] (size_t first)
    {
        double sum = 0.0;
        for (size_t i = first; i < first + window; ++i)
            sum += double (samples[i]) * double (samples[i]);
        return std::sqrt (sum / double (window));
    };
    // The window ending at the loop start is compared with the window just before it.
    const double earlier = rms (loopStart - 2 * window), later = rms (loopStart - window);
    // A silent earlier window gives no ratio to measure.
    if (earlier <= 0.0)
        return uint32_t (floor);
    // Level ratio per loop length. For example, 0.9 over 5 periods gives 0.9^(1/5) ≈ 0.97915, a
    // decay of about 20852.
    const double perPass = std::pow (later / earlier, 1.0 / double (periods));
    // A rising level makes the value negative, and the clamp lifts it to the floor.
    return uint32_t (std::clamp (std::round ((1.0 - perPass) * 1e6), floor, maxDecay));
}
