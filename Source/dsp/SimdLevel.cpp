#include "dsp/SimdLevel.h"

// The processor's features are read by the runtime's own start-up code, so
// these are plain loads: no static with a guard that the audio thread could
// wait on.
bool simdLevelRuns (SimdLevel level)
{
#if TOLVEK_X86
    __builtin_cpu_init();
    switch (level)
    {
        case SimdLevel::baseline:
            return true;
        case SimdLevel::avx2:
            return __builtin_cpu_supports ("avx2");
        case SimdLevel::avx512:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("avx512f")
                && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq")
                && __builtin_cpu_supports ("avx512bw");
    }
    return false;
#else
    return level == SimdLevel::baseline;
#endif
}

SimdLevel fastestSimdLevel()
{
    if (simdLevelRuns (SimdLevel::avx512))
        return SimdLevel::avx512;
    return simdLevelRuns (SimdLevel::avx2) ? SimdLevel::avx2 : SimdLevel::baseline;
}
