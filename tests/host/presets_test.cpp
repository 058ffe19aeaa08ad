// The factory presets loaded as hosts load them: each VST3 preset file through
// the framework's VST3 hosting (its VST3 client extension's setPreset), each
// LV2 preset through the framework's LV2 hosting (lilv), with every value set
// elsewhere first. The 25 values must then be the list's exactly, and the set
// (`program`) the one that was playing.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PresetFixtures.h"

namespace
{
// The `program` value every preset is loaded over. It goes both into the state set before each
// load and into the check after it, so the check can compare the set against the one that was
// playing.
constexpr int programBefore = 7;

// `found` must hold exactly one type; zero or several matches give nullptr, as does a failed
// creation, whose error text is dropped. The instance is prepared with the same 48 kHz and 512
// samples it was created with, so the tests can process blocks at once.
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance != nullptr)
        instance->prepareToPlay (48000.0, 512);
    return instance;
}

void renderBlock (juce::AudioPluginInstance& instance)
{
    // JUCE leaves a new AudioBuffer's samples undefined, so they are cleared before the block. The
    // tests call this between changing the instance and reading its state back.
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}

// The framework's VST3 hosting keeps the component's state under "IComponent".
juce::MemoryBlock vst3HostState (const juce::MemoryBlock& componentState)
{
    // Builds the XML the framework's VST3 hosting writes in getStateInformation: the component's
    // bytes as base64 text in an "IComponent" child. copyXmlToBinary turns it into the binary form
    // setStateInformation expects.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

bool restoreFromVst3HostState (juce::AudioPluginInstance& instance, TolvekAudioProcessor& into)
{
    // Reverses vst3HostState. It returns false, leaving `into` untouched, when the saved data is
    // not XML, has no IComponent child, or holds invalid base64.
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock block;
    if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()))
        return false;
    into.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

juce::RangedAudioParameter* parameterNamed (TolvekAudioProcessor& processor, const juce::String& name)
{
    // A linear search on the display name, cut to 64 characters as in the caller's lookup; the
    // first match wins. It returns nullptr when no name matches or the match is not a ranged
    // parameter.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == name)
            return dynamic_cast<juce::RangedAudioParameter*> (parameter);
    return nullptr;
}

struct PresetVisitor : juce::ExtensionsVisitor
{
    explicit PresetVisitor (const juce::MemoryBlock& fileToLoad) : file (fileToLoad) {}
    // getExtensions calls visitVST3Client only for a VST3-hosted instance, so `loaded` stays false
    // for other formats or a failed setPreset. `file` is a reference, so the block must outlive
    // the visitor.
    void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (file); }
    const juce::MemoryBlock& file;
    bool loaded = false;
};
} // namespace

TEST (FactoryPresets, EachVst3PresetFileLoadsItsValuesAndKeepsTheSet)
{
    juce::VST3PluginFormat format;
    const auto instance = load (format, TOLVEK_VST3_BUNDLE);
    ASSERT_NE (instance, nullptr);
    const juce::File folder (TOLVEK_PRESET_DIR "/vst3");
    // Exactly one file per listed preset, so a missing or extra file fails before any load.
    ASSERT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.vstpreset"), (int) std::size (FactoryPresets::presets));

    for (const auto& preset : FactoryPresets::presets)
    {
        const juce::MemoryBlock away = vst3HostState (presets::stateAwayFrom (preset, programBefore));
        // The preset is applied over a state whose values all differ from its own, so a value the
        // file failed to set would still differ and be caught.
        instance->setStateInformation (away.getData(), (int) away.getSize());

        juce::MemoryBlock file;
        ASSERT_TRUE (folder.getChildFile (juce::String (preset.name) + ".vstpreset").loadFileAsData (file)) << preset.name;
        PresetVisitor visitor (file);
        instance->getExtensions (visitor);
        EXPECT_TRUE (visitor.loaded) << preset.name;
        // The block comes between the load and the read-back of the state.
        renderBlock (*instance);

        const auto held = std::make_unique<TolvekAudioProcessor> (juce::String());
        ASSERT_TRUE (restoreFromVst3HostState (*instance, *held));
        presets::expectHolds (*held, preset, programBefore);
    }
}

TEST (FactoryPresets, EachLv2PresetLoadsItsValuesAndKeepsTheSet)
{
    juce::LV2PluginFormat format;
    // Only the bundle's parent folder is searched, without recursing into other folders.
    format.searchPathsForPlugins (juce::FileSearchPath (juce::File (TOLVEK_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);
    const auto instance = load (format, "https://quarmbeck.net/plugins/tolvek");
    ASSERT_NE (instance, nullptr);
    const auto reference = std::make_unique<TolvekAudioProcessor> (juce::String());

    juce::StringArray programs;
    // The instance's program names; each preset's index is later found among them by name.
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        programs.add (instance->getProgramName (i));

    for (const auto& preset : FactoryPresets::presets)
    {
        ASSERT_TRUE (programs.contains (preset.name)) << preset.name << " is not among " << programs.joinIntoString (", ");
        // The host's controls are the ports: each moved away from the preset's value.
        for (auto* hosted : instance->getParameters())
        {
            auto* parameter = parameterNamed (*reference, hosted->getName (64));
            // The host's parameters are matched to the reference processor's by name. The
            // reference's objects only supply ranges and IDs.
            if (parameter == nullptr)
                continue; // the host's own bypass
            const float plain = parameter == reference->program ? (float) programBefore : presets::elsewhere (*parameter, presets::valueOf (preset, parameter->paramID)->value);
            const auto range = parameter->getNormalisableRange();
            // The host's parameter runs linearly over the plain range, ignoring skew. For a range
            // of 0 to 5 and a plain value of 2.5 it is set to 0.5.
            hosted->setValueNotifyingHost ((plain - range.start) / (range.end - range.start));
        }
        // Moves the ports into the plug-in before the program switch, so the preset must overwrite
        // them.
        renderBlock (*instance);

        instance->setCurrentProgram (programs.indexOf (preset.name));
        renderBlock (*instance);

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        const auto held = std::make_unique<TolvekAudioProcessor> (juce::String());
        ASSERT_TRUE (presets::restoreFromLv2State (saved.toString(), *held)) << saved.toString();
        presets::expectHolds (*held, preset, programBefore);
    }
}
