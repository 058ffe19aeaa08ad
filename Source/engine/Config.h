#pragma once

// Tolvek's fixed numbers, in one place.

namespace config
{
// The longest block the effect stages take at once: their buffers hold this
// many samples, and longer host blocks are rendered in slices of it.
constexpr int maxBlockLength = 8192;

// Voices in each of the two banks (main and tine); no voice is ever stolen.
constexpr int voiceBankSize = 64;

// In sets of kind `SetKind::dampedBelowTreble` the keys above this one have
// no damper: they ring on after release, as on a piano.
constexpr int highestDampedKey = 83;

// The tine layer's own envelope: seconds to full level, seconds to fall to
// its hold level, seconds to silence after release.
constexpr float tineAttackSeconds = 0.01f;
constexpr float tineDecaySeconds = 0.3f;
constexpr float tineReleaseSeconds = 0.01f;
constexpr float tineHoldLevel = 0.2f;

// Brings the raw 16-bit scale to +-1: the float nearest 1/32765 (the quotient
// of two exact floats is correctly rounded).
constexpr float sampleScale = 1.0f / 32765.0f;

// A main voice ends when its gain falls under this.
constexpr double gainFloor = 0.001;

// The pitch wheel's centre as a 14-bit value.
constexpr int pitchWheelCentre = 8192;

// The set file that a set of kind `SetKind::withTines` plays with, from the
// same folder.
constexpr const char* tineSetFileName = "tines.tin";
} // namespace config

// What a set file's kind byte means for playback.
enum class SetKind
{
    dampedBelowTreble = 0, // keys above config::highestDampedKey ring on after release
    damped = 1, // every key is damped
    withTines = 2 // every key is damped, and the tine set plays along
};

inline bool isDampedOnEveryKey (int kind) { return kind != (int) SetKind::dampedBelowTreble; }
inline bool playsWithTines (int kind) { return kind == (int) SetKind::withTines; }
