// The processor as the instrument's adapter: every parameter reaches the
// instrument under its own name, and the processor sounds as the instrument
// does with those values.

#include "GoldenRender.h"
#include "PluginProcessor.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
// The instrument's parameters as the processor holds them, looked up by ID.
Params paramsOf (const TolvekAudioProcessor& p)
{
    // A linear search by paramID; an unknown ID records a failure and yields 0, so the remaining
    // values are still read.
    auto value = [&p] (const char* id) {
        const auto& all = p.getParameters();
        for (int i = 0; i < all.size(); ++i)
            if (static_cast<const juce::RangedAudioParameter*> (all[i])->paramID == id)
                return p.parameterValue (i);
        ADD_FAILURE() << "no parameter " << id;
        return 0.0f;
    };
    Params e;
    e.voices.attack = value ("attack");
    e.voices.release = value ("release");
    e.voices.decay = value ("decay");
    e.voices.sustain = value ("sustain");
    e.voices.tinemix = value ("tinemix");
    e.voices.tremspeed = value ("tremspeed");
    e.voices.tremapm = value ("tremapm");
    // Each switch is read as on at 0.5 and above.
    e.voices.tineon = value ("tineon") >= 0.5f;
    e.voices.tremon = value ("tremon") >= 0.5f;
    StageParams& s = e.stages;
    s.driveon = value ("driveon") >= 0.5f;
    s.drivegain = value ("drivegain");
    // drivecab is truncated to an int.
    s.drivecab = (int) value ("drivecab");
    s.eqon = value ("eqon") >= 0.5f;
    s.low = value ("low");
    s.mid = value ("mid");
    s.high = value ("high");
    s.choruson = value ("choruson") >= 0.5f;
    s.chorusdelay = value ("chorusdelay");
    s.chorusmix = value ("chorusmix");
    s.reverbon = value ("reverbon") >= 0.5f;
    s.reverbrefecl = value ("reverbrefecl");
    s.reverbmix = value ("reverbmix");
    s.tail = value ("tail");
    s.roomsize = value ("roomsize");
    e.mainout = value ("mainout");
    return e;
}
} // namespace

TEST (ProcessorRender, SoundsAsTheInstrumentWithItsParameters)
{
    TemporaryHome home;
    setfixtures::TempFolder folder;
    ASSERT_TRUE (golden::writeSets (folder));
    auto owner = std::make_unique<TolvekAudioProcessor> (juce::String (folder.path));
    TolvekAudioProcessor& p = *owner;
    const juce::StringArray sets = SamplePath::listSets (p.getSampleFolder());
    ASSERT_GE (sets.indexOf ("kind2.rks"), 0);

    // Every parameter away from its default, each to a different value.
    const auto& all = p.getParameters();
    for (int i = 0; i < all.size(); ++i)
        all[i]->setValueNotifyingHost (0.2f + 0.6f * (float) i / (float) all.size());
    *p.program = sets.indexOf ("kind2.rks");
    // The switches are forced on after the spread, which leaves the lower-indexed ones below 0.5
    // and so off.
    for (auto* on : { p.tineon, p.tremon, p.driveon, p.eqon, p.choruson, p.reverbon })
        *on = true;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);

    golden::Case c { "processor", 2, 48000, 512, golden::allEffects };
    // Read after prepareToPlay, so the reference instrument gets exactly the values the processor
    // holds.
    const Params params = paramsOf (p);
    auto instrument = std::make_unique<Instrument>();
    golden::prepare (*instrument, c.rate, params);
    // The reference instrument loads the same set straight into its set store, without the
    // processor's folder handling.
    instrument->sets.load (folder.path, "kind2.rks", SetStore::Slot::main);

    juce::AudioBuffer<float> buffer (2, c.block);
    std::vector<float> expected ((size_t) c.block);
    size_t next = 0;
    // Renders renderSeconds of audio in whole blocks of 512 samples.
    for (int start = 0; start < (int) (golden::renderSeconds * c.rate); start += c.block)
    {
        juce::MidiBuffer midi;
        instrument->beginBlock();
        // Every event whose time, rounded to samples, falls before this block's end goes into the
        // block at offset 0, both to the processor and to the reference: at 48000 Hz, an event at
        // 0.01 s is sample 480, inside the first block (0 to 511).
        while (next < golden::passage().size() && std::lround (golden::passage()[next].seconds * c.rate) < start + c.block)
        {
            const auto& bytes = golden::passage()[next++].bytes;
            midi.addEvent (bytes.data(), (int) bytes.size(), 0);
            instrument->handleMidi (bytes.data(), (int) bytes.size(), params);
        }
        // beginBlock, then handleMidi, render and endBlock: one block for the reference, matching
        // one processBlock call.
        instrument->render (expected.data(), c.block, params);
        instrument->endBlock();

        buffer.clear();
        p.processBlock (buffer, midi);
        for (int i = 0; i < c.block; ++i)
        {
            // Exact equality: the processor's left and right channels must both hold the
            // reference's mono output unchanged.
            ASSERT_EQ (buffer.getSample (0, i), expected[(size_t) i]) << "sample " << start + i;
            ASSERT_EQ (buffer.getSample (1, i), expected[(size_t) i]) << "sample " << start + i;
        }
    }
}
