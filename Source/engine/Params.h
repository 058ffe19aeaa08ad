#pragma once

// Plain parameter values for one block, read from the host's parameters once
// at its start; switches already decided (on at a value of 0.5 or more),
// whole-number parameters rounded. Field names are the parameter IDs.

// What the voices and the tremolo read.
struct VoiceParams
{
    float attack = 0.0f;
    float release = 0.1f;
    float decay = 0.0f;
    float sustain = 1.0f;
    float tinemix = 0.0f;
    float tremspeed = 0.5f;
    float tremapm = 0.5f;
    bool tineon = false;
    bool tremon = false;
};

// What the effect stages read; each stage takes its own fields.
struct StageParams
{
    bool driveon = false;
    float drivegain = 1.0f;
    int drivecab = 3; // 0: no cabinet, 1..5: that cabinet

    bool eqon = false;
    float low = 1.0f;
    float mid = 1.0f;
    float high = 1.0f;

    bool choruson = false;
    float chorusdelay = 3.0f;
    float chorusmix = 0.5f;

    bool reverbon = false;
    float reverbrefecl = 0.3f;
    float reverbmix = 0.3f;
    float tail = 0.2f;
    float roomsize = 10.0f;
};

// One block of the whole instrument.
struct Params
{
    VoiceParams voices;
    StageParams stages;
    float mainout = 1.0f;
};
