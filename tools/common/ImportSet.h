#pragma once

// From an instrument's regions (SFZ or SF2) to the zones of a set. A set
// plays the zone whose root is nearest the key and, among those, the nearest
// velocity (ties: the earlier zone). So the import chooses each zone's stored
// velocity, drops whole roots when there are too many zones, and reports
// where the set will play another region than the instrument names.

#include "ImportAudio.h"
#include "samples/SetEncoder.h"

#include <cstdint>
#include <string>
#include <vector>

// The largest number of zones a set holds.
constexpr int maxSetZones = 255;

// One region, its audio already dithered to 16 bits (setZoneAudio), so an
// import holds two bytes a sample of its zones, not the recordings as read.
struct ImportZone
{
    std::string source; // file or sample name, for messages
    std::vector<int16_t> samples; // mono; a looped zone ends with its loop
    uint64_t audioKey = 0; // the audio before dither, for regions that play one recording; 0 matches none
    uint32_t sampleRate = 44100;
    int unshiftedKey = 60; // the key at which the audio would sound as recorded
    double cents = 0.0; // tuning: whole semitones move the root, the rest scales the rate
    bool looped = false;
    uint32_t loopStart = 0; // the loop runs from here to the end of `audio`
    bool hasDecay = false;
    uint32_t decay = 0;
    int loKey = 0, hiKey = 127, loVel = 1, hiVel = 127;
};

struct ImportCounts
{
    int releaseRegions = 0;
    int roundRobinRegions = 0;
};

struct ImportResult
{
    std::vector<ZoneSource> zones;
    std::vector<std::string> notes; // reports, one line each
    std::string summary; // without the output's name
};

// The zone's samples: `audio` (mono, in 16-bit units) dithered, and its key.
void setZoneAudio (ImportZone& zone, const std::vector<double>& audio);

// The same from frames [first, first + count) of one channel of a clip, times
// `gain` (as takeChannel gives them), without holding them as a whole.
void setZoneAudio (ImportZone& zone, const AudioClip& clip, ChannelChoice channel, size_t first, size_t count, double gain);

// Root and sample rate of a zone: the tuning split into whole semitones
// (moving the root) and a rest of at most half a semitone (scaling the rate).
// Empty on success, else a reason.
std::string tuneZone (const ImportZone& zone, int& root, uint32_t& rate);

// Stored velocities for velocity ranges [lo, hi] of one root, in the order
// given: for every velocity the nearest stored value (ties to the earlier
// zone) picks the range holding it wherever that is possible. Velocities that
// no choice can give their range are added to `wrong`.
std::vector<int> chooseVelocities (const std::vector<std::pair<int, int>>& ranges, std::vector<int>* wrong = nullptr);

// The whole import. Empty on success, else a one-line reason.
std::string buildSet (std::vector<ImportZone> zones, const ImportCounts& counts, ImportResult& result);

// Keys or velocities as "21-23, 30".
std::string describeRanges (const std::vector<int>& values);
