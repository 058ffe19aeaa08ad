#pragma once

// Helpers for the factory preset tests: values "elsewhere" (every parameter
// away from a preset's value), and Tolvek's own state read back from what a
// host saved (the LV2 hosts' state text, VST3 component state).

#include "FactoryPresets.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace presets
{
// The factory presets' names, in the list's order.
inline juce::StringArray names()
{
    juce::StringArray all;
    for (const auto& preset : FactoryPresets::presets)
        all.add (preset.name);
    return all;
}

// The preset's value of the parameter `id`, or null for `program`, which no preset sets.
inline const FactoryPresets::Value* valueOf (const FactoryPresets::Preset& preset, const juce::String& id)
{
    for (const auto& value : preset.values)
        if (id == value.id)
            return &value;
    return nullptr;
}

// A plain value of `parameter` on its grid that differs from `away`: a switch
// flipped, the next cabinet, a float a quarter of its range off.
inline float elsewhere (const juce::RangedAudioParameter& parameter, float away)
{
    if (parameter.isBoolean())
        return 1.0f - away;
    const float normalised = parameter.convertTo0to1 (away);
    return parameter.convertFrom0to1 (normalised < 0.5f ? normalised + 0.25f : normalised - 0.25f);
}

// A state block with every parameter away from `preset` and `program` at `program`.
inline juce::MemoryBlock stateAwayFrom (const FactoryPresets::Preset& preset, int program)
{
    const auto processor = std::make_unique<TolvekAudioProcessor> (juce::String());
    for (const auto& value : preset.values)
    {
        auto* parameter = processor->getParameterById (value.id);
        parameter->setValue (parameter->convertTo0to1 (elsewhere (*parameter, value.value)));
    }
    *processor->program = program;
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    return block;
}

// Tolvek's state inside an LV2 host's saved state text: the framework's base64
// text under its StateString property.
inline bool restoreFromLv2State (const juce::String& text, TolvekAudioProcessor& into)
{
    const juce::String key = "<https://quarmbeck.net/plugins/tolvek:StateString> \"";
    if (! text.contains (key))
        return false;
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\"", false, false)))
        return false;
    into.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

// The preset's 25 values held exactly, and `program` as it was.
inline void expectHolds (const TolvekAudioProcessor& processor, const FactoryPresets::Preset& preset, int program)
{
    for (const auto& value : preset.values)
        EXPECT_EQ (plainValue (*processor.getParameterById (value.id)), value.value) << preset.name << ": " << value.id;
    EXPECT_EQ (processor.program->get(), program) << preset.name << ": the set must stay";
}
} // namespace presets
