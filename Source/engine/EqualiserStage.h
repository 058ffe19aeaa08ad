#pragma once

#include "dsp/Sos.h"
#include "engine/Config.h"
#include "engine/Params.h"

// Splits the signal into the three fixed bands and sums them again, each
// weighted by its own gain.
struct EqualiserStage
{
    Triband triband;
    float bandBuffers[3][config::maxBlockLength] = {};

    // Sets the bands up for the rate (truncated to whole hertz) and clears them.
    void prepare (double sampleRate);
    // The same for a rate in whole hertz; an unsupported rate changes nothing.
    void init (int sampleRateHz);
    // eqon, low, mid, high. Off: the signal and the band state stay as they
    // are. Bands that never had tables pass the signal unchanged.
    void process (float* x, int n, const StageParams& p);
};
