// The LV2 build in Ardour: its headless Lua session tool (ardour7-lua, on the
// "None (Dummy)" backend) makes a session with a MIDI track holding the built
// bundle, reads the 26 values Ardour shows, sets three, saves, reopens and
// reads all 26 again. The values Ardour shows must be the plug-in's own: its
// defaults at first, and what the plug-in saved in the session's state.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "PresetFixtures.h"
#include "TemporaryHome.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace
{
constexpr int firstPort = 7; // after the framework's audio, event, latency, free-wheeling and enabled ports

struct ArdourRun
{
    int status = -1;
    juce::String output;
    std::map<int, double> values; // port index -> value Ardour shows
    juce::StringArray presets; // the labels Ardour lists
};

ArdourRun runArdour (const juce::File& home, const juce::String& arguments)
{
    // Ardour keeps its configuration under HOME; the bundle comes from LV2_PATH only.
    const juce::String command = "cd '" + home.getFullPathName() + "' && HOME='" + home.getFullPathName()
        + "' XDG_CONFIG_HOME='" + home.getFullPathName() + "/.config' LV2_PATH='"
        + juce::File (TOLVEK_LV2_BUNDLE).getParentDirectory().getFullPathName()
        + "' timeout -k 10 180 ardour7-lua '" TOLVEK_SOURCE_DIR "/tests/host/lv2_ardour_session.lua' "
        + arguments + " 2>&1";
    ArdourRun run;
    if (FILE* pipe = popen (command.toRawUTF8(), "r"))
    {
        char chunk[4096];
        size_t got = 0;
        while ((got = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0)
            run.output += juce::String::fromUTF8 (chunk, (int) got);
        run.status = pclose (pipe);
    }
    juce::StringArray lines;
    lines.addLines (run.output);
    for (const auto& line : lines)
    {
        if (line.startsWith ("VALUE "))
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            run.values[fields[1].getIntValue()] = fields[2].getDoubleValue();
        }
        if (line.startsWith ("PRESET "))
            run.presets.add (line.fromFirstOccurrenceOf ("PRESET ", false, false));
    }
    return run;
}

bool haveArdourLua() { return std::system ("command -v ardour7-lua > /dev/null 2>&1") == 0; }

// The plug-in's own state as Ardour saved it: the framework's base64 text in
// the session's LV2 state file, read back by a fresh processor.
bool readSavedState (const juce::File& session, TolvekAudioProcessor& into)
{
    for (const auto& entry : juce::RangedDirectoryIterator (session.getChildFile ("plugins"), true, "state.ttl"))
        if (presets::restoreFromLv2State (entry.getFile().loadFileAsString(), into))
            return true;
    return false;
}

// Floats snap to a 0.01 grid inside the plug-in; Ardour keeps what it set.
::testing::AssertionResult sameValue (double shown, float held)
{
    if (std::abs (shown - (double) held) <= 0.005 + 1e-6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Ardour shows " << shown << ", the plug-in holds " << held;
}
} // namespace

TEST (Lv2InArdour, ShowsThePluginsValuesAfterLoadSaveAndReopen)
{
    if (! haveArdourLua())
        GTEST_SKIP() << "ardour7-lua (Debian package ardour) is needed";
    const TemporaryHome home;
    const juce::File session = home.folder.getChildFile ("session");
    // Processors hold their buffers as members: too large for the stack.
    const auto freshInstance = std::make_unique<TolvekAudioProcessor> (juce::String());
    const TolvekAudioProcessor& fresh = *freshInstance;
    ASSERT_EQ (fresh.getParameters().size(), TolvekAudioProcessor::numParameters);

    // Release, the cabinet and the equaliser switch: a float, an integer, a switch.
    const std::map<int, double> changes { { 1, 2.5 }, { 18, 5.0 }, { 22, 1.0 } };
    juce::String arguments = "create '" + session.getFullPathName() + "'";
    for (const auto& [index, value] : changes)
        arguments << " " << (firstPort + index) << "=" << value;

    const ArdourRun created = runArdour (home.folder, arguments);
    ASSERT_EQ (created.status, 0) << created.output;
    ASSERT_TRUE (created.output.contains ("\nDONE")) << created.output;
    ASSERT_EQ ((int) created.values.size(), TolvekAudioProcessor::numParameters) << created.output;
    for (int i = 0; i < TolvekAudioProcessor::numParameters; ++i)
        EXPECT_TRUE (sameValue (created.values.at (firstPort + i), fresh.parameterValue (i)))
            << fresh.getParameters()[i]->getName (64) << " after load";

    const auto savedInstance = std::make_unique<TolvekAudioProcessor> (juce::String());
    TolvekAudioProcessor& saved = *savedInstance;
    ASSERT_TRUE (readSavedState (session, saved)) << "no Tolvek state in the saved session";

    const ArdourRun reopened = runArdour (home.folder, "reopen '" + session.getFullPathName() + "'");
    ASSERT_EQ (reopened.status, 0) << reopened.output;
    ASSERT_EQ ((int) reopened.values.size(), TolvekAudioProcessor::numParameters) << reopened.output;
    for (int i = 0; i < TolvekAudioProcessor::numParameters; ++i)
    {
        const auto change = changes.find (i);
        const double expected = change != changes.end() ? change->second : (double) fresh.parameterValue (i);
        const juce::String name = fresh.getParameters()[i]->getName (64);
        EXPECT_NEAR (reopened.values.at (firstPort + i), expected, 1e-6) << name << " after reopening";
        EXPECT_TRUE (sameValue (reopened.values.at (firstPort + i), saved.parameterValue (i))) << name << " in the saved state";
    }
}

// Ardour lists the factory presets by name and loads one into an instance
// whose every value is elsewhere and whose set is the second: Tolvek's own saved
// state then holds the preset's 25 values exactly and still the second set,
// and so does the session saved again after reopening it.
TEST (Lv2InArdour, ListsTheFactoryPresetsAndLoadsOneExactly)
{
    if (! haveArdourLua())
        GTEST_SKIP() << "ardour7-lua (Debian package ardour) is needed";
    const TemporaryHome home;
    const juce::File session = home.folder.getChildFile ("session");
    const auto& preset = FactoryPresets::presets[std::size (FactoryPresets::presets) - 1];
    constexpr int secondSet = 1;

    const auto referenceInstance = std::make_unique<TolvekAudioProcessor> (juce::String());
    TolvekAudioProcessor& reference = *referenceInstance;
    juce::String arguments = "create '" + session.getFullPathName() + "'";
    for (int i = 0; i < TolvekAudioProcessor::numParameters; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (reference.getParameters()[i]);
        const auto* presetValue = presets::valueOf (preset, parameter->paramID);
        const float value = presetValue != nullptr ? presets::elsewhere (*parameter, presetValue->value) : (float) secondSet;
        arguments << " " << (firstPort + i) << "=" << juce::String (value, 9);
    }
    arguments << " 'load=" << preset.name << "'";

    const ArdourRun created = runArdour (home.folder, arguments);
    ASSERT_EQ (created.status, 0) << created.output;
    ASSERT_TRUE (created.output.contains ("\nDONE")) << created.output;
    juce::StringArray listed = created.presets, factoryNames = presets::names();
    listed.sort (false);
    factoryNames.sort (false);
    EXPECT_EQ (listed, factoryNames) << created.output;

    const auto savedInstance = std::make_unique<TolvekAudioProcessor> (juce::String());
    ASSERT_TRUE (readSavedState (session, *savedInstance)) << "no Tolvek state in the saved session";
    presets::expectHolds (*savedInstance, preset, secondSet);

    const ArdourRun reopened = runArdour (home.folder, "reopen '" + session.getFullPathName() + "' save");
    ASSERT_EQ (reopened.status, 0) << reopened.output;
    ASSERT_TRUE (reopened.output.contains ("\nDONE")) << reopened.output;
    // Ardour keeps its controls in double precision: they read back as the preset's floats.
    for (int i = 0; i < TolvekAudioProcessor::numParameters; ++i)
    {
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (reference.getParameters()[i]);
        if (const auto* presetValue = presets::valueOf (preset, parameter->paramID))
            EXPECT_EQ ((float) reopened.values.at (firstPort + i), presetValue->value) << presetValue->id << " Ardour shows after reopening";
    }
    const auto resavedInstance = std::make_unique<TolvekAudioProcessor> (juce::String());
    ASSERT_TRUE (readSavedState (session, *resavedInstance));
    presets::expectHolds (*resavedInstance, preset, secondSet);
}
