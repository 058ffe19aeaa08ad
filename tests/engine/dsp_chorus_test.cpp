// Chorus stage.

#include "engine/ChorusStage.h"

#include "dsp_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace dsptest;

namespace
{

// The chorus written out as a line that is shifted and appended every block.
struct PlainChorus
{
    // Phase of the sweep in [0, 1), advanced by rate / fs every sample.
    float phase = 0.0f;
    // Room for the largest line offset of 0.1 * 192000 samples plus one.
    float line[19201] = {};

    void process (float* x, int n, float rate, float mix, double fs)
    {
        // The depth is mix * 0.002 seconds, capped at 0.1 s.
        float depth = static_cast<float> (static_cast<double> (mix) * 0.002);
        if (0.1f < depth)
            depth = 0.1f;
        const double depthD = depth;
        // Line offset in samples: mix 1.0 at 44100 Hz gives 88.2, truncated to 88.
        const int d0 = static_cast<int> (fs * depthD);
        // Moves d0 + 1 values from offset n to the front; with the same n and d0 as the last call
        // these are the last d0 + 1 input samples before this block.
        std::memmove (line, line + n, sizeof (float) * static_cast<std::size_t> (d0 + 1));
        // The block follows at d0 + 1, so line[d0 + 1 + i] is x[i].
        std::memcpy (line + d0 + 1, x, sizeof (float) * static_cast<std::size_t> (n));
        // At 3 Hz and 44100 Hz the increment is 1/14700, one sweep every 14700 samples.
        const float inc = static_cast<float> (static_cast<double> (rate) / fs);
        for (int i = 0; i < n; ++i)
        {
            phase = phase + inc;
            if (phase >= 1.0f)
                phase = phase - 1.0f;
            const double s = std::sin (6.28318530718 * static_cast<double> (phase));
            // The delay swings between 0 and depth * fs samples, following the sine mapped onto
            // [0, 1].
            const double d = (s * 0.5 + 0.5) * depthD * fs;
            const int k = static_cast<int> (d);
            const float wet =
                static_cast<float> (line[k + i] + (static_cast<double> (line[k + i + 1]) - line[k + i]) * (d - k));
            // Equal halves of delayed and dry signal.
            x[i] = wet * 0.5f + x[i] * 0.5f;
        }
    }
};

} // namespace

TEST (DspChorus, LineOffsets)
{
    struct Case
    {
        float mix;
        double fs;
        int expected;
    };
    // Each expected offset is mix * 0.002 * fs truncated: 0.1 at 192000 gives 38.4 and so 38.
    const Case cases[] = { { 1.0f, 44100, 88 }, { 0.1f, 44100, 8 }, { 1.0f, 192000, 384 }, { 0.1f, 192000, 38 }, { 0.5f, 48000, 48 } };
    for (const Case& c : cases)
        EXPECT_EQ (ChorusStage::lineOffset (c.mix, c.fs), c.expected) << c.mix << " at " << c.fs;
}

TEST (DspChorus, MatchesShiftedLineBitForBitAtSteadySettings)
{
    struct Case
    {
        int block;
        float rate, mix;
        double fs;
    };
    // Block sizes from 1 to 8192, and a non-integer sample rate.
    const Case cases[] = { { 512, 3.0f, 0.5f, 44100.0 }, { 1, 8.0f, 1.0f, 44100.0 }, { 33, 0.3f, 0.1f, 48000.0 }, { 8192, 5.0f, 1.0f, 192000.0 }, { 480, 2.2f, 0.77f, 96000.0 }, { 64, 3.0f, 0.5f, 44123.5 } };
    std::mt19937 rng (47);
    for (const Case& c : cases)
    {
        auto stage = std::make_unique<ChorusStage>();
        auto plain = std::make_unique<PlainChorus>();
        // About 40000 samples per case, and never fewer than 4 blocks: blocks of 8192 give 4,
        // blocks of 1 give 40000.
        const int blocks = std::max (4, 40000 / c.block);
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> x = noise (rng, c.block, 1.0f);
            std::vector<float> expected = x;
            processAt (*stage, c.fs, x.data(), c.block, chorusParams (true, c.rate, c.mix));
            plain->process (expected.data(), c.block, c.rate, c.mix, c.fs);
            ASSERT_EQ (firstDifference (x.data(), expected.data(), c.block), -1) << "block " << b << " of " << c.block;
        }
        // The phase must match too, not only the output.
        EXPECT_TRUE (sameBits (stage->chorusPhase, plain->phase));
    }
}

// Changing block lengths and depths: the line is re-read against the new
// length and offset exactly as the shifted line does it.
TEST (DspChorus, MatchesShiftedLineBitForBitWhenBlocksAndDepthChange)
{
    std::mt19937 rng (91);
    for (double fs : { 44100.0, 192000.0 })
    {
        auto stage = std::make_unique<ChorusStage>();
        auto plain = std::make_unique<PlainChorus>();
        for (int b = 0; b < 300; ++b)
        {
            // Every tenth block may be up to 8192 samples long, the others up to 700.
            const int block = 1 + (int) (rng() % (b % 10 == 0 ? 8192 : 700));
            // Mix between 0.1 and 0.999, so the line offset changes almost every block.
            const float mix = 0.1f + 0.9f * (float) (rng() % 1000) / 1000.0f;
            std::vector<float> x = noise (rng, block, 1.0f);
            std::vector<float> expected = x;
            processAt (*stage, fs, x.data(), block, chorusParams (true, 2.5f, mix));
            plain->process (expected.data(), block, 2.5f, mix, fs);
            ASSERT_EQ (firstDifference (x.data(), expected.data(), block), -1) << "block " << b << " of " << block;
        }
    }
}

TEST (DspChorus, ConstantInputComesOutUnchanged)
{
    auto stage = std::make_unique<ChorusStage>();
    std::vector<float> x (4096, 1.0f);
    processAt (*stage, 44100.0, x.data(), 4096, chorusParams (true, 3.0f, 1.0f));
    // The first 89 samples (offset 88 plus one) may still read the zeroed line; after that both
    // interpolated values are 1 and the output is exactly 1.
    for (int i = 89; i < 4096; ++i)
        ASSERT_EQ (x[i], 1.0f) << i;
}

TEST (DspChorus, ImpulseComesOutAsTwoHalves)
{
    const double fs = 44100.0;
    const int offset = ChorusStage::lineOffset (1.0f, fs);
    auto stage = std::make_unique<ChorusStage>();
    std::vector<float> x (44100, 0.0f);
    std::vector<int> impulses;
    for (int at = 1000; at < 43000; at += 1777)
    {
        x[at] = 1.0f;
        impulses.push_back (at);
    }
    for (int start = 0; start < 44100; start += 256)
        processAt (*stage, fs, x.data() + start, std::min (256, 44100 - start), chorusParams (true, 3.0f, 1.0f));
    for (int at : impulses)
    {
        EXPECT_GE (x[at], 0.5f);
        // The dry half is 0.5; anything above it at the impulse itself counts as wet.
        double wet = x[at] - 0.5;
        int first = -1, last = -1;
        // Impulses are 1777 samples apart, far more than offset + 2, so each window sees one
        // impulse.
        for (int i = at; i <= at + offset + 2; ++i)
        {
            const double w = i == at ? x[i] - 0.5 : x[i];
            if (i > at)
                wet += w;
            if (w != 0.0)
            {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        // The moving delay stretches or squeezes the copy by up to about 2 %.
        EXPECT_NEAR (wet, 0.5, 0.025) << at;
        // The wet half lies after the dry one, within the line's offset plus one sample, and on at
        // most three neighbouring samples.
        ASSERT_GE (first, at);
        EXPECT_LE (last - first, 2) << "wet half spread over neighbours only, at " << at;
        EXPECT_LE (last - at, offset + 1);
        EXPECT_GE (last - at, 1);
    }
}

TEST (DspChorus, OffFreezesPhaseAndLine)
{
    auto stage = std::make_unique<ChorusStage>();
    auto uninterrupted = std::make_unique<ChorusStage>();
    std::mt19937 rng (53);
    for (int b = 0; b < 10; ++b)
    {
        std::vector<float> x = noise (rng, 300, 1.0f);
        std::vector<float> y = x;
        processAt (*stage, 48000.0, x.data(), 300, chorusParams (true, 4.0f, 0.6f));
        processAt (*uninterrupted, 48000.0, y.data(), 300, chorusParams (true, 4.0f, 0.6f));
        // An extra block with the chorus off, given to one stage only; the later blocks must still
        // match the stage that never saw it.
        if (b == 4)
        {
            std::vector<float> ignored = noise (rng, 300, 1.0f);
            const std::vector<float> original = ignored;
            const float phase = stage->chorusPhase;
            processAt (*stage, 48000.0, ignored.data(), 300, chorusParams (false, 4.0f, 0.6f));
            EXPECT_EQ (firstDifference (ignored.data(), original.data(), 300), -1);
            EXPECT_TRUE (sameBits (stage->chorusPhase, phase));
        }
        ASSERT_EQ (firstDifference (x.data(), y.data(), 300), -1);
    }
}

TEST (DspChorus, SweepStillRepeatsEvery14700SamplesAfterAnHour)
{
    auto stage = std::make_unique<ChorusStage>();
    std::vector<float> block (8192, 0.0f);
    // One hour at 44100 Hz, run in blocks of 8192 before the sweep is checked.
    const long hour = 3600L * 44100L;
    for (long done = 0; done < hour; done += 8192)
    {
        const int n = static_cast<int> (std::min<long> (8192, hour - done));
        processAt (*stage, 44100.0, block.data(), n, chorusParams (true, 3.0f, 0.5f));
    }
    std::vector<long> wraps;
    float previous = stage->chorusPhase;
    for (long i = 0; i < 4 * 14700L; ++i)
    {
        float sample = 0.0f;
        processAt (*stage, 44100.0, &sample, 1, chorusParams (true, 3.0f, 0.5f));
        if (stage->chorusPhase < previous)
            wraps.push_back (i);
        previous = stage->chorusPhase;
        ASSERT_GE (stage->chorusPhase, 0.0f);
        ASSERT_LT (stage->chorusPhase, 1.0f);
    }
    ASSERT_GE (wraps.size(), 3u);
    for (std::size_t k = 1; k < wraps.size(); ++k)
        EXPECT_NEAR (static_cast<double> (wraps[k] - wraps[k - 1]), 14700.0, 2.0);
}

TEST (DspChorus, SilenceInSilenceOutAndNoiseStaysFinite)
{
    auto stage = std::make_unique<ChorusStage>();
    std::vector<float> x (8192, 0.0f);
    // Silence with the line still zero must give exactly zero.
    processAt (*stage, 192000.0, x.data(), 8192, chorusParams (true, 8.0f, 1.0f));
    EXPECT_TRUE (std::all_of (x.begin(), x.end(), [] (float v) { return v == 0.0f; }));
    std::mt19937 rng (59);
    for (int n : { 1, 7, 8192, 20000 })
    {
        std::vector<float> y = noise (rng, n, 1.0f);
        processAt (*stage, 192000.0, y.data(), n, chorusParams (true, 8.0f, 1.0f));
        // Half of the dry value plus half of an interpolation between two earlier inputs.
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::fabs (v) <= 1.0f; }));
    }
}
