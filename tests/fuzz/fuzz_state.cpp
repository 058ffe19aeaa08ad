// State-block fuzz target: any bytes handed to setStateInformation must leave
// every parameter within its own range, a block must render finite audio
// afterwards, and a state the processor accepted must save, restore and save
// again to the same bytes.
//
// The sets are small ones written into fuzz-sets/ of the working folder.

#include "PluginProcessor.h"
#include "plugin_fuzz_sets.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_state: %s\n", what);
        std::abort();
    }
}

juce::ScopedJuceInitialiser_GUI* framework = nullptr;
TolvekAudioProcessor* processor = nullptr;
juce::AudioBuffer<float>* buffer = nullptr;
juce::MidiBuffer* midi = nullptr;
juce::MemoryBlock* firstSave = nullptr;
juce::MemoryBlock* secondSave = nullptr;
juce::String* setsFolder = nullptr;

void makeProcessor()
{
    delete processor;
    processor = new TolvekAudioProcessor (*setsFolder);
    processor->setRateAndBufferSizeDetails (48000.0, 64);
    processor->prepareToPlay (48000.0, 64);
}

void checkParameters()
{
    for (int i = 0; i < TolvekAudioProcessor::numParameters; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[i]);
        const float normalised = p->getValue();
        const float plain = processor->parameterValue (i);
        const auto& range = p->getNormalisableRange();
        if (! (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f
               && std::isfinite (plain) && plain >= range.start && plain <= range.end))
        {
            std::fprintf (stderr, "fuzz_state: %s holds %g (normalised %g)\n", p->paramID.toRawUTF8(), plain, normalised);
            std::abort();
        }
    }
}

void renderAndCheck()
{
    midi->clear();
    midi->addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi->addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 127), 0);
    buffer->clear();
    processor->processBlock (*buffer, *midi);
    // Loosest chain: two notes with full tines (4), three EQ bands at +15 dB
    // (17), the reverb's combs near their steady-state gain at reflection 1
    // (about 830 for a held tone) and volume 5. Only a runaway exceeds this.
    for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
        {
            const float x = buffer->getReadPointer (ch)[i];
            require (std::isfinite (x), "output not finite");
            require (std::abs (x) < 1.0e6f, "output out of bounds");
        }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    framework = new juce::ScopedJuceInitialiser_GUI();
    setsFolder = new juce::String (writeFuzzSets ((std::filesystem::current_path() / "fuzz-sets").string()));
    makeProcessor();
    buffer = new juce::AudioBuffer<float> (2, 64);
    midi = new juce::MidiBuffer();
    midi->ensureSize (256);
    firstSave = new juce::MemoryBlock();
    secondSave = new juce::MemoryBlock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    processor->setStateInformation (data, (int) size);
    checkParameters();
    renderAndCheck();

    // Whatever was restored, the processor's own save must round-trip exactly.
    processor->getStateInformation (*firstSave);
    processor->setStateInformation (firstSave->getData(), (int) firstSave->getSize());
    checkParameters();
    processor->getStateInformation (*secondSave);
    require (*firstSave == *secondSave, "save, restore, save changed the block");
    return 0;
}
