// The lane kernels for AVX-512, on eight lanes, and the addition of a full
// group of eight into the sums.

#include "engine/VoiceLanes.h"

#if TOLVEK_X86
#include <immintrin.h>

namespace voicelanes
{
// GCC 12 takes the AVX-512 intrinsics' own undefined pass-through operands
// for uninitialised values.
#pragma GCC diagnostic push
#if ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// In the lane templates' namespace, so that their calls for eight lanes find
// these overloads.
namespace
{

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

} // namespace

TOLVEK_TARGET_AVX512 void renderGroupAvx512 (VoiceGroup<8>& g, float (*contributions)[8], int n)
{
    renderGroupLanes (g, contributions, n);
}

TOLVEK_TARGET_AVX512 void renderTineGroupAvx512 (VoiceGroup<8>& g, float (*contributions)[8], int n, const BlockConstants& c)
{
    renderTineGroupLanes (g, contributions, n, c);
}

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

} // namespace voicelanes
#endif
