#pragma once

// The sets Tolvek makes from the tine piano model: the voicings of its default
// sets, and the zones of a sustained set or of the short tine set for a voicing.

#include "EpianoModel.h"
#include "samples/SetEncoder.h"

#include <cstddef>
#include <vector>

struct SetStats
{
    size_t samples = 0;
    double worstLoopCents = 0.0;
};

// Bright and barking: "Tolvek Suitcase", played with the tine set (kind 2).
EpianoVoicing suitcaseVoicing();
// Rounder: "Tolvek Stage" (kind 0).
EpianoVoicing stageVoicing();
// The tine layer of "tines.tin".
EpianoVoicing tineVoicing();

// Roots every 3 semitones from key 22 to 106, eight velocity layers each, every
// zone ending in a loop.
std::vector<ZoneSource> makeSustainSet (const EpianoVoicing& voicing, SetStats& stats);

// The short strikes of the tine layer, for notes an octave and two above the keys.
std::vector<ZoneSource> makeTineSet (const EpianoVoicing& voicing, SetStats& stats);
