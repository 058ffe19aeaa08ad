// The lane kernels for the baseline instruction set (SSE2 on x86-64, plain
// vectors elsewhere).

#include "engine/VoiceLanes.h"

namespace voicelanes
{

void renderGroupBaseline (VoiceGroup<4>& g, float (*contributions)[4], int n)
{
    renderGroupLanes (g, contributions, n);
}

void renderTineGroupBaseline (VoiceGroup<4>& g, float (*contributions)[4], int n, const BlockConstants& c)
{
    renderTineGroupLanes (g, contributions, n, c);
}

} // namespace voicelanes
