#pragma once

// Stage parameters for one stage at a time, for tests and benchmarks that
// drive the effect stages on their own.

#include "engine/Params.h"

inline StageParams driveParams (bool on, float drivegain, int drivecab)
{
    StageParams p;
    p.driveon = on;
    p.drivegain = drivegain;
    p.drivecab = drivecab;
    return p;
}

inline StageParams equaliserParams (bool on, float low, float mid, float high)
{
    StageParams p;
    p.eqon = on;
    p.low = low;
    p.mid = mid;
    p.high = high;
    return p;
}

inline StageParams chorusParams (bool on, float chorusdelay, float chorusmix)
{
    StageParams p;
    p.choruson = on;
    p.chorusdelay = chorusdelay;
    p.chorusmix = chorusmix;
    return p;
}

inline StageParams reverbParams (bool on, float reverbrefecl, float reverbmix, float tail, float roomsize)
{
    StageParams p;
    p.reverbon = on;
    p.reverbrefecl = reverbrefecl;
    p.reverbmix = reverbmix;
    p.tail = tail;
    p.roomsize = roomsize;
    return p;
}

// Runs a stage at `sampleRate`: the stage takes the rate as prepare() gives
// it and keeps its state.
template <typename Stage>
void processAt (Stage& stage, double sampleRate, float* x, int n, const StageParams& p)
{
    stage.prepare (sampleRate);
    stage.process (x, n, p);
}
