#pragma once

// What the files that render the voices share: the per-sample steps of a
// voice, the lane templates and the lane kernels' entry points. The plain
// per-voice loop and the choice of kernel are in VoiceRender.cpp; each kernel,
// the same lane templates for one instruction set, has a file of its own.

#include "engine/VoiceEngine.h"

#include <cstdint>
#include <cstring>
#include <utility>

// Vectors pass between functions here only where those are inlined into one
// kernel, so GCC's note that passing them would depend on the instruction set
// does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace voicelanes
{

// The parameters arrive once per block and do not change inside it, so the
// rates that the envelopes would recompute at every step are computed here once:
// the same float divisions, widened the same way, give the same values.
struct BlockConstants
{
    double attackRate = 0.0;
    double decayRate = 0.0;
    double sustainLevel = 0.0;
    double releaseRate = 0.0;
    bool releaseMayFall = false; // pedal up and release below its maximum
    bool damperOnEveryKey = false; // any set kind but 0
    double tineAttackRate = 0.0;
    double tineDecayRate = 0.0;
    double tineReleaseRate = 0.0;
    double tineHoldLevel = 0.0;
    double tineMix = 0.0;
};

// Up to W voices of a bank that render side by side, one in each lane (see
// Lanes below).
template <int W>
struct VoiceGroup
{
    voiceDataType* bank[W] = {}; // nullptr: not in a lane
    double advance[W] = {};
    int64_t length[W] = {};
    bool live[W] = {};
};

// The lane kernels, one per instruction set; each is the same source. The
// instruction set is an attribute of each function, never a file's compiler
// flag, and a kernel is only called on a processor that runs its set.
void renderGroupBaseline (VoiceGroup<4>& g, float (*contributions)[4], int n);
void renderTineGroupBaseline (VoiceGroup<4>& g, float (*contributions)[4], int n, const BlockConstants& c);

#if TOLVEK_X86
TOLVEK_TARGET_AVX2 void renderGroupAvx2 (VoiceGroup<4>& g, float (*contributions)[4], int n);
TOLVEK_TARGET_AVX2 void renderTineGroupAvx2 (VoiceGroup<4>& g, float (*contributions)[4], int n,
                                             const BlockConstants& c);
TOLVEK_TARGET_AVX512 void renderGroupAvx512 (VoiceGroup<8>& g, float (*contributions)[8], int n);
TOLVEK_TARGET_AVX512 void renderTineGroupAvx512 (VoiceGroup<8>& g, float (*contributions)[8], int n, const BlockConstants& c);

// Adds a full group of eight lanes' contributions into the sums, as addLanes<8> does.
TOLVEK_TARGET_AVX512 void addEightLanes (float* sums, const float (*contributions)[8], int n);
#endif

// Every file that includes this has its own copy of what follows (hence the
// unnamed namespace in a header). A helper inlined into a kernel takes that
// kernel's instruction set; a copy made out of line belongs to its file alone,
// so no caller elsewhere can end up in code built for another instruction set.
namespace
{

inline void stepTineEnvelope (voiceDataType& v, const BlockConstants& c)
{
    switch (v.stage)
    {
        case attackStage:
            v.level += c.tineAttackRate;
            if (v.level >= 1.0)
            {
                v.level = 1.0;
                v.stage = decayStage;
            }
            break;

        case decayStage:
            v.level -= c.tineDecayRate;
            if (v.level <= c.tineHoldLevel)
                v.level = c.tineHoldLevel;
            break;

        default:
            v.level -= c.tineReleaseRate;
            if (v.level <= 0.0)
            {
                v.level = 0.0;
                v.active = false;
            }
            break;
    }
}

inline double interpolate (const short* start, int64_t i, int next, double frac)
{
    return (double) start[i] + (double) (next - start[i]) * frac;
}

// Brings a read position that has passed the zone's end back into the loop, one
// loopGain per loop length stepped back. Stepping back by a multiple of the loop
// length at once is exact (integers below 2^52 taken from a double of the same
// scale), so it equals stepping back one loop at a time.
inline void wrapIntoLoop (voiceDataType& v, int64_t length)
{
    if (! (v.position < 4.0e15))
    {
        // Only a non-finite advance gets here: there is no way back into the loop.
        v.active = false;
        return;
    }

    const uint64_t loopLength = v.loopLength;
    const uint64_t i = (uint64_t) v.position;
    const uint64_t passes = (i - (uint64_t) length) / loopLength + 1;
    v.position -= (double) (passes * loopLength);

    if (v.loopGain != 1.0)
    {
        for (uint64_t k = 0; k < passes; ++k)
        {
            v.gain *= v.loopGain;
            if (v.gain == 0.0)
                break; // stays zero; the floor ends the voice below
        }
    }
}

// One sample of a main voice after its envelope step.
inline void playMainSample (voiceDataType& v, float& sum, double advance, const short* start, int64_t length)
{
    if (v.looped)
    {
        if (v.position >= (double) length)
        {
            wrapIntoLoop (v, length);
            if (! v.active)
                return;
        }

        const int64_t i = (int64_t) v.position;
        const double frac = v.position - (double) i;
        // After the last sample comes the loop's first.
        const int next = (i == length - 1) ? start[length - (int64_t) v.loopLength] : start[i + 1];
        const double s = interpolate (start, i, next, frac);
        sum += (float) (s * v.gain * v.level);
    }
    else
    {
        // The next sample would be the zone's last or past it: the zone has run out.
        if (v.position >= (double) (length - 2))
        {
            v.active = false;
            v.position += advance;
            return;
        }

        const int64_t i = (int64_t) v.position;
        const double frac = v.position - (double) i;
        const double s = interpolate (start, i, start[i + 1], frac);
        sum += (float) (s * v.gain * v.level);
    }

    if (v.gain < config::gainFloor)
        v.active = false;

    v.position += advance;
}

// One sample of a tine voice after its envelope step: straight through, no loop, no floor.
inline void playTineSample (voiceDataType& v, float& sum, double advance, double tineMix, const short* start,
                            int64_t length)
{
    if (v.position >= (double) (length - 2))
    {
        v.active = false;
        v.position += advance;
        return;
    }

    const int64_t i = (int64_t) v.position;
    const double frac = v.position - (double) i;
    const double s = interpolate (start, i, start[i + 1], frac);
    sum += (float) (tineMix * (s * v.gain * v.level));
    v.position += advance;
}

// Voices in groups of W (four, or eight with AVX-512), side by side in the
// lanes of short vectors. A voice's position is a chain of dependent
// additions, one per sample, so one voice at a time waits on that chain; W
// chains in the lanes of one vector add overlap. Each lane does exactly the
// double-precision operations of the single-voice loop, and the group's float
// contributions are then added into the block sum lane by lane, in bank order:
// every sample's sum receives the same additions in the same order as voice by
// voice, whatever the group size.
//
// A voice that is silent for part of the chunk contributes +0 there. The sum
// starts at +0 and an addition gives -0 only from two -0 operands, so the sum
// is never -0, and adding +0 (or -0) to it changes no bit.
template <int W>
struct Lanes
{
    typedef double Doubles __attribute__ ((vector_size (8 * W)));
    typedef long long Masks __attribute__ ((vector_size (8 * W)));
    typedef int Ints __attribute__ ((vector_size (4 * W)));
    typedef unsigned Uints __attribute__ ((vector_size (4 * W)));
    typedef float Floats __attribute__ ((vector_size (4 * W)));
};

// What silent lanes read: two zero samples.
const short silentPair[2] = { 0, 0 };

// A vector of W lanes, lane l holding value(l), built in registers.
template <typename Vector, typename Value, size_t... L>
__attribute__ ((always_inline)) inline Vector laneVector (Value value, std::index_sequence<L...>)
{
    return Vector { value ((int) L)... };
}

// What an empty lane plays: a voice at rest on two zero samples, with an
// advance of 0 and a limit of 1 that it never reaches.
const voiceDataType silentVoice = [] {
    voiceDataType v;
    v.start = silentPair;
    v.last = silentPair + 1;
    v.gain = 0.0;
    v.level = 0.0;
    return v;
}();

// The read state of a group's lanes while it renders; it goes back to the
// voices at the end.
template <int W>
struct LaneVoices
{
    using Doubles = typename Lanes<W>::Doubles;
    using Ints = typename Lanes<W>::Ints;

    Doubles position, advance, gain, level, limit;
    const short* start[W];

    // Every lane at once, from its voice (silentVoice for an empty lane). Each
    // vector is put together in registers: lanes written one by one to memory
    // and read back as a vector would wait for the stores to drain.
    __attribute__ ((always_inline)) void load (const voiceDataType* const* voice, const double* laneAdvance,
                                               const double* laneLimit)
    {
        constexpr auto lanes = std::make_index_sequence<W>();
        position = laneVector<Doubles> ([&] (int l) { return voice[l]->position; },
                                        lanes);
        advance = laneVector<Doubles> ([&] (int l) { return laneAdvance[l]; },
                                       lanes);
        gain = laneVector<Doubles> ([&] (int l) { return voice[l]->gain; },
                                    lanes);
        level = laneVector<Doubles> ([&] (int l) { return voice[l]->level; },
                                     lanes);
        limit = laneVector<Doubles> ([&] (int l) { return laneLimit[l]; },
                                     lanes);
        for (int l = 0; l < W; ++l)
            start[l] = voice[l]->start;
    }

    // A silent lane reads zeros and never moves.
    __attribute__ ((always_inline)) void silence (int l)
    {
        position[l] = 0.0;
        advance[l] = 0.0;
        gain[l] = 0.0;
        level[l] = 0.0;
        limit[l] = 1.0;
        start[l] = silentPair;
    }

    // The samples from now on, at most `remaining`, that every lane reads well
    // inside its zone: the positions stay below the limits with a margin of
    // 1e-3 sample, far above what the roundings of 256 additions can move them
    // (2^-22 each below 2^31). Silent lanes divide by an advance of 0 and give
    // +inf; a room below 0 or NaN gives none.
    __attribute__ ((always_inline)) int plainSteps (int remaining) const
    {
        // Mostly every lane stays inside for the rest of the chunk: one
        // product tells, with the same margin, and spares the divisions.
        const typename Lanes<W>::Masks inside = position + (double) remaining * advance < limit - 1.0e-3;
        long long all = -1;
        for (int l = 0; l < W; ++l)
            all &= inside[l];
        if (all != 0)
            return remaining;

        const Doubles room = (limit - position - 1.0e-3) / advance;
        double fewest = (double) remaining;
        for (int l = 0; l < W; ++l)
            fewest = room[l] < fewest ? room[l] : fewest;
        return fewest > 0.0 ? (int) fewest : 0;
    }

    // Every lane's sample interpolated at its position, as interpolate() does.
    // (Written through a reference: a vector return would change with the
    // instruction set.)
    __attribute__ ((always_inline)) void interpolated (Doubles& s) const
    {
        const Ints i = __builtin_convertvector(position, Ints);
        const Doubles frac = position - __builtin_convertvector(i, Doubles);
        // Both neighbours in one load, little end first, then sign-extended.
        typename Lanes<W>::Uints pairs;
        for (int l = 0; l < W; ++l)
        {
            uint32_t pair;
            std::memcpy (&pair, start[l] + i[l], sizeof (uint32_t));
            pairs[l] = pair;
        }
        const Ints here = (Ints) (pairs << 16) >> 16;
        const Ints next = (Ints) pairs >> 16;
        s = __builtin_convertvector(here, Doubles) + __builtin_convertvector(next - here, Doubles) * frac;
    }
};

// From sample t on, the samples of a group in which every lane reads inside
// its zone; returns where they end (at most n).
template <int W>
__attribute__ ((always_inline)) inline int plainMainRun (LaneVoices<W>& lanes, float (*contributions)[W], int t, int n)
{
    const int end = t + lanes.plainSteps (n - t);
    for (; t < end; ++t)
    {
        typename Lanes<W>::Doubles s;
        lanes.interpolated (s);
        const auto f = __builtin_convertvector(s * lanes.gain * lanes.level, typename Lanes<W>::Floats);
        std::memcpy (contributions[t], &f, sizeof f);
        lanes.position += lanes.advance;
    }
    return end;
}

// The same for tine voices, each lane's envelope stepped first: both stages'
// updates are computed and each lane keeps its own stage's, the same
// operations as the branch of stepTineEnvelope.
template <bool silent, int W>
__attribute__ ((always_inline)) inline int plainTineRun (LaneVoices<W>& lanes, typename Lanes<W>::Masks& attacking,
                                                         float (*contributions)[W], int t, int n,
                                                         const BlockConstants& c)
{
    using Doubles = typename Lanes<W>::Doubles;
    using Masks = typename Lanes<W>::Masks;
    const int end = t + lanes.plainSteps (n - t);
    const Doubles one = Doubles {} + 1.0;
    const Doubles hold = Doubles {} + c.tineHoldLevel;
    for (; t < end; ++t)
    {
        const Doubles rising = lanes.level + c.tineAttackRate;
        const Doubles falling = lanes.level - c.tineDecayRate;
        const Masks top = rising >= 1.0;
        const Doubles attackLevel = top ? one : rising;
        const Doubles decayLevel = falling <= c.tineHoldLevel ? hold : falling;
        lanes.level = attacking ? attackLevel : decayLevel;
        attacking = attacking & ~top;

        if constexpr (! silent)
        {
            Doubles s;
            lanes.interpolated (s);
            const auto f = __builtin_convertvector(c.tineMix * (s * lanes.gain * lanes.level),
                                                   typename Lanes<W>::Floats);
            std::memcpy (contributions[t], &f, sizeof f);
        }
        lanes.position += lanes.advance;
    }
    return end;
}

// The lanes of a group from its voices. A main voice reads up to its last
// sample when it loops (then the loop's first follows), else up to the one
// before; a tine voice never loops.
template <bool tineLayer, int W>
__attribute__ ((always_inline)) inline void loadLanes (LaneVoices<W>& lanes, const VoiceGroup<W>& g)
{
    const voiceDataType* voice[W];
    double advance[W], limit[W];
    for (int l = 0; l < W; ++l)
    {
        const bool looped = ! tineLayer && g.live[l] && g.bank[l]->looped;
        voice[l] = g.live[l] ? g.bank[l] : &silentVoice;
        advance[l] = g.live[l] ? g.advance[l] : 0.0;
        limit[l] = g.live[l] ? (double) (looped ? g.length[l] - 1 : g.length[l] - 2) : 1.0;
    }
    lanes.load (voice, advance, limit);
}

// Renders the lanes of `g` into contributions[t][lane]. A lane that ends stops
// contributing and keeps the state the single-voice loop leaves.
template <int W>
__attribute__ ((always_inline)) inline void renderGroupLanes (VoiceGroup<W>& g, float (*contributions)[W], int n)
{
    LaneVoices<W> lanes;
    loadLanes<false> (lanes, g);

    int t = 0;
    while (t < n)
    {
        t = plainMainRun (lanes, contributions, t, n);
        if (t == n)
            break;

        // A lane reaches its loop's end or its zone's: that sample goes the
        // single-voice way in every lane.
        for (int l = 0; l < W; ++l)
        {
            float sum = 0.0f;
            if (g.live[l])
            {
                voiceDataType& v = *g.bank[l];
                v.position = lanes.position[l];
                v.gain = lanes.gain[l];
                if (lanes.position[l] < lanes.limit[l])
                {
                    const int64_t i = (int64_t) v.position;
                    const double frac = v.position - (double) i;
                    const double s = interpolate (v.start, i, v.start[i + 1], frac);
                    sum += (float) (s * v.gain * v.level);
                    v.position += g.advance[l];
                }
                else
                {
                    playMainSample (v, sum, g.advance[l], v.start, g.length[l]);
                }
                if (v.active)
                {
                    lanes.position[l] = v.position;
                    lanes.gain[l] = v.gain;
                }
                else
                {
                    g.live[l] = false;
                    lanes.silence (l);
                }
            }
            contributions[t][l] = sum;
        }
        ++t;
    }

    for (int l = 0; l < W; ++l)
        if (g.live[l])
        {
            g.bank[l]->position = lanes.position[l];
            g.bank[l]->gain = lanes.gain[l];
        }
}

// One sample of a tine voice when the tine mix is zero: only its position moves.
inline void skipTineSample (voiceDataType& v, double advance, int64_t length)
{
    if (v.position >= (double) (length - 2))
        v.active = false;
    v.position += advance;
}

// Tine voices as the main ones, their envelopes stepped in the lanes: both
// stages' updates are computed and each lane keeps its own stage's, the same
// operations as the branch.
template <bool silent, int W>
__attribute__ ((always_inline)) inline void renderTineLanes (VoiceGroup<W>& g, float (*contributions)[W], int n,
                                                             const BlockConstants& c)
{
    using Masks = typename Lanes<W>::Masks;

    LaneVoices<W> lanes;
    loadLanes<true> (lanes, g);
    Masks attacking = laneVector<Masks> (
        [&] (int l) { return g.live[l] && g.bank[l]->stage == attackStage ? -1LL : 0LL; },
        std::make_index_sequence<W>());

    const double mix = c.tineMix;

    int t = 0;
    while (t < n)
    {
        // The envelope step comes before the read, and moves no position.
        t = plainTineRun<silent> (lanes, attacking, contributions, t, n, c);
        if (t == n)
            break;

        for (int l = 0; l < W; ++l)
        {
            float sum = 0.0f;
            if (g.live[l])
            {
                voiceDataType& v = *g.bank[l];
                v.position = lanes.position[l];
                v.level = lanes.level[l];
                v.stage = attacking[l] ? attackStage : decayStage;
                stepTineEnvelope (v, c);
                if constexpr (silent)
                    skipTineSample (v, g.advance[l], g.length[l]);
                else
                    playTineSample (v, sum, g.advance[l], mix, v.start, g.length[l]);
                if (v.active)
                {
                    lanes.position[l] = v.position;
                    lanes.level[l] = v.level;
                    attacking[l] = v.stage == attackStage ? -1 : 0;
                }
                else
                {
                    g.live[l] = false;
                    lanes.silence (l);
                    attacking[l] = 0;
                }
            }
            if constexpr (! silent)
                contributions[t][l] = sum;
        }
        ++t;
    }

    for (int l = 0; l < W; ++l)
        if (g.live[l])
        {
            g.bank[l]->position = lanes.position[l];
            g.bank[l]->level = lanes.level[l];
            g.bank[l]->stage = attacking[l] ? attackStage : decayStage;
        }
}

template <int W>
__attribute__ ((always_inline)) inline void renderTineGroupLanes (VoiceGroup<W>& g, float (*contributions)[W], int n,
                                                                  const BlockConstants& c)
{
    if (c.tineMix == 0.0)
        renderTineLanes<true> (g, contributions, n, c);
    else
        renderTineLanes<false> (g, contributions, n, c);
}

// Adds the first `count` lanes' contributions into the sums, in bank order.
template <int count, int W>
inline void addLanes (float* sums, const float (*contributions)[W], int n)
{
    for (int t = 0; t < n; ++t)
    {
        float sum = sums[t];
        for (int l = 0; l < count; ++l)
            sum = sum + contributions[t][l];
        sums[t] = sum;
    }
}

} // namespace
} // namespace voicelanes
