/*
 * Drives the mono block through gain, the preamp curve, the power curve and a level compensation,
 * then the cabinet cascade when drivecab is 1..5. prepare resets only the two fixed curves, and
 * updateCabinet maps drivecab 1..5 to cabinet index 0..4.
 */
#include "engine/DriveStage.h"

#include "dsp/TubeTables.h"

void DriveStage::prepare (double) { setTubeCurves(); }

void DriveStage::setTubeCurves()
{
    // 54001 entries at 0.001 span inputs -4 to 50; 101001 span -39 to 62.
    preampCurve = TubeCurve { ecc_vo, 4.0f, 54001 };
    powerCurve = TubeCurve { el_vo, 39.0f, 101001 };
}

void DriveStage::updateCabinet (int drivecabRounded, int sampleRateHz)
{
    if (drivecabRounded >= 1 && drivecabRounded <= hp::cabinetCount)
        cabinetFilter.init (sampleRateHz, drivecabRounded - 1);
}

void DriveStage::process (float* x, int n, const StageParams& p)
{
    if (! p.driveon || n <= 0)
        return;
    const float gain = p.drivegain;
    for (int i = 0; i < n; ++i)
        x[i] *= gain;
    preampCurve.apply (x, n);
    powerCurve.apply (x, n);
    // Gain 1 gives 1, and gain 4 gives 1 / 1.9, about 0.53, so only part of the gain is divided
    // out.
    const float compensation = static_cast<float> (1.0 / (static_cast<double> (gain) * 0.3 + 0.7));
    for (int i = 0; i < n; ++i)
        x[i] *= compensation;
    if (p.drivecab >= 1 && p.drivecab <= hp::cabinetCount)
        cabinetFilter.cabinet.SosApply (x, n);
}
