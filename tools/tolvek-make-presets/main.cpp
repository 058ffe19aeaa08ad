// tolvek-make-presets: reads the factory preset list (presets/factory-presets.txt)
// and writes what the build makes of it:
//   OUTDIR/FactoryPresets.h          the table tolvek-render and the LV2 build compile in
//   OUTDIR/vst3/NAME.vstpreset       one VST3 preset file per preset
// Every value is checked on a live processor: a host that sets it, saves the
// state and restores it must read back exactly the value the list gives.
#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace
{
struct Preset
{
    juce::String name;
    int line = 0;
    std::map<juce::String, float> values; // by parameter ID
};

struct Failure
{
    juce::String message;
};

juce::RangedAudioParameter& parameterAt (TolvekAudioProcessor& processor, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

// The preset list leaves out the sample set: its position in the folder is not
// a preset's to know, so loading a preset keeps the set that is playing.
bool isPresetParameter (const juce::RangedAudioParameter& parameter) { return parameter.paramID != "program"; }

// The shortest decimal text that reads back as exactly `value`, always with a
// decimal point (LV2 hosts read a plain integer literal as an integer).
juce::String exactText (float value)
{
    char text[64] = {};
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) value);
        if (std::strchr (text, 'e') == nullptr && std::strtof (text, nullptr) == value)
            break;
    }
    juce::String result (text);
    return result.containsChar ('.') ? result : result + ".0";
}

bool isNameCharacter (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == ' ' || c == '-'; }

std::vector<Preset> readList (const juce::File& list, TolvekAudioProcessor& processor)
{
    const juce::String where = list.getFileName();
    if (! list.existsAsFile())
        throw Failure { "cannot read " + list.getFullPathName() };
    juce::StringArray lines;
    lines.addLines (list.loadFileAsString());

    std::vector<Preset> presets;
    for (int i = 0; i < lines.size(); ++i)
    {
        const juce::String at = where + ":" + juce::String (i + 1) + ": ";
        const juce::String line = lines[i].upToFirstOccurrenceOf ("#", false, false).trim();
        if (line.isEmpty())
            continue;
        if (line.startsWithChar ('['))
        {
            const juce::String name = line.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false);
            if (! line.endsWithChar (']') || name.isEmpty() || name.trim() != name)
                throw Failure { at + "a preset starts with a line [Name]" };
            for (auto c : name)
                if (! isNameCharacter (c))
                    throw Failure { at + "a preset name holds letters, digits, spaces and hyphens only (it names a file)" };
            for (const auto& other : presets)
                if (other.name.equalsIgnoreCase (name))
                    throw Failure { at + "a second preset named " + name };
            presets.push_back ({ name, i + 1, {} });
            continue;
        }
        if (presets.empty())
            throw Failure { at + "a value before the first [Name] line" };
        const juce::String id = line.upToFirstOccurrenceOf (" ", false, false);
        const juce::String text = line.fromFirstOccurrenceOf (" ", false, false).trim();
        auto* parameter = processor.getParameterById (id);
        if (parameter == nullptr || ! isPresetParameter (*parameter))
            throw Failure { at + "'" + id + "' is not a parameter a preset sets" };
        if (presets.back().values.count (id) != 0)
            throw Failure { at + id + " is set twice" };
        char* end = nullptr;
        const float value = std::strtof (text.toRawUTF8(), &end);
        if (text.isEmpty() || *end != 0 || ! std::isfinite (value))
            throw Failure { at + id + ": '" + text + "' is not a number" };

        // The value a host holds after setting it (as the LV2 build's ports do) must be the value itself.
        parameter->setValue (parameter->convertTo0to1 (value));
        const float held = plainValue (*parameter);
        if (held != value)
            throw Failure { at + id + " " + text + " is not on its grid: a host holds " + exactText (held) };
        presets.back().values[id] = value;
    }

    if (presets.empty())
        throw Failure { where + ": no presets" };
    for (const auto& preset : presets)
        for (int index = 0; index < processor.getParameters().size(); ++index)
        {
            const auto& parameter = parameterAt (processor, index);
            if (isPresetParameter (parameter) && preset.values.count (parameter.paramID) == 0)
                throw Failure { where + ":" + juce::String (preset.line) + ": " + preset.name + " does not set " + parameter.paramID };
        }
    return presets;
}

// The processor's saved state for the preset, without `program`: restoring it
// keeps the set that is playing. The values must come back exactly from it.
juce::MemoryBlock stateBlock (const Preset& preset, TolvekAudioProcessor& processor)
{
    for (const auto& [id, value] : preset.values)
        processor.getParameterById (id)->setValue (processor.getParameterById (id)->convertTo0to1 (value));
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (xml == nullptr)
        throw Failure { "the processor's saved state does not parse" };
    xml->removeAttribute ("program");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    const auto restoredOwner = std::make_unique<TolvekAudioProcessor> (juce::String());
    restoredOwner->setStateInformation (block.getData(), (int) block.getSize());
    for (const auto& [id, value] : preset.values)
        if (plainValue (*restoredOwner->getParameterById (id)) != value)
            throw Failure { preset.name + ": " + id + " " + exactText (value) + " does not survive the saved state" };
    return block;
}

// The framework's VST3 component class: two fixed words, then the manufacturer
// and plug-in codes, written as VST3 preset files name a class.
juce::String vst3ClassId()
{
    char text[40] = {};
    std::snprintf (text, sizeof (text), "%08X%08X%08X%08X", 0xABCDEF01u, 0x9182FAEBu, (unsigned) JucePlugin_ManufacturerCode,
                   (unsigned) JucePlugin_PluginCode);
    return text;
}

// A VST3 preset file: header (id, version, class, offset of the chunk list), the
// component state, then the chunk list naming it.
juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& componentState)
{
    constexpr juce::int64 headerSize = 4 + 4 + 32 + 8;
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (vst3ClassId().toRawUTF8(), 32);
    out.writeInt64 (headerSize + (juce::int64) componentState.getSize());
    out.write (componentState.getData(), componentState.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) componentState.getSize());
    return out.getMemoryBlock();
}

juce::String uriName (const juce::String& name) { return name.toLowerCase().replaceCharacter (' ', '-'); }

juce::String floatLiteral (float value)
{
    char text[64] = {};
    std::snprintf (text, sizeof (text), "%a", (double) value);
    return juce::String (text) + "f";
}

juce::String table (const std::vector<Preset>& presets, TolvekAudioProcessor& processor, const juce::String& listName)
{
    juce::String out;
    out << "// Generated by tolvek-make-presets from " << listName << ": edit the list, not this file.\n"
        << "#pragma once\n\n"
        << "namespace FactoryPresets\n{\n"
        << "struct Value\n{\n    const char* id;\n    float value;\n    const char* text; // the shortest decimal text of `value`\n};\n\n"
        << "struct Preset\n{\n    const char* name;\n    const char* uriName; // the name as a URI segment\n    Value values["
        << (processor.getParameters().size() - 1) << "]; // in parameter order\n};\n\n"
        << "inline constexpr Preset presets[] = {\n";
    for (const auto& preset : presets)
    {
        out << "    { \"" << preset.name << "\", \"" << uriName (preset.name) << "\", {\n";
        for (int index = 0; index < processor.getParameters().size(); ++index)
        {
            const auto& parameter = parameterAt (processor, index);
            if (! isPresetParameter (parameter))
                continue;
            const float value = preset.values.at (parameter.paramID);
            out << "        { \"" << parameter.paramID << "\", " << floatLiteral (value) << ", \"" << exactText (value) << "\" },\n";
        }
        out << "    } },\n";
    }
    out << "};\n} // namespace FactoryPresets\n";
    return out;
}

void writeOutputs (const std::vector<Preset>& presets, TolvekAudioProcessor& processor, const juce::File& list, const juce::File& outDir)
{
    std::vector<juce::MemoryBlock> files;
    for (const auto& preset : presets)
        files.push_back (vst3PresetFile (stateBlock (preset, processor)));

    const juce::File vst3Dir = outDir.getChildFile ("vst3");
    if (! vst3Dir.createDirectory())
        throw Failure { "cannot create " + vst3Dir.getFullPathName() };
    for (const auto& stale : vst3Dir.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        stale.deleteFile();
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const juce::File file = vst3Dir.getChildFile (presets[i].name + ".vstpreset");
        if (! file.replaceWithData (files[i].getData(), files[i].getSize()))
            throw Failure { "cannot write " + file.getFullPathName() };
    }
    const juce::File header = outDir.getChildFile ("FactoryPresets.h");
    if (! header.replaceWithText (table (presets, processor, "presets/" + list.getFileName()), false, false, "\n"))
        throw Failure { "cannot write " + header.getFullPathName() };
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs ("usage: tolvek-make-presets LIST.txt OUTDIR\n", stderr);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::File list = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    try
    {
        const auto processor = std::make_unique<TolvekAudioProcessor> (juce::String());
        const std::vector<Preset> presets = readList (list, *processor);
        writeOutputs (presets, *processor, list, outDir);
        std::printf ("%d factory presets in %s\n", (int) presets.size(), outDir.getFullPathName().toRawUTF8());
        return 0;
    }
    catch (const Failure& failure)
    {
        std::fprintf (stderr, "tolvek-make-presets: %s\n", failure.message.toRawUTF8());
        return 1;
    }
}
