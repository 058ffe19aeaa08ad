// Second-order-section cascades, the equaliser and cabinet tables, and the
// equaliser stage.

#include "engine/EqualiserStage.h"
#include "dsp/CabinetTables.h"
#include "dsp/EqualiserTables.h"
#include "dsp/Sos.h"

#include "dsp_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace dsptest;

namespace
{

// Tests the second-order-section cascade `Sos` bit for bit against `plainSosApply`, a plain
// reference, on every SIMD level the processor runs, including flushing, zero counts and unset
// tables. It then checks the `Triband` and `hp` wrappers and the rules for `init` and selection,
// the format and stability of the equaliser and cabinet tables, and their frequency responses
// against fixed figures. It ends with `EqualiserStage`, whose output must be the weighted sum of
// the three band cascades. `tableSets` holds every table for each supported rate, in the order of
// `rates`, so `tableSets[0]` is 44100 and `tableSets[1]` is 48000.
const int rates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };

// Band rows hold 2 sections of 6 coefficients each. Their gain rows have 3 entries, and entry 2 is
// the overall gain. Cabinets hold 5 × 25 sections (750 floats), and their gain rows are 26 per
// cabinet, with the overall gain last.
struct RateTableSet
{
    int rate;
    const float* band[3];
    const float* bandGain[3];
    const float* cabinets;
    const float* cabinetGains;
};

const RateTableSet tableSets[] = {
    { 44100, { sos_band_1_44100, sos_band_2_44100, sos_band_3_44100 }, { gain_band_1_44100, gain_band_2_44100, gain_band_3_44100 }, hpsos_44100, hpgain_44100 },
    { 48000, { sos_band_1_48000, sos_band_2_48000, sos_band_3_48000 }, { gain_band_1_48000, gain_band_2_48000, gain_band_3_48000 }, hpsos_48000, hpgain_48000 },
    { 88200, { sos_band_1_88200, sos_band_2_88200, sos_band_3_88200 }, { gain_band_1_88200, gain_band_2_88200, gain_band_3_88200 }, hpsos_88200, hpgain_88200 },
    { 96000, { sos_band_1_96000, sos_band_2_96000, sos_band_3_96000 }, { gain_band_1_96000, gain_band_2_96000, gain_band_3_96000 }, hpsos_96000, hpgain_96000 },
    { 176400, { sos_band_1_176400, sos_band_2_176400, sos_band_3_176400 }, { gain_band_1_176400, gain_band_2_176400, gain_band_3_176400 }, hpsos_176400, hpgain_176400 },
    { 192000, { sos_band_1_192000, sos_band_2_192000, sos_band_3_192000 }, { gain_band_1_192000, gain_band_2_192000, gain_band_3_192000 }, hpsos_192000, hpgain_192000 },
};

// The cascade exactly as written out section by section, sample by sample.
void plainSosApply (float* state, const float* coefficients, const float* gains, int sections, float* x, int n)
{
    // A zero or negative count returns before any state is touched, as
    // `CountZeroOrNegativeChangesNothing` requires of `SosApply`.
    if (n <= 0)
        return;
    // Each section filters the whole block in place before the next one starts. Coefficients per
    // section are b0, b1, b2, a0, a1, a2, and a0 is never read.
    for (int s = 0; s < sections; ++s)
    {
        const float* c = coefficients + 6 * s;
        // Four state floats per section: z[1] and z[3] are the raw transposed-form values, and
        // z[0] and z[2] are the rounded copies read on the next sample.
        float* z = state + 4 * s;
        for (int i = 0; i < n; ++i)
        {
            float y = c[0] * x[i] + z[0];
            // Outputs below 1e-10 in magnitude, compared in double, are flushed to exactly zero
            // before they reach the state.
            if (static_cast<double> (std::fabs (y)) < 1e-10)
                y = 0.0f;
            z[1] = (c[1] * x[i] + z[2]) - c[4] * y;
            z[3] = c[2] * x[i] - c[5] * y;
            // Adding and subtracting 1 rounds the state to the float step near 1 (about 1.2e-7).
            // For example, 3e-8 becomes 0. This is why silence after sound settles to near zero.
            z[0] = (z[1] + 1.0f) - 1.0f;
            z[2] = (z[3] + 1.0f) - 1.0f;
            x[i] = y;
        }
    }
    // The overall gain sits at index `sections`; the per-section entries before it are not read. A
    // gain of exactly 1 skips the multiply.
    const float g = gains[sections];
    if (g != 1.0f)
        for (int i = 0; i < n; ++i)
            x[i] *= g;
}

// A block of sound followed by near-silence, to reach the flush and the
// rounding of small state values as well as ordinary levels.
std::vector<float> testSignal (std::mt19937& rng, int n)
{
    std::vector<float> x = noise (rng, n, 1.0f);
    std::uniform_real_distribution<float> tiny (-1e-7f, 1e-7f);
    // The second half is near-silence of ±1e-7, with a 0.5 spike every 97 samples, so both the
    // flush and the state rounding are reached.
    for (int i = n / 2; i < n; ++i)
        x[static_cast<std::size_t> (i)] = (i % 97 == 0) ? 0.5f : tiny (rng);
    return x;
}

bool isEightDecimalValue (float v)
{
    // True when the value survives rounding to 8 decimals and conversion back to float unchanged.
    const double scaled = std::round (static_cast<double> (v) * 1e8) / 1e8;
    return static_cast<float> (scaled) == v;
}

double bandDb (const RateTableSet& t, int band, double hz)
{
    // Both bands use 2 sections and the overall gain at index 2 of their gain rows.
    return cascadeDb (t.band[band], 2, t.bandGain[band][2], hz, t.rate);
}

// -3 dB point found by bisection between lo and hi (response monotone there).
double crossing (const RateTableSet& t, int band, double lo, double hi, double levelDb)
{
    // Records which side of the level the response starts on, so the same bisection finds both
    // rising and falling edges.
    const bool risingAtLo = bandDb (t, band, lo) < levelDb;
    for (int i = 0; i < 60; ++i)
    {
        // Bisects on a log scale with the geometric mean. After 60 halvings of the log ratio the
        // bracket is far narrower than the 2 % tolerance.
        const double mid = std::sqrt (lo * hi);
        if ((bandDb (t, band, mid) < levelDb) == risingAtLo)
            lo = mid;
        else
            hi = mid;
    }
    return std::sqrt (lo * hi);
}

} // namespace

// ---------------------------------------------------------------------------
// SosApply

TEST (DspSosApply, MatchesPlainCascadeBitForBit)
{
    std::mt19937 rng (7);
    struct Case
    {
        const float* coefficients;
        const float* gains;
        int sections;
    };
    // Per rate this gives 3 bands and 5 cabinets, so 48 full cascades, plus 25 short ones.
    std::vector<Case> cases;
    for (const RateTableSet& t : tableSets)
    {
        for (int k = 0; k < 3; ++k)
            cases.push_back ({ t.band[k], t.bandGain[k], 2 });
        for (int c = 0; c < 5; ++c)
            cases.push_back ({ t.cabinets + 150 * c, t.cabinetGains + 26 * c, 25 });
    }
    // Shorter cascades: leading sections of a cabinet, with a gain row of their own.
    static float shortGains[26];
    // An overall gain of 0.37 at whatever index `sections` points to, so short cascades also run
    // through the final multiply.
    std::fill (shortGains, shortGains + 26, 0.37f);
    for (int sections = 1; sections <= 25; ++sections)
        cases.push_back ({ hpsos_48000 + 150 * 2, shortGains, sections });

    // Every kernel this processor runs.
    for (SimdLevel level : { SimdLevel::baseline, SimdLevel::avx2, SimdLevel::avx512 })
    {
        // Levels the processor cannot run are skipped, so the test passes on any machine but only
        // compares the kernels that are present.
        if (! simdLevelRuns (level))
            continue;
        for (const Case& c : cases)
        {
            Sos sos;
            sos.simd = level;
            sos.coefficients = c.coefficients;
            sos.gains = c.gains;
            sos.sectionCount = c.sections;
            // Reference state that lives as long as `sos`, so both carry state across the blocks
            // of differing length that follow.
            float plainState[100] = {};
            for (int block : { 1, 2, 3, 5, 24, 25, 26, 31, 64, 300 })
            {
                std::vector<float> x = testSignal (rng, block);
                std::vector<float> expected = x;
                sos.SosApply (x.data(), block);
                plainSosApply (plainState, c.coefficients, c.gains, c.sections, expected.data(), block);
                ASSERT_EQ (firstDifference (x.data(), expected.data(), block), -1)
                    << c.sections << " sections, block " << block << ", level " << static_cast<int> (level);
                // The whole 100-float state is compared, so a kernel must also leave the slots of
                // unused sections untouched.
                ASSERT_EQ (firstDifference (sos.state, plainState, 100), -1) << c.sections << " sections";
            }
        }
    }
}

TEST (DspSosApply, CountZeroOrNegativeChangesNothing)
{
    Sos sos;
    sos.coefficients = sos_band_2_44100;
    sos.gains = gain_band_2_44100;
    sos.sectionCount = 2;
    std::mt19937 rng (3);
    std::vector<float> x = noise (rng, 100, 1.0f);
    // Processes real noise first, so the state checked below is non-zero and any write to it would
    // show.
    sos.SosApply (x.data(), 100);
    float stateBefore[100];
    std::memcpy (stateBefore, sos.state, sizeof stateBefore);
    std::vector<float> samples = noise (rng, 8, 1.0f);
    const std::vector<float> original = samples;
    for (int count : { 0, -1, -100 })
    {
        sos.SosApply (samples.data(), count);
        EXPECT_EQ (firstDifference (samples.data(), original.data(), 8), -1);
        EXPECT_EQ (firstDifference (sos.state, stateBefore, 100), -1);
    }
}

TEST (DspSosApply, OverallGainOfOneLeavesSamplesAndOtherGainsMultiply)
{
    // One section that passes x unchanged: b = (1, 0, 0), a = (1, 0, 0).
    static const float identity[6] = { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    struct Case
    {
        float gain;
        float input;
        float expected;
    };
    // A gain of 1 must return even -3e-9, which is above the flush limit, unchanged. Gain 0 must
    // give +0.0 exactly.
    const Case cases[] = {
        { 1.0f, 0.123456789f, 0.123456789f },
        { 1.0f, -3.0e-9f, -3.0e-9f },
        { 0.0f, 0.75f, 0.0f },
        { 0.5f, 0.75f, 0.375f },
        { -2.0f, 0.25f, -0.5f },
    };
    for (const Case& c : cases)
    {
        const float gains[2] = { 1.0f, c.gain };
        Sos sos;
        sos.coefficients = identity;
        sos.gains = gains;
        sos.sectionCount = 1;
        float x = c.input;
        sos.SosApply (&x, 1);
        EXPECT_TRUE (sameBits (x, c.expected)) << c.gain << " " << c.input << " gave " << x;
    }
}

TEST (DspSosApply, FlushesOutputsBelowOneTenBillionth)
{
    static const float identity[6] = { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };
    static const float gains[2] = { 1.0f, 1.0f };
    const float justBelow = std::nextafter (1e-10f, 0.0f); // below 1e-10 as a double
    const float limit = 1e-10f; // just above 1e-10 as a double
    struct Case
    {
        float input;
        float expected;
    };
    // Inputs on either side of the flush limit, in both signs. 1e-20 is also flushed.
    const Case cases[] = { { justBelow, 0.0f }, { -justBelow, 0.0f }, { limit, limit }, { -limit, -limit }, { 1e-20f, 0.0f } };
    for (const Case& c : cases)
    {
        Sos sos;
        sos.coefficients = identity;
        sos.gains = gains;
        sos.sectionCount = 1;
        float x = c.input;
        sos.SosApply (&x, 1);
        EXPECT_EQ (x, c.expected) << c.input;
    }
}

TEST (DspSosApply, UnsetCascadePassesSamplesThrough)
{
    Sos sos;
    std::mt19937 rng (11);
    std::vector<float> x = noise (rng, 64, 1.0f);
    const std::vector<float> original = x;
    // A default `Sos` has no coefficients, and `SosApply` must then leave the samples as they are.
    sos.SosApply (x.data(), 64);
    EXPECT_EQ (firstDifference (x.data(), original.data(), 64), -1);

    hp cabinetFilter;
    // Selecting a cabinet before any rate gives no coefficients, and the filter then passes
    // samples through.
    cabinetFilter.selectCabinet (2); // no rate given yet
    EXPECT_EQ (cabinetFilter.cabinet.coefficients, nullptr);
    cabinetFilter.cabinet.SosApply (x.data(), 64);
    EXPECT_EQ (firstDifference (x.data(), original.data(), 64), -1);

    Triband triband;
    float low[64], mid[64], high[64];
    // An uninitialised `Triband` copies the input into its band outputs; only low and high are
    // checked.
    triband.apply (x.data(), low, mid, high, 64);
    EXPECT_EQ (firstDifference (low, original.data(), 64), -1);
    EXPECT_EQ (firstDifference (high, original.data(), 64), -1);
}

TEST (DspSosApply, SilentCascadeOutputsExactZeroAndSettlesNearZeroAfterSound)
{
    std::mt19937 rng (5);
    for (const RateTableSet& t : tableSets)
    {
        struct Case
        {
            const float* coefficients;
            const float* gains;
            int sections;
            double residueLimit;
        };
        std::vector<Case> cases;
        // A few millionths at most: up to about 3.4e-6 for the high band at
        // 192 kHz; the cabinets run their signal high above the state's
        // rounding step and leave far less.
        for (int k = 0; k < 3; ++k)
            cases.push_back ({ t.band[k], t.bandGain[k], 2, 1e-5 });
        for (int c = 0; c < 5; ++c)
            cases.push_back ({ t.cabinets + 150 * c, t.cabinetGains + 26 * c, 25, 1e-6 });
        for (const Case& c : cases)
        {
            Sos sos;
            sos.coefficients = c.coefficients;
            sos.gains = c.gains;
            sos.sectionCount = c.sections;
            std::vector<float> silence (4096, 0.0f);
            sos.SosApply (silence.data(), 4096);
            // Silence into a fresh cascade must give exact zeros. The flush and the rounding must
            // not let anything build up.
            EXPECT_TRUE (std::all_of (silence.begin(), silence.end(), [] (float v) { return v == 0.0f; }));

            std::vector<float> burst = noise (rng, 4096, 1.0f);
            sos.SosApply (burst.data(), 4096);
            double worst = 0.0;
            // After a noise burst, 100 blocks of silence follow; only the last 10 are measured, so
            // the decay has had time to finish.
            for (int block = 0; block < 100; ++block)
            {
                std::fill (silence.begin(), silence.end(), 0.0f);
                sos.SosApply (silence.data(), 4096);
                if (block >= 90)
                    for (float v : silence)
                        worst = std::max (worst, static_cast<double> (std::fabs (v)));
            }
            // Limits per case: 1e-5 for the bands and 1e-6 for the cabinets.
            EXPECT_LT (worst, c.residueLimit) << t.rate << " Hz, " << c.sections << " sections";
        }
    }
}

// ---------------------------------------------------------------------------
// Triband and hp

TEST (DspTriband, ApplyMatchesThreeSeparateCascades)
{
    std::mt19937 rng (13);
    for (int rate : rates)
    {
        Triband fast, plain;
        // Two identically initialised instances: one runs `apply`, the other runs each band
        // separately on copies of the same input.
        fast.init (rate);
        plain.init (rate);
        for (int block : { 1, 2, 3, 17, 512, 8192 })
        {
            std::vector<float> x = testSignal (rng, block);
            std::vector<float> low (block), mid (block), high (block);
            fast.apply (x.data(), low.data(), mid.data(), high.data(), block);
            float* outputs[3] = { low.data(), mid.data(), high.data() };
            for (int k = 0; k < 3; ++k)
            {
                std::vector<float> expected = x;
                plain.band[k].SosApply (expected.data(), block);
                ASSERT_EQ (firstDifference (outputs[k], expected.data(), block), -1) << rate << " band " << k;
                // Each band has 2 sections, so 8 state floats.
                ASSERT_EQ (firstDifference (fast.band[k].state, plain.band[k].state, 8), -1);
            }
        }
    }
}

TEST (DspTriband, InitAtUnsupportedRateKeepsTablesAndState)
{
    Triband triband;
    triband.init (48000);
    std::mt19937 rng (17);
    std::vector<float> x = noise (rng, 256, 1.0f), low (256), mid (256), high (256);
    triband.apply (x.data(), low.data(), mid.data(), high.data(), 256);
    // Snapshot after real signal, so a cleared state would differ from it.
    const Triband before = triband;
    // 22050 has no tables, so `init` must keep the 48000 tables and leave the state alone.
    triband.init (22050);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (triband.band[k].coefficients, tableSets[1].band[k]);
        EXPECT_EQ (triband.band[k].gains, tableSets[1].bandGain[k]);
        EXPECT_EQ (firstDifference (triband.band[k].state, before.band[k].state, 100), -1);
    }
    // The kept state is non-zero, which shows it was not cleared.
    EXPECT_NE (triband.band[0].state[0], 0.0f);

    // A supported rate swaps in its tables and zeroes the state.
    triband.init (44100);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (triband.band[k].coefficients, tableSets[0].band[k]);
        EXPECT_EQ (triband.band[k].sectionCount, 2);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (triband.band[k].state[i], 0.0f);
    }
}

TEST (DspCabinetFilter, InitAtUnsupportedRateSelectsWithinLastRateAndClears)
{
    hp cabinetFilter;
    cabinetFilter.init (44100, 0);
    EXPECT_EQ (cabinetFilter.cabinet.coefficients, hpsos_44100);
    std::mt19937 rng (19);
    std::vector<float> x = noise (rng, 512, 1.0f);
    cabinetFilter.cabinet.SosApply (x.data(), 512);

    // At an unsupported rate the last rate's tables are kept, but index 2 is still selected
    // (offsets 2 × 150 = 300 and 2 × 26 = 52) and the state is cleared.
    cabinetFilter.init (32000, 2);
    EXPECT_EQ (cabinetFilter.cabinetIndex, 2);
    EXPECT_EQ (cabinetFilter.rateCoefficients, hpsos_44100);
    EXPECT_EQ (cabinetFilter.rateGains, hpgain_44100);
    EXPECT_EQ (cabinetFilter.cabinet.coefficients, hpsos_44100 + 300);
    EXPECT_EQ (cabinetFilter.cabinet.gains, hpgain_44100 + 52);
    EXPECT_EQ (cabinetFilter.cabinet.sectionCount, 25);
    for (float v : cabinetFilter.cabinet.state)
        EXPECT_EQ (v, 0.0f);

    cabinetFilter.init (96000, 4);
    EXPECT_EQ (cabinetFilter.cabinet.coefficients, hpsos_96000 + 600);
    // `selectCabinet` picks within the current rate's tables; index 1 gives offsets 150 and 26.
    cabinetFilter.selectCabinet (1);
    EXPECT_EQ (cabinetFilter.cabinet.coefficients, hpsos_96000 + 150);
    EXPECT_EQ (cabinetFilter.cabinet.gains, hpgain_96000 + 26);

    // Out-of-range indices would point past the tables: they are ignored.
    cabinetFilter.selectCabinet (5);
    cabinetFilter.selectCabinet (-1);
    EXPECT_EQ (cabinetFilter.cabinetIndex, 1);
    EXPECT_EQ (cabinetFilter.cabinet.coefficients, hpsos_96000 + 150);
}

TEST (DspFilterRates, ExactlySixRatesAreSupported)
{
    for (int rate : rates)
        EXPECT_TRUE (isSupportedFilterRate (rate));
    // Near misses such as 44099 and 44101, zero and negative rates, and common rates without
    // tables must all be rejected.
    for (int rate : { 0, -44100, 22050, 32000, 44099, 44101, 64000, 384000 })
        EXPECT_FALSE (isSupportedFilterRate (rate));
}

// ---------------------------------------------------------------------------
// Tables

TEST (DspTables, EveryValueIsAnEightDecimalNumberAndRowsAreNormalised)
{
    for (const RateTableSet& t : tableSets)
    {
        for (int k = 0; k < 3; ++k)
        {
            for (int i = 0; i < 12; ++i)
                EXPECT_TRUE (isEightDecimalValue (t.band[k][i])) << t.rate << " band " << k << " [" << i << "]";
            // Indices 0 and 6 hold b0 and indices 3 and 9 hold a0, which must be exactly 1 in
            // every band row. The per-section gains are exactly 1 too.
            EXPECT_EQ (t.band[k][0], 1.0f);
            EXPECT_EQ (t.band[k][3], 1.0f);
            EXPECT_EQ (t.band[k][6], 1.0f);
            EXPECT_EQ (t.band[k][9], 1.0f);
            EXPECT_EQ (t.bandGain[k][0], 1.0f);
            EXPECT_EQ (t.bandGain[k][1], 1.0f);
            EXPECT_TRUE (isEightDecimalValue (t.bandGain[k][2]));
        }
        for (int i = 0; i < 750; ++i)
            ASSERT_TRUE (isEightDecimalValue (t.cabinets[i])) << t.rate << " [" << i << "]";
        // 125 rows: 5 cabinets × 25 sections, each with b0 = a0 = 1.
        for (int row = 0; row < 125; ++row)
        {
            EXPECT_EQ (t.cabinets[6 * row], 1.0f);
            EXPECT_EQ (t.cabinets[6 * row + 3], 1.0f);
        }
        for (int c = 0; c < 5; ++c)
        {
            for (int s = 0; s < 25; ++s)
                EXPECT_EQ (t.cabinetGains[26 * c + s], 1.0f);
            // The fit stores a tiny overall gain (OVERALL_GAIN in
            // tools/dsp-tables/fit_cabinets.py) behind a first section that is a
            // pure gain stage (1, 0, K, 1, 0, 0): the signal runs far above the
            // step the cascade's state is rounded to.
            EXPECT_EQ (t.cabinetGains[26 * c + 25], 1e-8f) << t.rate << " cab" << c + 1;
            // The first section's b1, a1 and a2 are zero, so it only scales by b2 with a
            // one-sample delay.
            EXPECT_EQ (t.cabinets[150 * c + 1], 0.0f);
            EXPECT_EQ (t.cabinets[150 * c + 4], 0.0f);
            EXPECT_EQ (t.cabinets[150 * c + 5], 0.0f);
            EXPECT_GT (t.cabinets[150 * c + 2], 1000.0f) << "gain stage " << t.rate << " cab" << c + 1;
        }
    }
}

TEST (DspTables, EverySectionIsStable)
{
    for (const RateTableSet& t : tableSets)
    {
        for (int k = 0; k < 3; ++k)
            for (int s = 0; s < 2; ++s)
                EXPECT_LT (poleRadius (t.band[k][6 * s + 4], t.band[k][6 * s + 5]), 0.9999) << t.rate << " band " << k;
        for (int row = 0; row < 125; ++row)
            EXPECT_LE (poleRadius (t.cabinets[6 * row + 4], t.cabinets[6 * row + 5]), 0.999)
                << t.rate << " cabinet " << row / 25 + 1 << " section " << row % 25;
    }
}

TEST (DspEqualiserTables, RowsAt44100MatchTheReferenceDesign)
{
    // Denominators as designed; zeros exactly at -1 and +1.
    const float expected[3][12] = {
        { 1, 1, 0, 1, -0.98230577f, 0, 1, 2, 1, 1, -1.98139048f, 0.98230982f },
        { 1, 2, 1, 1, -1.89541769f, 0.91573191f, 1, -2, 1, 1, -1.96378589f, 0.96683651f },
        { 1, -1, 0, 1, -0.62736195f, 0, 1, -2, 1, 1, -1.79085398f, 0.85654944f },
    };
    const float* tables[3] = { sos_band_1_44100, sos_band_2_44100, sos_band_3_44100 };
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (tables[k][i], expected[k][i]) << "band " << k + 1 << " [" << i << "]";
}

TEST (DspEqualiserTables, OverallGainsAreTheFixedValues)
{
    // Rows follow the order of `tableSets`, from 44100 to 192000, and each value must match
    // exactly.
    const float expected[6][3] = {
        { 0.00000203f, 0.00246135f, 0.74195570f },
        { 0.00000158f, 0.00208782f, 0.75994992f },
        { 0.00000026f, 0.00063420f, 0.86024487f },
        { 0.00000020f, 0.00053665f, 0.87071592f },
        { 0.00000003f, 0.00016097f, 0.92703509f },
        { 0.00000002f, 0.00013605f, 0.93272018f },
    };
    for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ (tableSets[r].bandGain[k][2], expected[r][k]) << tableSets[r].rate << " band " << k + 1;
}

TEST (DspEqualiserTables, BandFiguresAt44100)
{
    const RateTableSet& t = tableSets[0];
    struct Case
    {
        int band;
        double hz;
        double db;
        double tolerance;
    };
    // Passband levels, with 0.05 dB tolerance, and stopband levels, with 1 dB tolerance, for each
    // band.
    const Case cases[] = {
        { 0, 100, -0.5, 0.05 },
        { 0, 125, -0.42, 0.05 },
        { 0, 200, -0.5, 0.05 },
        { 0, 1000, -45, 1.0 },
        { 2, 8000, -0.2, 0.05 },
        { 2, 1000, -19, 1.0 },
        { 2, 2000, -0.5, 0.05 },
        { 2, 4000, -0.5, 0.05 },
        { 2, 3150, -0.4, 0.05 },
        { 1, 632, -0.5, 0.05 },
        { 1, 100, -29, 1.0 },
        { 1, 4000, -30, 1.0 },
    };
    for (const Case& c : cases)
        EXPECT_NEAR (bandDb (t, c.band, c.hz), c.db, c.tolerance) << "band " << c.band + 1 << " at " << c.hz << " Hz";
}

TEST (DspEqualiserTables, EveryRateHasTheSameBandsUpToTheLowBandGainRounding)
{
    for (const RateTableSet& t : tableSets)
    {
        // Passband peaks near 0 dB; the low band's coarse gain lowers it at the high rates.
        double peak[3] = { -1e9, -1e9, -1e9 };
        // A log-spaced scan in 1 % steps up to 0.45 of the rate finds each band's passband peak.
        for (double hz = 10; hz < 0.45 * t.rate; hz *= 1.01)
            for (int k = 0; k < 3; ++k)
                peak[k] = std::max (peak[k], bandDb (t, k, hz));
        // Only the low band at 176400 and 192000 is allowed a peak below 0 dB.
        const double lowPeak = t.rate == 176400 ? -0.6 : (t.rate == 192000 ? -1.9 : 0.0);

        // -3 dB points below each band's peak, which the design keeps at every rate.
        EXPECT_NEAR (crossing (t, 0, 150, 400, peak[0] - 3.0), 233, 233 * 0.02) << t.rate;
        EXPECT_NEAR (crossing (t, 1, 200, 600, peak[1] - 3.0), 341, 341 * 0.02) << t.rate;
        EXPECT_NEAR (crossing (t, 1, 700, 3000, peak[1] - 3.0), 1174, 1174 * 0.02) << t.rate;
        EXPECT_NEAR (crossing (t, 2, 1000, 2000, peak[2] - 3.0), 1717, 1717 * 0.02) << t.rate;
        EXPECT_NEAR (peak[0], lowPeak, 0.15) << t.rate;
        EXPECT_NEAR (peak[1], 0.0, 0.02) << t.rate;
        EXPECT_NEAR (peak[2], 0.0, 0.02) << t.rate;
    }
}

TEST (DspEqualiserTables, FlatSettingsSumIsNotTransparent)
{
    const RateTableSet& t = tableSets[0];
    auto sumDb = [&] (double hz, double l, double m, double h) {
        // The weighted responses are added as complex numbers, so phase differences between the
        // bands show up as dips.
        const std::complex<double> sum = l * cascadeResponse (t.band[0], 2, t.bandGain[0][2], hz, t.rate) + m * cascadeResponse (t.band[1], 2, t.bandGain[1][2], hz, t.rate) + h * cascadeResponse (t.band[2], 2, t.bandGain[2][2], hz, t.rate);
        return 20.0 * std::log10 (std::abs (sum));
    };
    double lowest = 1e9, highest = -1e9, lowestAt = 0;
    for (double hz = 20; hz <= 20000; hz *= 1.005)
    {
        const double db = sumDb (hz, 1, 1, 1);
        highest = std::max (highest, db);
        if (db < lowest)
        {
            lowest = db;
            lowestAt = hz;
        }
    }
    // With all weights 1 the sum dips below -2 dB between the bands but stays above -2.4 dB, and
    // it never rises above 0.12 dB.
    EXPECT_GE (lowest, -2.4);
    EXPECT_LE (highest, 0.12); // +0.116 dB near 431 Hz: "+0.1" to one decimal
    EXPECT_LT (lowest, -2.0) << "dips between the bands";
    (void) lowestAt;
    EXPECT_NEAR (sumDb (285, 1, 1, 1), -2.3, 0.3);
    EXPECT_NEAR (sumDb (1400, 1, 1, 1), -2.3, 0.3);

    // Uneven weights at 44100: the level must be 14.5 dB at 100 Hz and -15.6 dB at 5000 Hz.
    EXPECT_NEAR (sumDb (100, 5.6234, 0.1778, 0.1778), 14.5, 0.3);
    EXPECT_NEAR (sumDb (5000, 5.6234, 0.1778, 0.1778), -15.6, 0.3);
}

TEST (DspCabinetTables, EveryCabinetAtEveryRateFollowsTheReference)
{
    const double hz[] = { 25, 40, 63, 100, 160, 200, 250, 315, 400, 500, 630, 800, 1000,
                          1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000 };
    // One row for each frequency in `hz` and one column for each cabinet.
    const double reference[26][5] = {
        { -5.4, -3.0, -4.1, -1.6, -4.7 }, { -5.3, -3.0, -4.0, -1.6, -4.3 }, { -5.1, -2.8, -3.7, -1.6, -3.7 }, { -4.7, -2.4, -3.2, -1.6, -2.6 }, { -4.0, -1.4, -2.1, -1.6, -1.5 }, { -3.6, -0.9, -1.4, -1.6, -1.3 }, { -3.2, -1.0, -0.9, -1.8, -1.6 }, { -2.9, -1.9, -0.7, -2.1, -2.4 }, { -3.0, -2.8, -1.3, -2.7, -3.9 }, { -3.4, -3.4, -2.7, -3.4, -5.6 }, { -4.4, -3.8, -4.6, -4.5, -5.6 }, { -7.0, -4.4, -4.9, -5.8, -5.8 }, { -8.1, -7.0, -5.9, -7.6, -7.6 }, { -9.0, -3.3, -8.6, -11.1, -8.7 }, { -9.6, -6.2, -9.8, -8.2, -11.0 }, { -4.7, -5.4, -7.5, -9.4, -8.6 }, { -0.4, -5.5, -3.9, -6.5, -6.7 }, { -6.7, -8.0, -6.4, -4.7, -4.5 }, { -6.3, -7.5, -11.1, -8.9, -8.5 }, { -17.5, -7.2, -8.7, -11.7, -6.9 }, { -16.4, -9.7, -16.9, -19.9, -22.6 }, { -29.7, -34.9, -24.0, -27.3, -25.3 }, { -45.2, -42.1, -28.4, -34.8, -32.7 }, { -58.4, -29.8, -51.7, -40.6, -30.3 }, { -58.3, -33.7, -32.2, -42.8, -31.4 }, { -60.2, -31.2, -34.8, -53.5, -32.5 }
    };
    for (const RateTableSet& t : tableSets)
    {
        for (int c = 0; c < 5; ++c)
        {
            const float* rows = t.cabinets + 150 * c;
            const double gain = t.cabinetGains[26 * c + 25];
            for (int i = 0; i < 26; ++i)
            {
                // 1 dB tolerance up to 6300 Hz and 3 dB above.
                const double tolerance = hz[i] <= 6300 ? 1.0 : 3.0;
                EXPECT_NEAR (cascadeDb (rows, 25, gain, hz[i], t.rate), reference[i][c], tolerance)
                    << t.rate << " Hz, cab" << c + 1 << " at " << hz[i] << " Hz";
            }
            double peak = -1e9;
            // A log scan in 0.2 % steps up to Nyquist: no cabinet may boost any frequency.
            for (double f = 1; f < 0.5 * t.rate; f *= 1.002)
                peak = std::max (peak, cascadeDb (rows, 25, gain, f, t.rate));
            EXPECT_LT (peak, 0.0) << t.rate << " Hz, cab" << c + 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Equaliser stage

TEST (DspEqualiserStage, SumsTheWeightedBandsAndFreezesWhenOff)
{
    EqualiserStage stage;
    stage.init (44100);
    Triband reference;
    reference.init (44100);
    std::mt19937 rng (23);
    const float low = 5.6234f, mid = 0.1778f, high = 1.3f;
    for (int block : { 1, 64, 8192 })
    {
        std::vector<float> x = noise (rng, block, 0.5f);
        std::vector<float> expected = x;
        std::vector<float> b1 = x, b2 = x, b3 = x;
        reference.band[0].SosApply (b1.data(), block);
        reference.band[1].SosApply (b2.data(), block);
        reference.band[2].SosApply (b3.data(), block);
        for (int i = 0; i < block; ++i)
            expected[i] = high * b3[i] + (mid * b2[i] + low * b1[i]);
        stage.process (x.data(), block, equaliserParams (true, low, mid, high));
        ASSERT_EQ (firstDifference (x.data(), expected.data(), block), -1) << block;
    }

    // Snapshot taken before an "off" call and a zero-length call; neither may touch the band
    // state.
    const Triband before = stage.triband;
    std::vector<float> x = noise (rng, 300, 0.5f);
    const std::vector<float> original = x;
    stage.process (x.data(), 300, equaliserParams (false, low, mid, high));
    EXPECT_EQ (firstDifference (x.data(), original.data(), 300), -1);
    stage.process (x.data(), 0, equaliserParams (true, low, mid, high));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ (firstDifference (stage.triband.band[k].state, before.band[k].state, 100), -1);
}

TEST (DspEqualiserStage, WithoutTablesTheSignalPassesOnce)
{
    // Never initialised, or only at rates without tables: the bands have no
    // filters, and the stage must not add the signal to itself three times.
    for (int rate : { 0, 22050 })
    {
        EqualiserStage stage;
        stage.init (rate);
        std::mt19937 rng (31);
        std::vector<float> x = noise (rng, 256, 0.5f);
        const std::vector<float> original = x;
        stage.process (x.data(), 256, equaliserParams (true, 1.0f, 1.0f, 1.0f));
        EXPECT_EQ (firstDifference (x.data(), original.data(), 256), -1) << rate;
        stage.process (x.data(), 256, equaliserParams (true, 5.6234f, 0.1778f, 2.0f));
        EXPECT_EQ (firstDifference (x.data(), original.data(), 256), -1) << rate;
    }
}

TEST (DspEqualiserStage, LongBlocksAreFilteredAsOne)
{
    EqualiserStage sliced, whole;
    sliced.init (96000);
    Triband reference;
    reference.init (96000);
    std::mt19937 rng (29);
    const int n = 20000;
    std::vector<float> x = noise (rng, n, 0.5f);
    std::vector<float> b1 = x, b2 = x, b3 = x;
    reference.band[0].SosApply (b1.data(), n);
    reference.band[1].SosApply (b2.data(), n);
    reference.band[2].SosApply (b3.data(), n);
    // One 20000-sample call must give the same result as each band filtering the whole block in
    // one pass.
    sliced.process (x.data(), n, equaliserParams (true, 1.0f, 2.0f, 0.5f));
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE (sameBits (x[i], 0.5f * b3[i] + (2.0f * b2[i] + 1.0f * b1[i]))) << i;
}

TEST (DspEqualiserStage, ToneGainsAt44100)
{
    struct Case
    {
        double hz;
        float low, mid, high;
        double expectedDb;
    };
    const Case cases[] = {
        { 100, 5.6234f, 0.1778f, 0.1778f, 14.5 },
        { 5000, 5.6234f, 0.1778f, 0.1778f, -15.6 },
        { 285, 1.0f, 1.0f, 1.0f, -2.3 },
    };
    for (const Case& c : cases)
    {
        EqualiserStage stage;
        stage.init (44100);
        const int n = 44100;
        std::vector<float> x (n);
        // One second of a 0.5-amplitude sine, processed in 512-sample blocks: 86 full blocks and a
        // final block of 68 samples.
        for (int i = 0; i < n; ++i)
            x[i] = static_cast<float> (0.5 * std::sin (2 * M_PI * c.hz * i / 44100.0));
        for (int start = 0; start < n; start += 512)
            stage.process (x.data() + start, std::min (512, n - start), equaliserParams (true, c.low, c.mid, c.high));
        double peak = 0;
        // Only the second half is measured, so the filters' start-up transient is excluded.
        for (int i = n / 2; i < n; ++i)
            peak = std::max (peak, static_cast<double> (std::fabs (x[i])));
        EXPECT_NEAR (20 * std::log10 (peak / 0.5), c.expectedDb, 0.3) << c.hz;
    }
}
