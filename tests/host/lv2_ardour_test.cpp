// The LV2 build in Ardour: its headless Lua session tool (ardour7-lua, on the
// "None (Dummy)" backend) makes a session with a MIDI track holding the built
// bundle, reads the 26 values Ardour shows, sets three, saves, reopens and
// reads all 26 again. The values Ardour shows must be the plug-in's own: its
// defaults at first, and what the plug-in saved in the session's state.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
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
        if (line.startsWith ("VALUE "))
        {
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            run.values[fields[1].getIntValue()] = fields[2].getDoubleValue();
        }
    return run;
}

bool haveArdourLua() { return std::system ("command -v ardour7-lua > /dev/null 2>&1") == 0; }

// The plug-in's own state as Ardour saved it: the framework's base64 text in
// the session's LV2 state file, read back by a fresh processor.
bool readSavedState (const juce::File& session, TolvekAudioProcessor& into)
{
    for (const auto& entry : juce::RangedDirectoryIterator (session.getChildFile ("plugins"), true, "state.ttl"))
    {
        const juce::String text = entry.getFile().loadFileAsString();
        const juce::String key = "<https://quarmbeck.net/plugins/tolvek:StateString> \"";
        if (! text.contains (key))
            continue;
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (text.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\"", false, false)))
            return false;
        into.setStateInformation (block.getData(), (int) block.getSize());
        return true;
    }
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
