#include "engine/VoiceEngine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if TOLVEK_X86
#include <immintrin.h>
#endif

// Vectors pass between functions here only where those are inlined into one
// kernel, so GCC's note that passing them would depend on the instruction set
// does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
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

BlockConstants makeBlockConstants (const VoiceParams& p, float inv, bool sustainPedal, short setKind)
{
    BlockConstants c;
    c.attackRate = (double) (inv / p.attack);
    c.decayRate = (double) (inv / p.decay);
    c.sustainLevel = (double) p.sustain;
    c.releaseRate = (double) (inv / p.release);
    c.releaseMayFall = ! sustainPedal && p.release < 5.0f;
    c.damperOnEveryKey = isDampedOnEveryKey (setKind);
    c.tineAttackRate = (double) (inv / config::tineAttackSeconds);
    c.tineDecayRate = (double) (inv / config::tineDecaySeconds);
    c.tineReleaseRate = (double) (inv / config::tineReleaseSeconds);
    c.tineHoldLevel = (double) config::tineHoldLevel;
    c.tineMix = (double) p.tinemix;
    return c;
}

inline void stepEnvelope (voiceDataType& v, const BlockConstants& c)
{
    switch (v.stage)
    {
        case attackStage:
            v.level += c.attackRate;
            if (v.level >= 1.0)
            {
                v.level = 1.0;
                v.stage = decayStage;
            }
            break;

        case decayStage:
            v.level -= c.decayRate;
            if (v.level <= c.sustainLevel)
                v.level = c.sustainLevel;
            break;

        default:
            // The highest keys of a set of kind 0 have no damper.
            if (c.releaseMayFall && (c.damperOnEveryKey || v.note <= config::highestDampedKey))
                v.level -= c.releaseRate;
            if (v.level <= 0.0)
            {
                v.level = 0.0;
                v.active = false;
            }
            break;
    }
}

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

// True when an envelope step would leave the voice exactly as it is: holding at
// the sustain level, or released but kept from falling (pedal, damper rule,
// release at its maximum). Such a voice can skip the steps for the whole block,
// because nothing that decides them changes inside a block.
inline bool mainEnvelopeIsSteady (const voiceDataType& v, const BlockConstants& c)
{
    if (v.stage == decayStage)
        return v.level == c.sustainLevel && c.decayRate >= 0.0;
    if (v.stage == releaseStage)
        return v.level > 0.0 && ! (c.releaseMayFall && (c.damperOnEveryKey || v.note <= config::highestDampedKey));
    return false;
}

inline bool tineEnvelopeIsSteady (const voiceDataType& v, const BlockConstants& c)
{
    return v.stage == decayStage && v.level == c.tineHoldLevel && c.tineDecayRate >= 0.0;
}

// A voice renders its whole run before the next voice starts. Voices do not
// interact inside a block, and every sample's sum still receives the voices in
// bank order, so this adds exactly as the sample-by-sample order does. The voice
// works on a local copy so that its state stays in registers.
template <bool stepEnvelopes, bool unitLevel>
void renderMainRun (voiceDataType& voice, float* sums, int n, const BlockConstants& c, double advance)
{
    voiceDataType v = voice;
    const short* start = v.start;
    const int64_t length = v.last - v.start + 1;
    // Below this read position neither the zone's end nor its last sample is near:
    // no wrap, no end, gain unchanged.
    const double plainLimit = (double) (v.looped ? length - 1 : length - 2);

    int t = 0;
    if (v.gain < config::gainFloor)
    {
        // Ends after its first sample; the general path takes care of it.
        if constexpr (stepEnvelopes)
            stepEnvelope (v, c);
        if (v.active)
            playMainSample (v, sums[0], advance, start, length);
        t = v.active ? 1 : n;
    }

    for (; t < n; ++t)
    {
        if constexpr (stepEnvelopes)
        {
            stepEnvelope (v, c);
            if (! v.active)
                break;
        }

        if (v.position < plainLimit)
        {
            const int64_t i = (int64_t) v.position;
            const double frac = v.position - (double) i;
            const double s = interpolate (start, i, start[i + 1], frac);
            if constexpr (unitLevel)
                sums[t] += (float) (s * v.gain); // times a level of exactly 1
            else
                sums[t] += (float) (s * v.gain * v.level);
            v.position += advance;
            continue;
        }

        playMainSample (v, sums[t], advance, start, length);
        if (! v.active)
            break;
    }
    voice = v;
}

// With a tine mix of zero, a tine voice adds 0 times a finite value (the
// sample, gain and level are all bounded), a signed zero, which leaves the sum
// as it is (see the voice groups below): only its position and envelope move on.
template <bool stepEnvelopes, bool silent>
void renderTineRun (voiceDataType& voice, float* sums, int n, const BlockConstants& c, double advance)
{
    voiceDataType v = voice;
    const short* start = v.start;
    const int64_t length = v.last - v.start + 1;
    for (int t = 0; t < n; ++t)
    {
        if constexpr (stepEnvelopes)
        {
            stepTineEnvelope (v, c);
            if (! v.active)
                break;
        }
        if constexpr (silent)
        {
            if (v.position >= (double) (length - 2))
                v.active = false;
            v.position += advance;
        }
        else
        {
            playTineSample (v, sums[t], advance, c.tineMix, start, length);
        }
        if (! v.active)
            break;
    }
    voice = v;
}

void renderMainVoice (voiceDataType& voice, float* sums, int n, const BlockConstants& c, double advance)
{
    if (! mainEnvelopeIsSteady (voice, c))
        renderMainRun<true, false> (voice, sums, n, c, advance);
    else if (voice.level == 1.0)
        renderMainRun<false, true> (voice, sums, n, c, advance);
    else
        renderMainRun<false, false> (voice, sums, n, c, advance);
}

void renderTineVoice (voiceDataType& voice, float* sums, int n, const BlockConstants& c, double advance)
{
    const bool silent = c.tineMix == 0.0;
    if (tineEnvelopeIsSteady (voice, c))
    {
        if (silent)
            renderTineRun<false, true> (voice, sums, n, c, advance);
        else
            renderTineRun<false, false> (voice, sums, n, c, advance);
    }
    else if (silent)
        renderTineRun<true, true> (voice, sums, n, c, advance);
    else
        renderTineRun<true, false> (voice, sums, n, c, advance);
}

// Samples rendered per pass over the voices; bounds the scratch arrays.
constexpr int renderChunk = 256;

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

// What every lane needs of its voice: a finite forward advance and a read
// position in range, so that positions stay finite and truncation to 32 bits
// equals truncation to 64.
inline bool readsInLane (const voiceDataType& v, double advance)
{
    return advance > 0.0 && advance < 65536.0 && v.position >= 0.0 && v.position < 2147483647.0
        && v.last - v.start < 0x7fffffff;
}

// A main voice can go into a lane when its envelope holds for the whole chunk,
// its gain is at or above the floor (the floor test then only matters after a
// loop pass) and it reads in a lane.
inline bool fitsLane (const voiceDataType& v, const BlockConstants& c, double advance)
{
    return mainEnvelopeIsSteady (v, c) && v.gain >= config::gainFloor && readsInLane (v, advance);
}

// Tine voices in their attack and decay: there an envelope step never ends a
// voice, so the lanes step it with selects (see renderTineLanes). Voices in
// their release take the single-voice loop.
inline bool tineFitsLane (const voiceDataType& v, double advance)
{
    return (v.stage == attackStage || v.stage == decayStage) && readsInLane (v, advance);
}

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

template <int W>
struct VoiceGroup
{
    voiceDataType* bank[W] = {}; // nullptr: not in a lane
    double advance[W] = {};
    int64_t length[W] = {};
    bool live[W] = {};
};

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

#if TOLVEK_X86
// GCC 12 takes the AVX-512 intrinsics' own undefined pass-through operands
// for uninitialised values.
#pragma GCC diagnostic push
#if ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Eight lanes with AVX-512: the same operations lane by lane, written out so
// that each sample's sixteen neighbours come in one gather. The generic
// vector code reads them one lane at a time. Out of line because its
// instruction set differs from its caller's template.
struct LaneRegisters
{
    __m512d position, advance, gain, level, limit;
    __m512i startBytes;

    TOLVEK_TARGET_AVX512 __attribute__ ((always_inline)) explicit LaneRegisters (const LaneVoices<8>& lanes)
    {
        position = _mm512_loadu_pd (&lanes.position);
        advance = _mm512_loadu_pd (&lanes.advance);
        gain = _mm512_loadu_pd (&lanes.gain);
        level = _mm512_loadu_pd (&lanes.level);
        limit = _mm512_loadu_pd (&lanes.limit);
        // Put together in registers, as LaneVoices::load does.
        const auto at = [&] (int l) { return (long long) (intptr_t) lanes.start[l]; };
        startBytes = _mm512_set_epi64 (at (7), at (6), at (5), at (4), at (3), at (2), at (1), at (0));
    }

    // LaneVoices::plainSteps, its common case tested with a mask register.
    TOLVEK_TARGET_AVX512 __attribute__ ((always_inline)) int plainSteps (const LaneVoices<8>& lanes, int remaining) const
    {
        const __m512d reach = _mm512_add_pd (position, _mm512_mul_pd (_mm512_set1_pd ((double) remaining), advance));
        const __m512d margin = _mm512_sub_pd (limit, _mm512_set1_pd (1.0e-3));
        if (_mm512_cmp_pd_mask (reach, margin, _CMP_LT_OQ) == 0xff)
            return remaining;
        return lanes.plainSteps (remaining);
    }

    TOLVEK_TARGET_AVX512 __attribute__ ((always_inline)) __m512d interpolated() const
    {
        const __m256i i = _mm512_cvttpd_epi32 (position);
        const __m512d frac = _mm512_sub_pd (position, _mm512_cvtepi32_pd (i));
        const __m512i addresses = _mm512_add_epi64 (startBytes, _mm512_slli_epi64 (_mm512_cvtepi32_epi64 (i), 1));
        const __m256i pairs = _mm512_i64gather_epi32 (addresses, nullptr, 1);
        const __m256i here = _mm256_srai_epi32 (_mm256_slli_epi32 (pairs, 16), 16);
        const __m256i next = _mm256_srai_epi32 (pairs, 16);
        return _mm512_add_pd (_mm512_cvtepi32_pd (here),
                              _mm512_mul_pd (_mm512_cvtepi32_pd (_mm256_sub_epi32 (next, here)), frac));
    }
};

TOLVEK_TARGET_AVX512 __attribute__ ((noinline)) int plainMainRun (LaneVoices<8>& lanes, float (*contributions)[8], int t,
                                                                  int n)
{
    LaneRegisters r (lanes);
    const int end = t + r.plainSteps (lanes, n - t);
    for (; t < end; ++t)
    {
        const __m512d s = r.interpolated();
        _mm256_storeu_ps (contributions[t], _mm512_cvtpd_ps (_mm512_mul_pd (_mm512_mul_pd (s, r.gain), r.level)));
        r.position = _mm512_add_pd (r.position, r.advance);
    }
    _mm512_storeu_pd (&lanes.position, r.position);
    return end;
}

template <bool silent>
TOLVEK_TARGET_AVX512 __attribute__ ((noinline)) int plainTineRun (LaneVoices<8>& lanes, Lanes<8>::Masks& attacking,
                                                                  float (*contributions)[8], int t, int n,
                                                                  const BlockConstants& c)
{
    LaneRegisters r (lanes);
    const int end = t + r.plainSteps (lanes, n - t);
    const __m512d one = _mm512_set1_pd (1.0);
    const __m512d hold = _mm512_set1_pd (c.tineHoldLevel);
    const __m512d attackRate = _mm512_set1_pd (c.tineAttackRate);
    const __m512d decayRate = _mm512_set1_pd (c.tineDecayRate);
    const __m512d mix = _mm512_set1_pd (c.tineMix);
    __mmask8 rising = _mm512_movepi64_mask (_mm512_loadu_si512 (&attacking));
    for (; t < end; ++t)
    {
        const __m512d up = _mm512_add_pd (r.level, attackRate);
        const __m512d down = _mm512_sub_pd (r.level, decayRate);
        const __mmask8 top = _mm512_cmp_pd_mask (up, one, _CMP_GE_OQ);
        const __m512d attackLevel = _mm512_mask_blend_pd (top, up, one);
        const __m512d decayLevel = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (down, hold, _CMP_LE_OQ), down, hold);
        r.level = _mm512_mask_blend_pd (rising, decayLevel, attackLevel);
        rising = (__mmask8) (rising & ~top);

        if constexpr (! silent)
        {
            const __m512d s = r.interpolated();
            _mm256_storeu_ps (contributions[t],
                              _mm512_cvtpd_ps (_mm512_mul_pd (mix, _mm512_mul_pd (_mm512_mul_pd (s, r.gain), r.level))));
        }
        r.position = _mm512_add_pd (r.position, r.advance);
    }
    _mm512_storeu_pd (&lanes.position, r.position);
    _mm512_storeu_pd (&lanes.level, r.level);
    _mm512_storeu_si512 (&attacking, _mm512_movm_epi64 (rising));
    return end;
}
#pragma GCC diagnostic pop
#endif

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

// The lane kernels, one per instruction set; each is the same source.
void renderGroupBaseline (VoiceGroup<4>& g, float (*contributions)[4], int n)
{
    renderGroupLanes (g, contributions, n);
}

void renderTineGroupBaseline (VoiceGroup<4>& g, float (*contributions)[4], int n, const BlockConstants& c)
{
    renderTineGroupLanes (g, contributions, n, c);
}

#if TOLVEK_X86
TOLVEK_TARGET_AVX2 void renderGroupAvx2 (VoiceGroup<4>& g, float (*contributions)[4], int n)
{
    renderGroupLanes (g, contributions, n);
}

TOLVEK_TARGET_AVX2 void renderTineGroupAvx2 (VoiceGroup<4>& g, float (*contributions)[4], int n,
                                             const BlockConstants& c)
{
    renderTineGroupLanes (g, contributions, n, c);
}

TOLVEK_TARGET_AVX512 void renderGroupAvx512 (VoiceGroup<8>& g, float (*contributions)[8], int n)
{
    renderGroupLanes (g, contributions, n);
}

TOLVEK_TARGET_AVX512 void renderTineGroupAvx512 (VoiceGroup<8>& g, float (*contributions)[8], int n, const BlockConstants& c)
{
    renderTineGroupLanes (g, contributions, n, c);
}
#endif

// A group's lanes on the kernel of its instruction set (groups of eight are
// only made for AVX-512).
void renderMainLanesOn (SimdLevel kernel, VoiceGroup<4>& g, float (*contributions)[4], int n)
{
#if TOLVEK_X86
    if (kernel != SimdLevel::baseline)
        return renderGroupAvx2 (g, contributions, n);
#endif
    (void) kernel;
    renderGroupBaseline (g, contributions, n);
}

void renderMainLanesOn (SimdLevel, VoiceGroup<8>& g, float (*contributions)[8], int n)
{
#if TOLVEK_X86
    renderGroupAvx512 (g, contributions, n);
#else
    (void) g, (void) contributions, (void) n;
#endif
}

void renderTineLanesOn (SimdLevel kernel, VoiceGroup<4>& g, float (*contributions)[4], int n, const BlockConstants& c)
{
#if TOLVEK_X86
    if (kernel != SimdLevel::baseline)
        return renderTineGroupAvx2 (g, contributions, n, c);
#endif
    (void) kernel;
    renderTineGroupBaseline (g, contributions, n, c);
}

void renderTineLanesOn (SimdLevel, VoiceGroup<8>& g, float (*contributions)[8], int n, const BlockConstants& c)
{
#if TOLVEK_X86
    renderTineGroupAvx512 (g, contributions, n, c);
#else
    (void) g, (void) contributions, (void) n, (void) c;
#endif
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

#if TOLVEK_X86
// A full group of eight, eight samples at a time: the 8 x 8 block is
// transposed so that each lane's contributions to eight samples form one
// vector, which is then added lane after lane. Every sum receives the same
// additions in the same order as in addLanes<8>.
TOLVEK_TARGET_AVX512 __attribute__ ((noinline)) void addEightLanes (float* sums, const float (*contributions)[8], int n)
{
    int t = 0;
    for (; t + 8 <= n; t += 8)
    {
        __m256 row[8];
        for (int k = 0; k < 8; ++k)
            row[k] = _mm256_loadu_ps (contributions[t + k]);
        __m256 pairs[8], quads[8];
        for (int k = 0; k < 8; k += 2)
        {
            pairs[k] = _mm256_unpacklo_ps (row[k], row[k + 1]);
            pairs[k + 1] = _mm256_unpackhi_ps (row[k], row[k + 1]);
        }
        for (int k = 0; k < 8; k += 4)
        {
            quads[k] = _mm256_shuffle_ps (pairs[k], pairs[k + 2], 0x44);
            quads[k + 1] = _mm256_shuffle_ps (pairs[k], pairs[k + 2], 0xEE);
            quads[k + 2] = _mm256_shuffle_ps (pairs[k + 1], pairs[k + 3], 0x44);
            quads[k + 3] = _mm256_shuffle_ps (pairs[k + 1], pairs[k + 3], 0xEE);
        }
        __m256 sum = _mm256_loadu_ps (sums + t);
        for (int lane = 0; lane < 8; ++lane)
        {
            const __m256 column = lane < 4 ? _mm256_permute2f128_ps (quads[lane], quads[lane + 4], 0x20)
                                           : _mm256_permute2f128_ps (quads[lane - 4], quads[lane], 0x31);
            sum = _mm256_add_ps (sum, column);
        }
        _mm256_storeu_ps (sums + t, sum);
    }
    addLanes<8> (sums + t, contributions + t, n - t);
}
#endif

template <int W, size_t... K>
void addFirstLanes (float* sums, const float (*contributions)[W], int count, int n, std::index_sequence<K...>)
{
    using Adder = void (*) (float*, const float (*)[W], int);
    static constexpr Adder adders[] = { addLanes<(int) K + 1, W>... };
    if (count >= 1 && count <= W)
        adders[count - 1](sums, contributions, n);
}

template <int W>
void addContributions (float* sums, const float (*contributions)[W], int count, int n)
{
#if TOLVEK_X86
    if constexpr (W == 8)
        if (count == 8)
            return addEightLanes (sums, contributions, n);
#endif
    addFirstLanes<W> (sums, contributions, count, n, std::make_index_sequence<W>());
}

// Up to W voices of a bank, in bank order: lanes for those that fit, the
// single-voice loop for the rest, then their contributions into the sums.
// A zero tine mix adds only signed zeros, so tine contributions are then
// skipped: the sums stay as they are.
template <bool tineLayer, int W>
void renderGroup (SimdLevel kernel, voiceDataType* const* voices, int count, float* sums, int n,
                  const BlockConstants& c, float pitchBend)
{
    VoiceGroup<W> g;
    bool anyLane = false;
    for (int l = 0; l < count; ++l)
    {
        voiceDataType& v = *voices[l];
        g.advance[l] = (double) pitchBend * v.pitchRatio * v.step;
        if (tineLayer ? tineFitsLane (v, g.advance[l]) : fitsLane (v, c, g.advance[l]))
        {
            g.bank[l] = &v;
            g.length[l] = v.last - v.start + 1;
            g.live[l] = true;
            anyLane = true;
        }
    }

    float contributions[renderChunk][W];
    if (anyLane)
    {
        if constexpr (tineLayer)
            renderTineLanesOn (kernel, g, contributions, n, c);
        else
            renderMainLanesOn (kernel, g, contributions, n);
    }

    const bool silent = tineLayer && c.tineMix == 0.0;
    for (int l = 0; l < count; ++l)
    {
        if (g.bank[l] != nullptr)
            continue;
        float own[renderChunk];
        for (int t = 0; t < n; ++t)
            own[t] = 0.0f;
        if constexpr (tineLayer)
            renderTineVoice (*voices[l], own, n, c, g.advance[l]);
        else
            renderMainVoice (*voices[l], own, n, c, g.advance[l]);
        if (! silent)
            for (int t = 0; t < n; ++t)
                contributions[t][l] = own[t];
    }

    if (! silent)
        addContributions<W> (sums, contributions, count, n);
}

// Every active voice of the bank, in groups of W, in bank order. Only the slots
// marked in use are looked at; those found idle are unmarked.
template <bool tineLayer, int W>
void renderBank (SimdLevel kernel, voiceDataType* bank, uint64_t& slotsInUse, float* sums, int n,
                 const BlockConstants& c, float pitchBend)
{
    voiceDataType* active[config::voiceBankSize];
    int activeCount = 0;
    for (uint64_t rest = slotsInUse; rest != 0; rest &= rest - 1)
    {
        const int k = __builtin_ctzll (rest);
        if (bank[k].active)
            active[activeCount++] = &bank[k];
        else
            slotsInUse &= ~(uint64_t (1) << k);
    }
    for (int first = 0; first < activeCount; first += W)
    {
        const int inGroup = activeCount - first < W ? activeCount - first : W;
        renderGroup<tineLayer, W> (kernel, active + first, inGroup, sums, n, c, pitchBend);
    }
}

template <bool tineLayer>
void renderBank (SimdLevel kernel, voiceDataType* bank, uint64_t& slotsInUse, float* sums, int n,
                 const BlockConstants& c, float pitchBend)
{
    if (kernel == SimdLevel::avx512)
        renderBank<tineLayer, 8> (kernel, bank, slotsInUse, sums, n, c, pitchBend);
    else
        renderBank<tineLayer, 4> (kernel, bank, slotsInUse, sums, n, c, pitchBend);
}

} // namespace

void VoiceEngine::reset()
{
    deactivateAll();
    pitchBend = 1.0f;
    sustainPedal = false;
    tremolo.reset();
}

void VoiceEngine::deactivateAll()
{
    mainSlotsInUse = 0;
    tineSlotsInUse = 0;
    for (auto& v : voices)
        v.active = false;
    for (auto& v : tineVoices)
        v.active = false;
}

int VoiceEngine::findFreeVoice (const voiceDataType* bank)
{
    for (int i = 0; i < config::voiceBankSize; ++i)
        if (! bank[i].active)
            return i;
    return -1;
}

int VoiceEngine::findNearestZone (const tableDataType* zones, int zoneCount, int note, int velocity)
{
    if (zones == nullptr || zoneCount <= 0)
        return -1;

    int bestDistance = 129 * 128;
    int best = 0;
    for (int k = 0; k < zoneCount; ++k)
    {
        const int noteDistance = std::abs (note - (int) zones[k].rootNote);
        const int velocityDistance = std::abs (velocity - (int) zones[k].velocity);
        const int distance = noteDistance * 128 + velocityDistance;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = k;
        }
    }
    return best;
}

void VoiceEngine::startVoice (voiceDataType& voice, const tableDataType& zone, int pitchNote, int playedNote,
                              int velocity, bool tineLayer, int sampleRateHz)
{
    voice.pitchRatio = std::pow (2.0, (double) (pitchNote - (int) zone.rootNote) / 12.0);
    voice.step = 1.0 / (zone.samplePeriod * (double) sampleRateHz);
    voice.position = 0.0;

    if (tineLayer)
    {
        const float ratio = (float) velocity / 127.0f;
        const float doubledLog = 2.0f * std::log10 (ratio);
        voice.gain = std::pow (10.0, (double) doubledLog);
    }
    else
    {
        voice.gain = std::pow (10.0, 2.0 * std::log10 ((double) velocity / 127.0));
        // A loop of no samples, or longer than the zone, has nowhere to go back
        // to inside the zone: such a zone plays through once.
        voice.looped = zone.looped && zone.loopLength >= 1 && zone.loopLength <= zone.length;
        voice.loopLength = zone.loopLength;
        voice.loopGain = zone.loopGain;
    }

    voice.start = zone.data;
    voice.last = zone.data + ((int64_t) zone.length - 1);
    voice.stage = attackStage;
    voice.level = 0.0;
    voice.note = (short) playedNote;
    voice.active = true;
}

void VoiceEngine::startNote (int note, int velocity, const SetView& set, const VoiceParams& p, int sampleRateHz)
{
    const int i = findFreeVoice (voices);
    if (i < 0)
        return;

    const int z = findNearestZone (set.table, set.tableSize, note, velocity);
    if (z < 0 || set.samples == nullptr)
        return;

    startVoice (voices[i], set.table[z], note, note, velocity, false, sampleRateHz);
    mainSlotsInUse |= uint64_t (1) << i;

    if (! playsWithTines (set.setKind))
        return;

    const int j = findFreeVoice (tineVoices);
    if (j < 0)
        return;

    const int tineNote = note + (p.tineon ? 24 : 12);
    const int tz = findNearestZone (set.tineTable, set.tineTableSize, tineNote, velocity);
    if (tz < 0 || set.tineSamples == nullptr)
        return;

    startVoice (tineVoices[j], set.tineTable[tz], tineNote, note, velocity, true, sampleRateHz);
    tineSlotsInUse |= uint64_t (1) << j;
}

void VoiceEngine::releaseNote (int note, short setKind)
{
    for (auto& v : voices)
        if (v.active && v.note == note)
            v.stage = releaseStage;

    if (! playsWithTines (setKind))
        return;

    for (auto& v : tineVoices)
        if (v.active && v.note == note)
            v.stage = releaseStage;
}

int VoiceEngine::handleMidi (const uint8_t* data, int size, const SetView& set, const VoiceParams& p, int sampleRateHz)
{
    if (data == nullptr || size < 2)
        return -1;

    const int status = data[0] & 0xF0;

    if (status == 0xC0)
        return data[1];

    if (size < 3)
        return -1;

    switch (status)
    {
        case 0x90:
            if (data[2] > 0)
                startNote (data[1], data[2], set, p, sampleRateHz);
            else
                releaseNote (data[1], set.setKind);
            break;

        case 0x80:
            releaseNote (data[1], set.setKind);
            break;

        case 0xE0:
        {
            const int wheel = data[1] + 128 * data[2];
            const float f = (float) wheel * (1.0f / (float) config::pitchWheelCentre) - 1.0f;
            pitchBend = f >= 0.0f ? 1.0f + f : 1.0f + 0.5f * f;
            break;
        }

        case 0xB0:
            if (data[1] == 64)
                sustainPedal = data[2] >= 64;
            break;

        default:
            break; // aftertouch, other controllers, channel pressure, system messages
    }
    return -1;
}

void VoiceEngine::render (float* out, int n, const SetView& set, const VoiceParams& p, int sampleRateHz)
{
    if (n <= 0)
        return;

    const float inv = 1.0f / (float) sampleRateHz;
    const BlockConstants c = makeBlockConstants (p, inv, sustainPedal, set.setKind);
    const bool withTines = playsWithTines (set.setKind);
    const SimdLevel lanes = usableSimdLevel (kernel);

    for (int done = 0; done < n; done += renderChunk)
    {
        const int count = n - done < renderChunk ? n - done : renderChunk;

        // The tremolo steps first in every sample and depends on nothing else.
        // Switched off, its gain is exactly 1.
        double tremoloGains[renderChunk];
        if (p.tremon)
        {
            for (int t = 0; t < count; ++t)
            {
                tremolo.advance (inv, p.tremon, p.tremspeed, p.tremapm);
                tremoloGains[t] = tremolo.tremoloGain;
            }
        }
        else
        {
            tremolo.advance (inv, false, p.tremspeed, p.tremapm);
        }

        float sums[renderChunk];
        for (int t = 0; t < count; ++t)
            sums[t] = 0.0f;

        // pitchBend only changes between blocks, so each voice's advance is fixed for the block.
        renderBank<false> (lanes, voices, mainSlotsInUse, sums, count, c, pitchBend);
        if (withTines)
            renderBank<true> (lanes, tineVoices, tineSlotsInUse, sums, count, c, pitchBend);

        // A float widened, times 1 and narrowed again is itself.
        float* chunkOut = out + done;
        if (p.tremon)
            for (int t = 0; t < count; ++t)
                chunkOut[t] = (float) ((double) (sums[t] * 0.25f * config::sampleScale) * tremoloGains[t]);
        else
            for (int t = 0; t < count; ++t)
                chunkOut[t] = sums[t] * 0.25f * config::sampleScale;
    }
}
