#pragma once

// The golden renders: a table of cases that pin what the whole instrument
// sounds like (each effect alone and all together, several rates and block
// lengths, a render that goes on after a reset, sets of every kind made
// here), rendered through the Instrument, and the committed excerpts they
// are compared with (tests/golden/instrument.txt).

#include "SetFixtures.h"
#include "engine/Instrument.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace golden
{
enum Effects : unsigned
{
    noEffects = 0,
    tremolo = 1,
    drive = 2,
    equaliser = 4,
    chorus = 8,
    reverb = 16,
    allEffects = tremolo | drive | equaliser | chorus | reverb
};

struct Case
{
    const char* name;
    int kind; // the set kind played
    double rate;
    int block;
    unsigned effects;
    bool resetMidway = false;
};

inline const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        { "kind0-dry", 0, 44100, 512, noEffects },
        { "kind1-dry", 1, 48000, 512, noEffects },
        { "kind2-dry", 2, 48000, 512, noEffects },
        { "tremolo", 2, 48000, 64, tremolo },
        { "drive", 2, 48000, 64, drive },
        { "equaliser", 2, 48000, 64, equaliser },
        { "chorus", 2, 48000, 64, chorus },
        { "reverb", 2, 48000, 64, reverb },
        { "all-48k-block1", 2, 48000, 1, allEffects },
        { "all-48k-block64", 2, 48000, 64, allEffects },
        { "all-48k-block512", 2, 48000, 512, allEffects },
        { "all-48k-block8192", 2, 48000, 8192, allEffects },
        { "all-44k-block512", 2, 44100, 512, allEffects },
        { "all-96k-block512", 2, 96000, 512, allEffects },
        { "all-22k-block512", 0, 22050, 512, allEffects }, // no filter tables at this rate
        { "all-48k-reset", 2, 48000, 512, allEffects, true },
    };
    return table;
}

// The sets every case plays from: the same zones as kinds 0, 1 and 2, and the
// tine set beside them.
inline bool writeSets (const setfixtures::TempFolder& folder)
{
    using namespace setfixtures;
    std::vector<ZoneSource> tines;
    for (int root : { 48, 72, 96 })
        tines.push_back (sineZone (root, 100, 3000, 440.0 * std::pow (2.0, (root - 69) / 12.0), 9000.0));
    bool written = ! writeSet (folder, "tines.tin", tines).empty();
    for (int kind : { 0, 1, 2 })
        written = written && ! writeSet (folder, "kind" + std::to_string (kind) + ".rks", smallPianoZones (6000), kind).empty();
    return written;
}

inline Params paramsFor (const Case& c)
{
    Params p;
    p.voices.attack = 0.01f;
    p.voices.release = 0.3f;
    p.voices.decay = 0.4f;
    p.voices.sustain = 0.6f;
    p.voices.tinemix = 0.5f;
    p.voices.tineon = true;
    p.voices.tremon = (c.effects & tremolo) != 0;
    p.voices.tremspeed = 0.8f;
    p.voices.tremapm = 0.6f;
    StageParams& s = p.stages;
    s.driveon = (c.effects & drive) != 0;
    s.drivegain = 6.0f;
    s.drivecab = 2;
    s.eqon = (c.effects & equaliser) != 0;
    s.low = 2.5f;
    s.mid = 0.5f;
    s.high = 1.5f;
    s.choruson = (c.effects & chorus) != 0;
    s.chorusdelay = 5.0f;
    s.chorusmix = 0.8f;
    s.reverbon = (c.effects & reverb) != 0;
    s.reverbrefecl = 0.7f;
    s.reverbmix = 0.4f;
    s.tail = 0.6f;
    s.roomsize = 55.0f;
    p.mainout = 1.5f;
    return p;
}

// The passage: a chord, the pitch wheel, the pedal, a treble key, releases.
struct Event
{
    double seconds;
    std::vector<uint8_t> bytes;
};

inline const std::vector<Event>& passage()
{
    static const std::vector<Event> events = {
        { 0.0, { 0x90, 48, 100 } },
        { 0.0, { 0x90, 55, 80 } },
        { 0.0, { 0x90, 64, 127 } },
        { 0.15, { 0xE0, 0x00, 0x50 } },
        { 0.2, { 0xB0, 64, 127 } },
        { 0.25, { 0x80, 55, 0 } },
        { 0.3, { 0x90, 86, 60 } },
        { 0.35, { 0xE0, 0x00, 0x40 } },
        { 0.45, { 0xB0, 64, 0 } },
        { 0.5, { 0x80, 48, 0 } },
        { 0.5, { 0x80, 86, 0 } },
        { 0.6, { 0x80, 64, 0 } },
    };
    return events;
}

constexpr double renderSeconds = 0.8;

// Prepares and resets as the plug-in does (with the cabinet of drivecab).
inline void prepare (Instrument& instrument, double rate, const Params& params)
{
    instrument.prepare (rate);
    instrument.reset (params.stages.drivecab);
}

// Renders the case through an Instrument playing its set from `folder`. The
// block's MIDI acts at the block's start, as in the plug-in.
inline std::vector<float> render (const Case& c, const std::string& folder)
{
    auto instrument = std::make_unique<Instrument>();
    const Params params = paramsFor (c);
    prepare (*instrument, c.rate, params);
    instrument->sets.load (folder, "kind" + std::to_string (c.kind) + ".rks", SetStore::Slot::main);

    const int total = (int) std::lround (renderSeconds * c.rate);
    std::vector<float> out ((size_t) total);
    size_t next = 0;
    for (int start = 0; start < total; start += c.block)
    {
        const int n = std::min (c.block, total - start);
        if (c.resetMidway && start <= total / 2 && total / 2 < start + n)
            prepare (*instrument, c.rate, params);
        instrument->beginBlock();
        while (next < passage().size() && std::lround (passage()[next].seconds * c.rate) < start + n)
        {
            const auto& bytes = passage()[next++].bytes;
            instrument->handleMidi (bytes.data(), (int) bytes.size(), params);
        }
        instrument->render (out.data() + start, n, params);
        instrument->endBlock();
    }
    return out;
}

// What is kept of a render: eight runs of eight samples spread over it.
inline std::vector<float> excerpt (const std::vector<float>& samples)
{
    std::vector<float> kept;
    for (int run = 0; run < 8; ++run)
    {
        const size_t at = samples.size() * (size_t) (2 * run + 1) / 16;
        for (size_t i = at; i < at + 8 && i < samples.size(); ++i)
            kept.push_back (samples[i]);
    }
    return kept;
}

inline std::string filePath() { return std::string (TOLVEK_SOURCE_DIR) + "/tests/golden/instrument.txt"; }

// The committed excerpts by case name: one line each, the name then the
// samples as shortest round-trip decimals.
inline std::map<std::string, std::vector<float>> read()
{
    std::map<std::string, std::vector<float>> table;
    std::ifstream in (filePath());
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words (line);
        std::string name;
        words >> name;
        std::vector<float>& values = table[name];
        float value = 0.0f;
        while (words >> value)
            values.push_back (value);
    }
    return table;
}

inline bool write (const std::map<std::string, std::vector<float>>& table)
{
    std::ofstream out (filePath(), std::ios::trunc);
    out << "# Excerpts of the golden renders (tests/support/GoldenRender.h): case, then samples.\n"
        << "# Rewritten only by TOLVEK_REWRITE_GOLDEN=1 tolvek_engine_tests --gtest_filter='Golden*',\n"
        << "# and only for a change that is meant to change the sound.\n";
    for (const auto& [name, values] : table)
    {
        out << name;
        for (float v : values)
        {
            char text[32];
            std::snprintf (text, sizeof (text), " %.9g", (double) v);
            out << text;
        }
        out << '\n';
    }
    return bool (out);
}

// Within 1e-6 of the expected value's size (libm's sin and pow may differ in
// the last bit between processors), relative to at least 1e-4.
inline bool close (float actual, float expected)
{
    return std::fabs ((double) actual - (double) expected) <= 1e-6 * std::max (std::fabs ((double) expected), 1e-4);
}
} // namespace golden
