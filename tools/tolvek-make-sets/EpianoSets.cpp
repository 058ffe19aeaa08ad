#include "EpianoSets.h"

#include <algorithm>
#include <cmath>

namespace
{

// The common host rate: a root played there needs no resampling, whose images would
// otherwise land among the top notes' harmonics.
constexpr uint32_t zoneRate = 48000;
// Eight layers of the sustained sets; the short tine set has more roots and four.
const std::vector<int> sustainLayers = { 16, 32, 48, 64, 80, 96, 112, 127 };
const std::vector<int> tineLayers = { 40, 70, 100, 127 };

// Roots every 3 semitones, so that every key from 21 to 108 is within 2 semitones
// of a root; the tine roots cover those keys an octave and two octaves up.
constexpr int lowestRoot = 22, highestRoot = 106;
constexpr int lowestTineRoot = 33, highestTineRoot = 132;
constexpr int rootSpacing = 3;
constexpr double tineSeconds = 0.12;

// The loudest layer of every root peaks here (-1 dBFS); the others keep their
// level relative to it.
const double peakTarget = 32767.0 * std::pow (10.0, -1.0 / 20.0);

std::vector<int16_t> toPcm (const std::vector<double>& x, double scale)
{
    std::vector<int16_t> pcm (x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const long v = std::lround (x[i] * scale);
        pcm[i] = (int16_t) std::clamp (v, -32767L, 32767L);
    }
    return pcm;
}

double peakOf (const std::vector<double>& x)
{
    double peak = 0.0;
    for (double v : x)
        peak = std::max (peak, std::fabs (v));
    return peak;
}

// One root's velocity layers, scaled together so the loudest peaks at the target.
void addRoot (std::vector<RenderedZone>& layers, const std::vector<int>& velocities, int root,
              std::vector<ZoneSource>& zones, SetStats& stats)
{
    double peak = 0.0;
    for (const auto& z : layers)
        peak = std::max (peak, peakOf (z.samples));
    const double scale = peak > 0.0 ? peakTarget / peak : 1.0;

    for (size_t i = 0; i < layers.size(); ++i)
    {
        ZoneSource zone;
        zone.samples = toPcm (layers[i].samples, scale);
        if (layers[i].looped)
            zone.samples.resize (chooseLoopStart (zone.samples, layers[i].firstLoopStart, layers[i].lastLoopStart,
                                                  layers[i].loopLength, storedLoopGain (layers[i].loopDecay))
                                 + layers[i].loopLength);
        zone.rootNote = root;
        zone.velocity = velocities[i];
        zone.sampleRate = zoneRate;
        zone.looped = layers[i].looped;
        zone.loopLength = layers[i].loopLength;
        zone.loopDecay = layers[i].loopDecay;
        stats.samples += zone.samples.size();
        if (layers[i].looped)
        {
            const double keyHz = 440.0 * std::pow (2.0, (root - 69) / 12.0);
            const double cents = 1200.0 * std::log2 (layers[i].fundamentalHz / keyHz);
            stats.worstLoopCents = std::max (stats.worstLoopCents, std::fabs (cents));
        }
        zones.push_back (std::move (zone));
    }
}

} // namespace

std::vector<ZoneSource> makeSustainSet (const EpianoVoicing& voicing, SetStats& stats)
{
    EpianoModel model { voicing, (double) zoneRate };
    std::vector<ZoneSource> zones;
    for (int root = lowestRoot; root <= highestRoot; root += rootSpacing)
    {
        std::vector<RenderedZone> layers;
        for (int v : sustainLayers)
            layers.push_back (model.renderSustainZone (root, v));
        addRoot (layers, sustainLayers, root, zones, stats);
    }
    return zones;
}

std::vector<ZoneSource> makeTineSet (const EpianoVoicing& voicing, SetStats& stats)
{
    EpianoModel model { voicing, (double) zoneRate };
    std::vector<ZoneSource> zones;
    for (int root = lowestTineRoot; root <= highestTineRoot; root += rootSpacing)
    {
        std::vector<RenderedZone> layers;
        for (int v : tineLayers)
            layers.push_back (model.renderTineStrike (root, v, tineSeconds));
        addRoot (layers, tineLayers, root, zones, stats);
    }
    return zones;
}

// The pole close to the tine's axis and a wide swing.
EpianoVoicing suitcaseVoicing()
{
    EpianoVoicing v;
    v.poleOffset = 0.35;
    v.swingInBass = 7.5;
    v.coilCutoffHz = 10000.0;
    v.coilQInBass = 1.3;
    v.coilQInTreble = 0.8;
    v.barShare = 0.9;
    return v;
}

// Rounder: the same action, but the tines swing less far past poles set a little
// further from their axis, and the coil's peak is lower and gentler.
EpianoVoicing stageVoicing()
{
    EpianoVoicing v;
    v.poleOffset = 0.4;
    v.swingInBass = 5.5;
    v.poleOffsetAtTop = 0.15;
    v.coilCutoffHz = 9500.0;
    v.coilQInBass = 1.1;
    v.coilQInTreble = 0.7;
    v.barShare = 0.9;
    return v;
}

// The tine layer: the strike itself, hard felt, small swing, open coil.
EpianoVoicing tineVoicing()
{
    EpianoVoicing v = suitcaseVoicing();
    v.poleOffset = 0.5;
    v.poleOffsetAtTop = 0.5;
    v.swingInBass = 0.38;
    v.swingExponent = 0.0;
    v.hammerSpeedFloor = 0.25;
    v.contactScale = 0.8;
    v.coilCutoffHz = 14000.0;
    v.coilQInBass = 0.8;
    v.coilQInTreble = 0.8;
    v.barShare = 1.0;
    return v;
}
