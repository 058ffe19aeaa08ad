#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A tine electric piano, modelled from its mechanics: a felt-tipped hammer
// strikes a cantilever tine near its clamp; the tine is coupled to a tone bar
// tuned to its fundamental; an electromagnetic pickup near the tine's tip
// delivers the time derivative of the magnetic flux, a nonlinear function of
// the tip's displacement past the pickup pole.
//
// All lengths are in pickup pole widths, all times in seconds.

// What tells one instrument from another: the same mechanics, voiced differently.
struct EpianoVoicing
{
    double poleOffset = 0.4; // pole axis to the tine's rest position; 0.577 gives the
        // least even distortion, smaller values more
    double poleOffsetAtTop = 0.12; // the same for the top key's pickup: the treble's pickups
        // sit nearer their tines
    double swingInBass = 6.0; // tip swing at velocity 127 at the bottom of the range (about):
        // a long, soft tine swings far past the pole
    double swingExponent = 1.0; // how the swing falls up the keyboard: 1 for the played tines
        // (about 1 / f, less where the felt and lighter hammers hold the treble back), 0 for the same swing on every note
    double lightestHammerWeight = 0.4; // the upper treble's hammers, against the rest
    double hammerSpeedFloor = 0.0; // the hammer's speed at the lightest touch, against full speed
    double contactScale = 1.0; // felt: above 1 softer (longer contact), below 1 harder
    double contactPeriodsInBass = 0.19; // the blow at full speed, in periods of the tine's
        // pitch, at the bottom key;
    double contactPeriodsHardest = 0.125; // where the felt is hardest (the middle treble);
    double contactPeriodsAtTop = 0.3; // and at the top key
    double strikePoint = 0.1; // hammer position along the tine, from the clamp (0..1)
    double coilCutoffHz = 6000.0; // pickup coil and cable resonance
    double coilQInBass = 1.0; // its sharpness for the low tines' pickups
    double coilQInTreble = 0.7; // and for the high ones (fewer turns, a gentler peak)
    double tipMassRatio = 4.45; // the tuning spring near the tip, in tine masses: it holds the
        // upper bending modes back and lifts the second to about 19.5 times the fundamental
    double barShare = 0.9; // part of the fundamental's energy that lives in the long,
        // in-phase tine-and-bar mode; the rest dies fast
    double tineQ = 2500.0; // internal friction: every tine loses the same share per cycle
    double airLoss = 0.1; // the clamp's and the air's losses, the same rate for every tine (1/s)
    double upperModeQ = 1200.0; // the upper modes rub against the spring: far lossier
};

// A loop of `length` samples holding exactly `periods` periods of `frequencyHz`.
struct LoopChoice
{
    uint32_t length = 0;
    uint32_t periods = 0;
    double frequencyHz = 0.0; // periods * sampleRate / length
    double centsError = 0.0; // frequencyHz against the requested pitch
};

// The shortest loop of at least minimumLength samples whose whole number of periods
// sounds within toleranceCents of targetHz; the closest one up to maximumLength
// when none is that close.
LoopChoice chooseLoop (double targetHz, double sampleRate, uint32_t minimumLength, uint32_t maximumLength,
                       double toleranceCents);

// Of the loop starts from firstStart to lastStart, the one where a player passes
// from the loop's end to its start most smoothly: where the waveform, quantised,
// bends least across the pass, and crosses zero. A player interpolates from the
// loop's last sample towards its first at the gain of the pass before, so a loop
// starting far from zero would put that sample off the waveform at every pass.
size_t chooseLoopStart (const std::vector<int16_t>& samples, size_t firstStart, size_t lastStart, uint32_t loopLength,
                        double loopGain);

// The gain per loop pass that a loop decay value gives once stored (single precision).
double storedLoopGain (uint32_t loopDecay);

struct RenderedZone
{
    std::vector<double> samples; // unscaled pickup output
    bool looped = false;
    uint32_t loopLength = 0; // the loop is the last loopLength samples once the zone is cut
    // A looped zone holds samples for every start of its loop from firstLoopStart to
    // lastLoopStart; it is cut loopLength samples after the start chosen.
    size_t firstLoopStart = 0;
    size_t lastLoopStart = 0;
    uint32_t loopDecay = 0; // loopGain = 1 - loopDecay / 1e6 per pass
    double fundamentalHz = 0.0;
    double contactSeconds = 0.0; // how long the hammer touched the tine
};

struct EpianoModel
{
    EpianoVoicing voicing;
    double sampleRate = 44100.0;

    // A sustained zone at the key's pitch, ending in a loop that continues its decay.
    RenderedZone renderSustainZone (int midiNote, int velocity) const;

    // A short strike transient at the note's pitch, no loop, faded to silence.
    RenderedZone renderTineStrike (int midiNote, int velocity, double lengthSeconds) const;

    // How long a sustained zone of this note lasts before its loop ends, in seconds:
    // long enough that the timbre has done most of its changing before the loop.
    double sustainZoneSeconds (int midiNote) const;
};
