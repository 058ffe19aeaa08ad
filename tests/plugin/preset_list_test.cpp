// tolvek-make-presets, which turns the factory preset list into the build's
// preset files: a list it accepts, and the lists it refuses with one line that
// names the line and the fault, writing nothing.
#include <gtest/gtest.h>

#include "PresetFixtures.h"
#include "ToolRun.h"

namespace
{
// The tool is the build's own binary, found under the build tree's bin folder, so each run
// exercises what was just built.
const std::string makePresets = std::string (TOLVEK_BINARY_DIR) + "/bin/tolvek-make-presets";

// One preset, "Test Sound", with the first factory preset's values; `edit`
// then rewrites the text.
juce::String listText (const std::function<void (juce::String&)>& edit)
{
    juce::String text = "# a list of one\n[Test Sound]\n";
    // One line per value, written as "id text" in the order the first factory preset holds them;
    // each value is already accepted, so only the edit can make the list fail.
    for (const auto& value : FactoryPresets::presets[0].values)
        text << value.id << " " << value.text << "\n";
    // The edit runs on the finished text, so it can replace any line or append after the last one.
    edit (text);
    return text;
}
} // namespace

TEST (PresetList, AcceptsAListOnTheGridAndRefusesEveryOtherWithOneLine)
{
    // A fresh, not yet existing folder name each run, so output left by an earlier run never
    // satisfies the checks.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvek-presets", "", false);
    folder.createDirectory();
    const juce::File list = folder.getChildFile ("list.txt");
    const juce::File out = folder.getChildFile ("out");
    // Both paths are single-quoted inside the one argument string, so a temporary path with spaces
    // stays one argument each.
    const auto make = [&] { return toolrun::runTool (folder.getFullPathName().toStdString(), makePresets, "'" + list.getFullPathName().toStdString() + "' '" + out.getFullPathName().toStdString() + "'"); };

    // A no-op edit: the unchanged list must be accepted.
    list.replaceWithText (listText ([] (juce::String&) {}));
    const toolrun::ToolRun accepted = make();
    EXPECT_EQ (accepted.status, 0) << accepted.err;
    EXPECT_TRUE (out.getChildFile ("vst3/Test Sound.vstpreset").existsAsFile());
    // The header entry pairs the display name with a lower-cased, hyphenated key: "Test Sound"
    // becomes "test-sound".
    EXPECT_TRUE (out.getChildFile ("FactoryPresets.h").loadFileAsString().contains ("{ \"Test Sound\", \"test-sound\""));
    // Removed so each refused case can check that the tool created no output at all.
    out.deleteRecursively();

    struct Case
    {
        std::function<void (juce::String&)> edit;
        const char* expected;
    };
    const Case cases[] = {
        { [] (juce::String& t) { t = t.replace ("\nrelease ", "\nrelease 0.3\n#"); }, "list.txt:4: release 0.3 is not on its grid: a host holds 0.29999998" },
        { [] (juce::String& t) { t = t.replace ("\ndrivecab ", "\ndrivecab 2.5\n#"); }, "drivecab 2.5 is not on its grid" },
        { [] (juce::String& t) { t = t.replace ("\ndecay ", "\n#decay "); }, "list.txt:2: Test Sound does not set decay" },
        { [] (juce::String& t) { t << "program 2\n"; }, "'program' is not a parameter a preset sets" },
        { [] (juce::String& t) { t << "attack 0.5\n"; }, "attack is set twice" },
        { [] (juce::String& t) { t = t.replace ("\nsustain ", "\nsustain loud\n#"); }, "sustain: 'loud' is not a number" },
        { [] (juce::String& t) { t << "[test sound]\n"; }, "a second preset named test sound" },
        { [] (juce::String& t) { t = t.replace ("[Test Sound]", "[Test/Sound]"); }, "letters, digits, spaces and hyphens only" },
        { [] (juce::String& t) { t = t.replace ("[Test Sound]\n", ""); }, "a value before the first [Name] line" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.expected);
        list.replaceWithText (listText (c.edit));
        const toolrun::ToolRun refused = make();
        EXPECT_NE (refused.status, 0);
        EXPECT_NE (refused.err.find (c.expected), std::string::npos) << refused.err;
        // After trimming, any newline left means the refusal took more than one line.
        EXPECT_EQ (juce::String (refused.err).trim().indexOfChar ('\n'), -1) << "one line: " << refused.err;
        // A refused list must leave no output folder behind.
        EXPECT_FALSE (out.exists());
    }
    folder.deleteRecursively();
}
