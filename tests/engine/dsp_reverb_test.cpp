// Reverb stage.

#include "engine/ReverbStage.h"

#include "dsp_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace dsptest;

namespace
{

// The block scheme written out: every block each line moves its first D
// values along by n and takes the block behind them.
struct PlainReverb
{
    // Room for the largest offset plus one block: with the delay capped at 0.3 s, an offset at 192
    // kHz is at most 57599, and blocks in these tests reach 8192, so 73728 covers 57599 + 8192.
    static constexpr int lineLength = 65536 + 8192;
    struct Stage
    {
        // Holds d + n values, oldest first; after moveLine, index i stands for the value written d
        // samples before position i of the current block.
        float line[lineLength] = {};
        // The first n values of line after the move, i.e. what was written exactly d samples
        // earlier.
        float tap[8192] = {};
        // Values computed for this block before they are pushed into line; the allpass output
        // reads them again after the move.
        float scratch[8192] = {};
    };
    Stage combs[4];
    Stage allpasses[3];

    // Truncates delay × fs, then subtracts one: roomsize 10 gives comb 0 a delay of 1116 × 0.0294
    // / 1618 ≈ 0.020278 s, × 44100 ≈ 894.3, so 894 − 1 = 893.
    static int offset (float delay, int fs)
    {
        const int d = static_cast<int> (delay * static_cast<float> (fs)) - 1;
        return d;
    }

    // Drops the n oldest values by sliding the d most recent ones to the front, appends the new
    // block at d, and copies the first n values out as the tap; when n > d the tap already
    // includes the start of the block just written.
    static void moveLine (Stage& s, int n, int d, const float* written)
    {
        std::memmove (s.line, s.line + n, sizeof (float) * static_cast<std::size_t> (d));
        std::memcpy (s.line + d, written, sizeof (float) * static_cast<std::size_t> (n));
        std::memcpy (s.tap, s.line, sizeof (float) * static_cast<std::size_t> (n));
    }

    // The four combs all read the dry block and are mixed in at 0.25 × mix × (1 − tail); the three
    // allpasses then run in series, each reading x with everything added so far and adding its own
    // output at 0.25 × mix × tail.
    void process (float* x, int n, float refl, float mix, float tail, float roomsize, int fs)
    {
        const float ratios[4] = { 1116, 1356, 1422, 1617 };
        const float constants[4] = { 0.805f, 0.827f, 0.783f, 0.764f };
        const float allpassRatios[3] = { 225, 341, 441 };
        // roomsize is truncated to an integer first, so 10.9 acts as 10; 100 gives r = 0.294, and
        // the 0.3 cap is reached from 103 up.
        float r = static_cast<float> (static_cast<int> (roomsize) * 0.00294);
        if (0.3f < r)
            r = 0.3f;
        for (int k = 0; k < 4; ++k)
        {
            Stage& s = combs[k];
            float delay = (ratios[k] * r) / 1618.0f;
            if (delay > 0.3f)
                delay = 0.3f;
            // refl 0.3 gives 0.805 × 0.3 / 0.828 ≈ 0.29167 for comb 0, the first value
            // FeedbackFactors expects.
            const float feedback = static_cast<float> ((constants[k] * refl) / 0.828);
            // The feedback uses the tap left by the previous block, so one round trip takes d + n
            // samples, not d: with n = 512 the second echo of comb 0 lands at 893 + 893 + 512.
            for (int i = 0; i < n; ++i)
                s.scratch[i] = s.tap[i] * feedback + x[i];
            moveLine (s, n, offset (delay, fs), s.scratch);
        }
        const float combShare = 1.0f - tail;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < n; ++i)
                x[i] = x[i] + ((combs[k].tap[i] * 0.25f) * mix) * combShare;
        // One gain serves as both the feedback and the feed-forward coefficient of every allpass;
        // refl 1 gives 0.7 / 0.828 ≈ 0.84541.
        const float g = static_cast<float> ((refl * 0.7f) / 0.828);
        for (int j = 0; j < 3; ++j)
        {
            Stage& s = allpasses[j];
            float delay = (allpassRatios[j] * r) / 1618.0f;
            if (delay > 0.3f)
                delay = 0.3f;
            // With g = 0 the allpass writes x unchanged and outputs its tap, a pure delay of d,
            // which TailAndReflectionExtremes relies on.
            for (int i = 0; i < n; ++i)
                s.scratch[i] = x[i] - s.tap[i] * g;
            moveLine (s, n, offset (delay, fs), s.scratch);
            for (int i = 0; i < n; ++i)
            {
                const float out = s.scratch[i] * g + s.tap[i];
                x[i] = x[i] + ((out * 0.25f) * mix) * tail;
            }
        }
    }
};

// Feeds a unit impulse through a fresh ReverbStage in blocks of `block`, the last one shorter when
// length is not a multiple, and returns the impulse plus everything the stage added.
std::vector<float> impulseResponse (int length, int block, float refl, float mix, float tail, float roomsize, int fs)
{
    auto stage = std::make_unique<ReverbStage>();
    std::vector<float> x (static_cast<std::size_t> (length), 0.0f);
    x[0] = 1.0f;
    for (int start = 0; start < length; start += block)
        processAt (*stage, fs, x.data() + start, std::min (block, length - start), reverbParams (true, refl, mix, tail, roomsize));
    return x;
}

// Indices of the samples that are not exactly zero, in ascending order.
std::vector<int> nonZeroPositions (const std::vector<float>& x)
{
    std::vector<int> at;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            at.push_back (static_cast<int> (i));
    return at;
}

} // namespace

TEST (DspReverb, LineOffsets)
{
    struct Case
    {
        float roomsize;
        int fs;
        int expected[7];
    };
    const Case cases[] = {
        { 10, 44100, { 893, 1085, 1138, 1294, 179, 272, 352 } },
        { 100, 44100, { 8941, 10864, 11393, 12956, 1801, 2731, 3532 } },
    };
    auto stage = std::make_unique<ReverbStage>();
    for (const Case& c : cases)
    {
        float x = 0.0f;
        // The delays are read back after one silent sample with the case's roomsize; roomsize 100
        // gives comb 0 1116 × 0.294 / 1618 × 44100 ≈ 8942.7, so 8941.
        processAt (*stage, c.fs, &x, 1, reverbParams (true, 0.3f, 0.3f, 0.2f, c.roomsize));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (ReverbStage::lineOffset (stage->reverbCombs[k].delay, c.fs), c.expected[k]) << k;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (ReverbStage::lineOffset (stage->reverbAllpasses[j].delay, c.fs), c.expected[4 + j]) << j;
    }
    float x = 0.0f;
    processAt (*stage, 192000, &x, 1, reverbParams (true, 0.3f, 0.3f, 0.2f, 100));
    // The longest comb at the highest rate: 1617 × 0.294 / 1618 × 192000 ≈ 56413.1 gives 56412,
    // and one 8192-sample block after it must still fit the ring.
    EXPECT_EQ (ReverbStage::lineOffset (stage->reverbCombs[3].delay, 192000), 56412);
    EXPECT_LE (56412 + 8192, ReverbLine::ringSize);
}

TEST (DspReverb, FeedbackFactors)
{
    struct Case
    {
        float refl;
        double expected[5];
    };
    const Case cases[] = { { 0.3f, { 0.29167, 0.29964, 0.28370, 0.27681, 0.25362 } },
                           { 1.0f, { 0.97222, 0.99879, 0.94565, 0.92271, 0.84541 } } };
    for (const Case& c : cases)
    {
        auto stage = std::make_unique<ReverbStage>();
        float x = 0.0f;
        processAt (*stage, 48000, &x, 1, reverbParams (true, c.refl, 0.3f, 0.2f, 50));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (stage->reverbCombs[k].feedback, c.expected[k], 1e-5);
        for (const AllpassStage& a : stage->reverbAllpasses)
        {
            // The fifth expected value is the shared allpass gain, refl × 0.7 / 0.828.
            EXPECT_NEAR (a.feedbackCoefficient, c.expected[4], 1e-5);
            EXPECT_EQ (a.feedForwardCoefficient, a.feedbackCoefficient);
        }
    }
}

TEST (DspReverb, MixZeroGivesTheInputExactlyWhileTheLinesRun)
{
    auto stage = std::make_unique<ReverbStage>();
    std::mt19937 rng (61);
    std::vector<float> x = noise (rng, 4000, 1.0f);
    const std::vector<float> original = x;
    // mix 0 makes every added term zero, so the output must match the input bit for bit while the
    // combs and allpasses still take in the noise.
    for (int start = 0; start < 4000; start += 500)
        processAt (*stage, 44100, x.data() + start, 500, reverbParams (true, 0.9f, 0.0f, 0.5f, 10));
    EXPECT_EQ (firstDifference (x.data(), original.data(), 4000), -1);

    // The tail is in the lines: with the mix up, silence now carries it.
    std::vector<float> silence (500, 0.0f);
    processAt (*stage, 44100, silence.data(), 500, reverbParams (true, 0.9f, 1.0f, 0.5f, 10));
    EXPECT_TRUE (std::any_of (silence.begin(), silence.end(), [] (float v) { return v != 0.0f; }));
}

TEST (DspReverb, ImpulseExampleAt44100)
{
    const std::vector<float> y = impulseResponse (3000, 512, 0.3f, 1.0f, 0.0f, 10, 44100);
    const float feedback = static_cast<float> ((0.805f * 0.3f) / 0.828);
    EXPECT_EQ (y[0], 1.0f);
    EXPECT_EQ (y[893], 0.25f);
    // The second comb-0 echo: the round trip is the offset plus the 512-sample block, and the echo
    // arrives scaled once more by the comb feedback.
    EXPECT_EQ (y[893 + 893 + 512], 0.25f * feedback);
    EXPECT_NEAR (0.25f * feedback, 0.25 * 0.29167, 1e-5);
    // Nothing from comb 1 in between, and no diffusers with tail 0.
    for (int i = 1; i < 893; ++i)
        ASSERT_EQ (y[i], 0.0f) << i;
}

TEST (DspReverb, TailAndReflectionExtremes)
{
    // reverbrefecl 0, tail 0: one copy of the input from each comb, nothing else.
    {
        const std::vector<float> y = impulseResponse (6000, 512, 0.0f, 1.0f, 0.0f, 10, 44100);
        // refl 0 zeroes the feedback, so each comb sounds once at its offset, 893, 1085, 1138 and
        // 1294, at 0.25.
        EXPECT_EQ (nonZeroPositions (y), (std::vector<int> { 0, 893, 1085, 1138, 1294 }));
        EXPECT_EQ (y[1085], 0.25f);
    }
    // reverbrefecl 0, tail 1: each diffuser passes its input delayed by D;
    // the combs are not heard.
    {
        const std::vector<float> y = impulseResponse (6000, 512, 0.0f, 1.0f, 1.0f, 10, 44100);
        // 179, 272, 352 and their sums (diffuser 1 sees only the dry signal).
        EXPECT_EQ (nonZeroPositions (y), (std::vector<int> { 0, 179, 272, 352, 451, 531, 624, 803 }));
        EXPECT_EQ (y[179], 0.25f);
        // Each later diffuser also delays what earlier ones added: 179 + 272 = 451, 179 + 352 =
        // 531, 272 + 352 = 624 and all three 803, each pass multiplying by 0.25, giving 0.0625 and
        // 0.015625.
        EXPECT_EQ (y[451], 0.0625f);
        EXPECT_EQ (y[803], 0.015625f);
    }
}

TEST (DspReverb, RingLinesMatchTheBlockSchemeBitForBit)
{
    std::mt19937 rng (67);
    for (int fs : { 44100, 192000 })
    {
        auto stage = std::make_unique<ReverbStage>();
        auto plain = std::make_unique<PlainReverb>();
        std::uniform_int_distribution<int> blockLength (1, 8192);
        std::uniform_int_distribution<int> shortBlock (1, 64);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_real_distribution<float> room (10.0f, 100.0f);
        float roomsize = 10.0f;
        float refl = 0.3f, mix = 0.3f, tail = 0.2f;
        for (int b = 0; b < 160; ++b)
        {
            // Every third block has 1 to 64 samples, fewer than the smallest offset here (179),
            // while the others reach 8192, more than the allpass offsets, so both n < d and n > d
            // go through moveLine.
            const int n = (b % 3 == 0) ? shortBlock (rng) : blockLength (rng);
            if (b % 4 == 1)
                roomsize = room (rng);
            if (b % 7 == 3)
            {
                refl = unit (rng);
                mix = unit (rng);
                tail = unit (rng);
            }
            // Every eleventh block, from b = 5, runs with the stage off: the input must come back
            // untouched and the reference is not advanced, so the lines must stay frozen too.
            const bool on = b % 11 != 5;
            std::vector<float> x = noise (rng, n, 1.0f);
            std::vector<float> expected = x;
            processAt (*stage, fs, x.data(), n, reverbParams (on, refl, mix, tail, roomsize));
            if (on)
                plain->process (expected.data(), n, refl, mix, tail, roomsize, fs);
            ASSERT_EQ (firstDifference (x.data(), expected.data(), n), -1)
                << fs << " Hz, block " << b << " (n " << n << ", roomsize " << roomsize << ")";
        }
    }
}

TEST (DspReverb, OffFreezesTheTail)
{
    auto stage = std::make_unique<ReverbStage>();
    auto uninterrupted = std::make_unique<ReverbStage>();
    std::vector<float> x (1024, 0.0f), y (1024, 0.0f);
    x[0] = y[0] = 1.0f;
    processAt (*stage, 48000, x.data(), 1024, reverbParams (true, 0.8f, 0.5f, 0.3f, 30));
    processAt (*uninterrupted, 48000, y.data(), 1024, reverbParams (true, 0.8f, 0.5f, 0.3f, 30));
    std::vector<float> ignored (2048, 0.25f);
    // The off block must leave its input as it is and must not move the lines: the eight silent
    // blocks after it must match a stage that never saw it.
    processAt (*stage, 48000, ignored.data(), 2048, reverbParams (false, 0.8f, 0.5f, 0.3f, 30));
    EXPECT_TRUE (std::all_of (ignored.begin(), ignored.end(), [] (float v) { return v == 0.25f; }));
    for (int b = 0; b < 8; ++b)
    {
        std::fill (x.begin(), x.end(), 0.0f);
        std::fill (y.begin(), y.end(), 0.0f);
        processAt (*stage, 48000, x.data(), 1024, reverbParams (true, 0.8f, 0.5f, 0.3f, 30));
        processAt (*uninterrupted, 48000, y.data(), 1024, reverbParams (true, 0.8f, 0.5f, 0.3f, 30));
        ASSERT_EQ (firstDifference (x.data(), y.data(), 1024), -1) << b;
    }
}

TEST (DspReverb, SilenceInSilenceOutAndLongBlocksStayInsideTheLines)
{
    auto stage = std::make_unique<ReverbStage>();
    std::vector<float> x (8192, 0.0f);
    // Silent input into empty lines must give exact zeros, even at full reflection and mix.
    processAt (*stage, 192000, x.data(), 8192, reverbParams (true, 1.0f, 1.0f, 0.5f, 100));
    EXPECT_TRUE (std::all_of (x.begin(), x.end(), [] (float v) { return v == 0.0f; }));
    std::mt19937 rng (71);
    // 20000 samples in one call is more than the 8192 spare samples the ring check in LineOffsets
    // allows, yet every output must stay finite.
    for (int n : { 8192, 20000, 3 })
    {
        std::vector<float> y = noise (rng, n, 1.0f);
        processAt (*stage, 192000, y.data(), n, reverbParams (true, 1.0f, 1.0f, 0.5f, 100));
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v); }));
    }
    // Rates above 192 kHz cap the offsets at what the lines hold.
    std::vector<float> z = noise (rng, 8192, 1.0f);
    processAt (*stage, 384000, z.data(), 8192, reverbParams (true, 1.0f, 1.0f, 0.5f, 100));
    EXPECT_TRUE (std::all_of (z.begin(), z.end(), [] (float v) { return std::isfinite (v); }));
}
