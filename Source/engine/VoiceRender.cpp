// The voices rendered block by block: the plain per-voice loop, the voices
// grouped into lanes, and the choice of lane kernel for the instruction set.

#include "engine/VoiceLanes.h"

namespace voicelanes
{
namespace
{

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
} // namespace voicelanes

using namespace voicelanes;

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
