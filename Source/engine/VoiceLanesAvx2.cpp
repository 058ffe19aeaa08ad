// The lane kernels for AVX2, on four lanes.

#include "engine/VoiceLanes.h"

#if TOLVEK_X86
namespace voicelanes
{

TOLVEK_TARGET_AVX2 void renderGroupAvx2 (VoiceGroup<4>& g, float (*contributions)[4], int n)
{
    renderGroupLanes (g, contributions, n);
}

TOLVEK_TARGET_AVX2 void renderTineGroupAvx2 (VoiceGroup<4>& g, float (*contributions)[4], int n,
                                             const BlockConstants& c)
{
    renderTineGroupLanes (g, contributions, n, c);
}

} // namespace voicelanes
#endif
