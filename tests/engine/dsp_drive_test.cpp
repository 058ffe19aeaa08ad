// Tube curves and the drive and cabinet stage.

#include "engine/DriveStage.h"
#include "dsp/CabinetTables.h"
#include "dsp/TubeCurve.h"
#include "dsp/TubeTables.h"

#include "dsp_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace dsptest;

namespace
{

// Checks the tube transfer tables and the drive stage that runs samples through them. The table
// test indexes each table directly at reference points, slope and smoothness. The TubeCurve test
// checks lookup on a tiny hand-made table. The DriveStage tests run single samples or noise blocks
// through `process` and compare the output with the per-sample chain: gain, preamp curve, power
// curve, compensation factor `k`, then an optional cabinet filter. Each helper builds a fresh
// stage, so no filter or curve state carries between cases.
struct Point
{
    double input;
    double output;
};

// Reference pairs for `ecc_vo`: entry index is (input + 4) * 1000, so input -4 is entry 0 and
// input 50 is entry 54000, the last of 54001.
const Point eccPoints[] = {
    { -4, 1.0877 }, { -3, 1.0877 }, { -2, 1.0860 }, { -1.75, 1.0802 }, { -1.5, 1.0580 }, { -1.25, 0.9958 }, { -1, 0.8773 }, { -0.75, 0.7074 }, { -0.5, 0.4972 }, { -0.25, 0.2561 }, { 0, 0 }, { 0.25, -0.2270 }, { 0.5, -0.3854 }, { 0.75, -0.4893 }, { 1, -0.5612 }, { 1.5, -0.6540 }, { 2, -0.7100 }, { 3, -0.7715 }, { 4, -0.8032 }, { 6, -0.8352 }, { 10, -0.8619 }, { 20, -0.8849 }, { 30, -0.8943 }, { 40, -0.8998 }, { 50, -0.9035 }
};
// Reference pairs for `el_vo` with offset 39: input -39 is entry 0 and input 62 is entry 101000,
// the last of 101001.
const Point elPoints[] = {
    { -39, 5.2643 }, { -30, 5.2569 }, { -20, 5.1906 }, { -15, 5.0450 }, { -10, 4.6186 }, { -7.5, 4.1597 }, { -5, 3.3818 }, { -4, 2.9384 }, { -3, 2.3954 }, { -2, 1.7345 }, { -1, 0.9387 }, { -0.5, 0.4870 }, { 0, 0 }, { 0.5, -0.5186 }, { 1, -1.0613 }, { 2, -2.1575 }, { 3, -3.1127 }, { 4, -3.7905 }, { 5, -4.2217 }, { 7.5, -4.7622 }, { 10, -5.0053 }, { 15, -5.2105 }, { 20, -5.2802 }, { 30, -5.3144 }, { 62, -5.3217 }
};

// A stage must be given its curves before `process` shapes anything; `StageWithCurvesOnlyScales`
// shows what happens without them.
DriveStage stageWithCurves()
{
    DriveStage stage;
    stage.setTubeCurves();
    return stage;
}

// Drives one sample through a new stage with the drive on and cabinet 0, so the result depends
// only on gain and curves, never on earlier calls.
float driveOne (float x, float gain)
{
    DriveStage stage = stageWithCurves();
    stage.process (&x, 1, driveParams (true, gain, 0));
    return x;
}

} // namespace

TEST (DspTubeTables, CurvesPassThroughTheirPointsFallingAndZeroAtZero)
{
    struct Curve
    {
        const float* values;
        int count;
        double offset;
        const Point* points;
        int pointCount;
    };
    // Each table has 1000 entries per input unit, and entry i stands for input i / 1000 - offset.
    const Curve curves[] = { { ecc_vo, 54001, 4.0, eccPoints, 25 }, { el_vo, 101001, 39.0, elPoints, 25 } };
    for (const Curve& c : curves)
    {
        // Input 0 falls on entry 4000 for `ecc_vo` and 39000 for `el_vo`.
        const int zero = static_cast<int> (c.offset * 1000);
        EXPECT_TRUE (sameBits (c.values[zero], 0.0f));
        // Non-increasing across the whole table; ASSERT stops at the first rise, so one bad entry
        // does not flood the log.
        for (int i = 1; i < c.count; ++i)
            ASSERT_LE (c.values[i], c.values[i - 1]) << "rises at entry " << i;
        for (int p = 0; p < c.pointCount; ++p)
        {
            // `lround` absorbs rounding in the double product, e.g. (-1.75 + 4) * 1000 = 2250.
            const int i = static_cast<int> (std::lround ((c.points[p].input + c.offset) * 1000));
            EXPECT_NEAR (c.values[i], c.points[p].output, 0.0005) << "input " << c.points[p].input;
        }
        // Central difference over the two neighbours of zero, 0.002 input apart; both curves must
        // have the same slope there.
        const double slope = (c.values[zero + 1] - c.values[zero - 1]) / 0.002;
        EXPECT_NEAR (slope, -1.007, 0.002);
        // Smooth: no kinks between neighbouring entries.
        double worstBend = 0;
        // The second difference between neighbours measures how sharply the slope changes from one
        // entry to the next.
        for (int i = 1; i + 1 < c.count; ++i)
            worstBend = std::max (worstBend, std::fabs ((double (c.values[i + 1]) - c.values[i]) - (double (c.values[i]) - c.values[i - 1])));
        EXPECT_LT (worstBend, 1e-5);
    }
}

TEST (DspTubeCurve, LookupInterpolatesAndClampsAtBothEnds)
{
    const float t[5] = { 4.0f, 3.0f, 1.0f, 0.0f, -2.0f };
    // Position v = (input + 0.002) * 1000. For example, input 0.0005 gives v = 2.5, halfway
    // between entries 2 and 3, so the result is 0.5.
    const TubeCurve curve { t, 0.002f, 5 }; // entry i stands for input 0.001 i - 0.002
    struct Case
    {
        float input;
        float expected;
    };
    // The interpolated case is written in float arithmetic, in the order lookup uses it, so that
    // the bitwise comparison holds. Infinities, NaN and 3e38 must clamp to an end entry, not index
    // out of range.
    const Case cases[] = {
        { -1.0f, 4.0f }, // far below: first entry
        { -0.0015f, 4.0f }, // v < 1: first entry, no interpolation
        { -0.001f, 3.0f }, // v = 1: entry 1
        { 0.0f, 1.0f }, // v = 2
        { 0.0005f, (0.0f - 1.0f) * (((0.0005f + 0.002f) * 1000.0f) - 2.0f) + 1.0f },
        { 0.002f, -2.0f }, // v = 4 = N - 1: last entry
        { 7.0f, -2.0f },
        { std::numeric_limits<float>::infinity(), -2.0f },
        { -std::numeric_limits<float>::infinity(), 4.0f },
        { std::numeric_limits<float>::quiet_NaN(), 4.0f },
        { 3.0e38f, -2.0f },
    };
    for (const Case& c : cases)
        EXPECT_TRUE (sameBits (curve.lookup (c.input), c.expected)) << c.input << " gave " << curve.lookup (c.input);
}

TEST (DspDriveStage, EdgeValuesWithoutCabinet)
{
    struct Case
    {
        float gain;
        float input;
        float expected;
    };
    // At gain 50 the inputs -0.1, -0.5 and -20 all give -0.0738, so the negative side is already
    // saturated at -0.1.
    const Case cases[] = {
        { 1, 0.25f, 0.2253f },
        { 1, -0.25f, -0.2621f },
        { 1, 1.0f, 0.5442f },
        { 1, -1.0f, -0.9266f },
        { 50, -0.1f, -0.0738f },
        { 50, -0.5f, -0.0738f },
        { 50, -20.0f, -0.0738f },
        { 50, 1.0f, 0.0544f },
        { 50, 0.01f, 0.0241f },
        { 50, -0.01f, -0.0328f },
    };
    for (const Case& c : cases)
        EXPECT_NEAR (driveOne (c.input, c.gain), c.expected, 0.0005) << "G " << c.gain << ", input " << c.input;

    // Zero in gives exactly zero out at every gain, including gains that are not whole numbers.
    for (float gain : { 1.0f, 1.7f, 10.0f, 33.3f, 50.0f })
        EXPECT_TRUE (sameBits (driveOne (0.0f, gain), 0.0f)) << gain;
}

TEST (DspDriveStage, SmallSignalGainAndSaturationLimits)
{
    for (float gain : { 1.0f, 10.0f, 50.0f })
    {
        // Small, but several table steps wide, so that the float table
        // positions do not dominate.
        const float x = 0.005f / gain;
        // The expected ratio is gain times `k`, times the product of the two curve slopes near
        // zero (about -1.007 squared, or 1.014). For gain 10 this is 10.14 / 3.7, about 2.74.
        const double expected = 1.014 * gain / (0.3 * gain + 0.7);
        EXPECT_NEAR (driveOne (x, gain) / x, expected, 0.01 * expected) << gain;
        // Same compensation factor the stage applies: 1 at gain 1 and 1 / 15.7 at gain 50.
        const double k = 1.0 / (gain * 0.3 + 0.7);
        for (float big : { -1000.0f, -5.0f, -1.0f, 1.0f, 5.0f, 1000.0f })
        {
            const float y = driveOne (big, gain);
            // The saturated output must stay inside the two limits scaled by `k`, however large
            // the input.
            EXPECT_GE (y, -1.160 * k) << gain << " " << big;
            EXPECT_LE (y, 0.856 * k) << gain << " " << big;
        }
    }
}

TEST (DspDriveStage, BlockIsGainCurvesCompensationThenCabinet)
{
    std::mt19937 rng (31);
    // The stage's cabinet parameter is 1-based, with 0 meaning no cabinet. The reference `hp` is
    // initialised with the 0-based index cab - 1.
    for (int cab = 0; cab <= 5; ++cab)
    {
        DriveStage stage = stageWithCurves();
        stage.updateCabinet (cab, 48000);
        hp reference;
        if (cab > 0)
            reference.init (48000, cab - 1);
        const float gain = 7.5f;
        // Computed in double and then cast, so the expected values use the same float factor and
        // can match bit for bit.
        const float k = static_cast<float> (1.0 / (static_cast<double> (gain) * 0.3 + 0.7));
        // Three blocks of 257 samples, so the cabinet filter state must carry correctly from one
        // `process` call to the next.
        for (int block = 0; block < 3; ++block)
        {
            std::vector<float> x = noise (rng, 257, 1.0f);
            std::vector<float> expected = x;
            for (float& v : expected)
                v = stage.powerCurve.lookup (stage.preampCurve.lookup (v * gain)) * k;
            if (cab > 0)
                reference.cabinet.SosApply (expected.data(), 257);
            stage.process (x.data(), 257, driveParams (true, gain, cab));
            ASSERT_EQ (firstDifference (x.data(), expected.data(), 257), -1) << "cab " << cab;
        }
    }
}

TEST (DspDriveStage, OffLeavesSignalAndCabinetStateAlone)
{
    DriveStage stage = stageWithCurves();
    stage.updateCabinet (3, 44100);
    std::mt19937 rng (37);
    std::vector<float> x = noise (rng, 512, 0.5f);
    stage.process (x.data(), 512, driveParams (true, 4.0f, 3));
    // Snapshot of the whole cabinet filter, taken after real signal so that its state is non-zero.
    const hp before = stage.cabinetFilter;

    std::vector<float> y = noise (rng, 512, 0.5f);
    const std::vector<float> original = y;
    stage.process (y.data(), 512, driveParams (false, 4.0f, 3));
    EXPECT_EQ (firstDifference (y.data(), original.data(), 512), -1);
    // 100 floats of state: 4 for each of the 25 cabinet sections.
    EXPECT_EQ (firstDifference (stage.cabinetFilter.cabinet.state, before.cabinet.state, 100), -1);

    // drivecab 0 with the drive on: curves act, the cabinet keeps its state.
    stage.process (y.data(), 512, driveParams (true, 4.0f, 0));
    // With cabinet 0 the filter is skipped entirely, so its state stays as it was when the drive
    // was off.
    EXPECT_EQ (firstDifference (stage.cabinetFilter.cabinet.state, before.cabinet.state, 100), -1);
    EXPECT_NE (firstDifference (y.data(), original.data(), 512), -1);
}

TEST (DspDriveStage, UpdateCabinetSelectsAndClearsOnlyForCabinets)
{
    DriveStage stage = stageWithCurves();
    stage.updateCabinet (0, 44100);
    // Cabinet 0 selects nothing, so a new stage keeps its null coefficient pointer.
    EXPECT_EQ (stage.cabinetFilter.cabinet.coefficients, nullptr);

    stage.updateCabinet (2, 44100);
    // Cabinet 2 is the second block of 150 coefficients (25 sections × 6).
    EXPECT_EQ (stage.cabinetFilter.cabinet.coefficients, hpsos_44100 + 150);
    std::mt19937 rng (41);
    std::vector<float> x = noise (rng, 128, 0.5f);
    stage.process (x.data(), 128, driveParams (true, 2.0f, 2));
    const hp before = stage.cabinetFilter;

    // Cabinet 0 ignores even a new rate: the tables, the selection and the filter state all stay
    // as they were.
    stage.updateCabinet (0, 88200); // nothing
    EXPECT_EQ (stage.cabinetFilter.cabinet.coefficients, hpsos_44100 + 150);
    EXPECT_EQ (firstDifference (stage.cabinetFilter.cabinet.state, before.cabinet.state, 100), -1);

    stage.updateCabinet (5, 88200);
    // Cabinet 5 at 88200 maps to index 4, offset 4 × 150 = 600, and the state is cleared.
    EXPECT_EQ (stage.cabinetFilter.cabinet.coefficients, hpsos_88200 + 600);
    EXPECT_EQ (stage.cabinetFilter.cabinetIndex, 4);
    for (float v : stage.cabinetFilter.cabinet.state)
        EXPECT_EQ (v, 0.0f);
}

TEST (DspDriveStage, SilenceStaysSilentAndLoudInputStaysFinite)
{
    DriveStage stage = stageWithCurves();
    stage.updateCabinet (1, 192000);
    std::vector<float> x (4096, 0.0f);
    stage.process (x.data(), 4096, driveParams (true, 50.0f, 1));
    // All-zero input at the highest gain must leave exact zeros, not tiny residues from the
    // filter.
    EXPECT_TRUE (std::all_of (x.begin(), x.end(), [] (float v) { return v == 0.0f; }));

    std::mt19937 rng (43);
    for (int block = 0; block < 20; ++block)
    {
        std::vector<float> y = noise (rng, 4096, 100.0f);
        stage.process (y.data(), 4096, driveParams (true, 50.0f, 1));
        // Noise of amplitude 100 at gain 50 saturates the curves, and the cabinet output must stay
        // finite and below 1 over 20 blocks.
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v) && std::fabs (v) < 1.0f; }));
    }
}

TEST (DspDriveStage, StageWithoutCurvesOnlyScales)
{
    DriveStage stage; // never given curves
    float x[2] = { 0.5f, -0.25f };
    // With gain 1 the compensation factor `k` is 1, so without curves the samples must come back
    // unchanged.
    stage.process (x, 2, driveParams (true, 1.0f, 0));
    EXPECT_EQ (x[0], 0.5f);
    EXPECT_EQ (x[1], -0.25f);
}
