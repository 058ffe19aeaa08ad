// The generated LV2 bundle's metadata: it validates against the LV2 schemas,
// and lilv's lv2info shows the instrument with its 26 parameters as control ports.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "PresetFixtures.h"

#include <cstdio>
#include <map>

namespace
{
const char* const lv2Uri = "https://quarmbeck.net/plugins/tolvek";

// Runs a shell command, returning its exit status and output (stdout and stderr).
int run (const juce::String& command, juce::String& output)
{
    output.clear();
    FILE* pipe = popen ((command + " 2>&1").toRawUTF8(), "r");
    if (pipe == nullptr)
        return -1;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0)
        output += juce::String::fromUTF8 (chunk, (int) got);
    return pclose (pipe);
}

bool haveTool (const char* name)
{
    juce::String ignored;
    return run (juce::String ("command -v ") + name, ignored) == 0;
}

juce::String bundleFiles()
{
    juce::String files;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TOLVEK_LV2_BUNDLE), false, "*.ttl"))
        files << " '" << entry.getFile().getFullPathName() << "'";
    return files;
}

// lv2info's preset listing: one line per preset label after "Presets:", up to a blank line.
juce::StringArray presetLabels (const juce::String& lv2infoOutput)
{
    juce::StringArray lines, labels;
    lines.addLines (lv2infoOutput);
    const int first = lines.indexOf ("\tPresets: ") + 1;
    for (int i = first; first > 0 && i < lines.size() && lines[i].isNotEmpty(); ++i)
        labels.add (lines[i].trim());
    return labels;
}

juce::String lv2info (int& status)
{
    juce::String output;
    // lilv needs the LV2 core bundle beside ours to know the plug-in classes.
    status = run ("LV2_PATH='" + juce::File (TOLVEK_LV2_BUNDLE).getParentDirectory().getFullPathName() + ":/usr/lib/lv2' lv2info " + lv2Uri, output);
    return output;
}
} // namespace

// JUCE 7.0.5's generated TTL breaks these LV2 schema rules; everything else
// must validate. Each entry: the error text and what its subject must hold.
struct KnownJuceError
{
    const char* error;
    const char* detail;
};
const KnownJuceError knownJuceErrors[] = {
    // doap:maintainer and doap:release on a plug-in that is not typed doap:Project.
    { "Subject not in domain <http://usefulinc.com/ns/doap#Project>", "http://usefulinc.com/ns/doap#" },
    // The UI lists features and extension data that are not declared as such.
    { "Object not in range <http://lv2plug.in/ns/lv2core#Feature>", "https://quarmbeck.net/plugins/tolvek:UI" },
    { "Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>", "https://quarmbeck.net/plugins/tolvek:UI" },
};

TEST (Lv2Metadata, BundleValidatesApartFromJucesKnownFaults)
{
    // scripts/install-deps.sh installs both: a missing tool is a failure.
    ASSERT_TRUE (haveTool ("lv2_validate") && haveTool ("sord_validate")) << "lv2_validate (lv2-dev) and sord_validate (sordi) are needed";
    const juce::String files = bundleFiles();
    ASSERT_TRUE (files.contains ("manifest.ttl")) << files;

    // The validator ends with "Found <n> errors among <m> files ...": without
    // that line nothing was validated.
    juce::String output;
    run ("lv2_validate" + files, output);
    const juce::String summary = output.fromLastOccurrenceOf ("Found ", true, false);
    ASSERT_TRUE (summary.startsWith ("Found ") && summary.contains (" errors among ")) << "lv2_validate said: " << output;

    // An error is reported as "error: <text>" followed by the three terms of the triple.
    juce::StringArray lines;
    lines.addLines (output);
    int errors = 0, known = 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (! lines[i].startsWith ("error: "))
            continue;
        ++errors;
        const juce::String text = lines[i].fromFirstOccurrenceOf ("error: ", false, false).trim();
        const juce::String triple = lines[i + 1] + " " + lines[i + 2] + " " + lines[i + 3];
        bool isKnown = false;
        for (const auto& k : knownJuceErrors)
            isKnown = isKnown || (text == k.error && triple.contains (k.detail));
        if (isKnown)
            ++known;
        else
            ADD_FAILURE() << "lv2_validate: " << text << "\n  " << triple;
    }
    EXPECT_EQ (summary.fromFirstOccurrenceOf ("Found ", false, false).getIntValue(), errors) << "errors counted apart from the listed ones:\n"
                                                                                             << output;
    std::printf ("[ lv2      ] lv2_validate: %d errors, %d of them the known ones of JUCE's generated TTL\n", errors, known);
}

// Hosts show a preset by its label: an empty one is a blank entry in their
// menus. The bundle lists the factory presets, and nothing else.
TEST (Lv2Metadata, EveryPresetHasALabel)
{
    if (! haveTool ("lv2info"))
        GTEST_SKIP() << "lv2info (lilv-utils) is needed";
    int status = -1;
    const juce::String output = lv2info (status);
    ASSERT_EQ (status, 0) << output;
    ASSERT_TRUE (output.contains ("\tPresets: ")) << output;
    juce::StringArray labels = presetLabels (output);
    for (const auto& label : labels)
        EXPECT_TRUE (label.isNotEmpty()) << output;

    juce::StringArray factoryNames = presets::names();
    labels.sort (false);
    factoryNames.sort (false);
    EXPECT_EQ (labels, factoryNames) << output;
}

TEST (Lv2Metadata, Lv2InfoShowsTheInstrumentAndItsParametersAsControlPorts)
{
    ASSERT_TRUE (haveTool ("lv2info") && haveTool ("sordi")) << "lv2info (lilv-utils) and sordi are needed";
    const juce::File bundle (TOLVEK_LV2_BUNDLE);
    // lilv needs the LV2 core bundle beside ours to know the plug-in classes.
    juce::String output;
    ASSERT_EQ (run ("LV2_PATH='" + bundle.getParentDirectory().getFullPathName() + ":/usr/lib/lv2' lv2info " + lv2Uri, output), 0) << output;
    EXPECT_TRUE (output.contains ("Name:              Tolvek")) << output;
    EXPECT_TRUE (output.contains ("Class:             Instrument Plugin")) << output;
    EXPECT_TRUE (output.contains ("Port 0:")) << output;

    // Each parameter is an input control port after the framework's seven ports,
    // in parameter order, under the hosts' names; no patch property is left.
    std::map<juce::String, juce::String> ports; // symbol -> the port's lines
    juce::StringArray lines;
    lines.addLines (output);
    juce::String symbol, block;
    for (const auto& line : lines)
    {
        if (line.trim().startsWith ("Port ") && symbol.isNotEmpty())
            ports[symbol] = block;
        if (line.trim().startsWith ("Port "))
            symbol = {}, block = {};
        if (line.trim().startsWith ("Symbol:"))
            symbol = line.fromFirstOccurrenceOf ("Symbol:", false, false).trim();
        block << line.trim() << "\n";
    }
    if (symbol.isNotEmpty())
        ports[symbol] = block;
    ASSERT_EQ (run ("sordi 'file://" + bundle.getChildFile ("dsp.ttl").getFullPathName() + "'", output), 0) << output;
    EXPECT_FALSE (output.contains ("http://lv2plug.in/ns/ext/patch#writable")) << output;
    EXPECT_FALSE (output.contains ("http://lv2plug.in/ns/lv2core#Parameter")) << output;

    const char* const ids[] = { "attack", "release", "decay", "sustain", "tinemix", "low", "mid", "high", "tremspeed",
                                "tremapm", "drivegain", "reverbmix", "reverbrefecl", "roomsize", "tail", "chorusdelay",
                                "chorusmix", "mainout", "drivecab", "program", "choruson", "reverbon", "eqon", "tineon",
                                "tremon", "driveon" };
    const char* const names[] = { "Attack", "Release", "Decay", "Sustain", "Tine Mix", "Low", "Mid", "High",
                                  "Trem Speed", "Trem Amp", "Drive Gain", "Reverb Mix", "Reflection Fact.",
                                  "Room Size", "Reverb Tail", "Chorus Speed.", "Chorus Streng.", "Output Vol.",
                                  "Cabinet", "Program", "Chorus", "Reverb", "EQ", "Tine Octave Up", "Trem", "Drive" };
    struct Range
    {
        const char *minimum, *maximum, *def, *property;
    };
    const Range ranges[] = { { "0", "1", "0", "" }, { "0", "5", "0.1", "" }, { "0", "1", "0", "" }, { "0", "1", "1", "" }, { "0", "1", "0", "" }, { "0.1778", "5.6234", "1", "" }, { "0.1778", "5.6234", "1", "" }, { "0.1778", "5.6234", "1", "" }, { "0", "1", "0.5", "" }, { "0", "1", "0.5", "" }, { "1", "50", "1", "" }, { "0", "1", "0.3", "" }, { "0", "1", "0.3", "" }, { "10", "100", "10", "" }, { "0", "1", "0.2", "" }, { "0.3", "8", "3", "" }, { "0.1", "1", "0.5", "" }, { "0", "5", "1", "" }, { "0", "5", "3", "integer" }, { "0", "255", "0", "integer" } };
    const auto number = [] (const char* text) { return juce::String (juce::String (text).getFloatValue(), 6, false); };
    for (int i = 0; i < 26; ++i)
    {
        ASSERT_TRUE (ports.count (ids[i]) == 1) << ids[i] << "\n"
                                                << output;
        const juce::String& port = ports[ids[i]];
        const Range range = i < 20 ? ranges[i] : Range { "0", "1", "0", "toggled" };
        EXPECT_TRUE (port.contains ("Port " + juce::String (7 + i) + ":")) << port;
        EXPECT_TRUE (port.contains ("lv2core#ControlPort") && port.contains ("lv2core#InputPort")) << port;
        EXPECT_TRUE (port.contains (juce::String ("Name:        ") + names[i] + "\n")) << port;
        EXPECT_TRUE (port.contains ("Minimum:     " + number (range.minimum) + "\n")) << port;
        EXPECT_TRUE (port.contains ("Maximum:     " + number (range.maximum) + "\n")) << port;
        EXPECT_TRUE (port.contains ("Default:     " + number (range.def) + "\n")) << port;
        EXPECT_EQ (port.contains ("Properties:"), *range.property != 0) << port;
        if (*range.property != 0)
            EXPECT_TRUE (port.contains (juce::String ("lv2core#") + range.property)) << port;
    }
}
