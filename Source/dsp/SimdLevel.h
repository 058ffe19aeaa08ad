#pragma once

// The instruction sets the vector kernels (voice lanes, filter cascades) are
// compiled for. Every kernel gives the same output to the bit; the fastest one
// the processor runs is taken unless a caller picks another.
enum class SimdLevel
{
    baseline, // SSE2 on x86-64, plain vectors elsewhere
    avx2,
    avx512 // F, VL, DQ and BW
};

// Whether this processor runs kernels of the level. Cheap enough for every block.
bool simdLevelRuns (SimdLevel level);

SimdLevel fastestSimdLevel();

// The level to use for a requested one: itself when it runs, else the baseline.
inline SimdLevel usableSimdLevel (SimdLevel requested)
{
    return simdLevelRuns (requested) ? requested : SimdLevel::baseline;
}

#if defined(__x86_64__) || defined(__i386__)
#define TOLVEK_X86 1
#define TOLVEK_TARGET_AVX2 __attribute__ ((target ("avx2")))
#define TOLVEK_TARGET_AVX512 __attribute__ ((target ("avx512f,avx512vl,avx512dq,avx512bw")))
#else
#define TOLVEK_X86 0
#endif
