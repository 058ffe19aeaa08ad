// The installer: bundles, sets, the app's menu entry and icons and the path file
// in a temporary HOME (or under a prefix there), then the installed bundles
// loaded as a host would, sounding at the first note.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include "FactoryPresets.h"

#include <cstdlib>
#include <utility>

namespace
{
// A temporary HOME for installer runs. Unlike BatteryHome, it leaves this process's HOME alone
// until a test sets it. run() gives the script HOME only for its own command. The destructor
// restores the saved HOME and deletes the whole tree.
struct InstallHome
{
    InstallHome()
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvek-install", "", false);
        // .config exists before any run, so the path file's folder is there, and installedFiles()
        // can skip this folder by name.
        home.getChildFile (".config").createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previousHome = old;
    }
    ~InstallHome()
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    int run (const juce::String& arguments) const
    {
        // HOME is set for this shell command only, and all of the script's output lands in
        // install.log. The single quotes keep a prefix with a space as one argument.
        const juce::String command = "HOME='" + home.getFullPathName() + "' bash '" TOLVEK_SOURCE_DIR "/scripts/install.sh' "
            + arguments + " > '" + home.getFullPathName() + "/install.log' 2>&1";
        // Returns std::system's raw status, so 0 is the shell reporting success and any other
        // value fails the ASSERT_EQ checks.
        return std::system (command.toRawUTF8());
    }
    juce::String log() const { return home.getChildFile ("install.log").loadFileAsString(); }
    juce::File pathFile() const { return home.getChildFile (".config\\TolvakData.txt"); }
    // Everything under the home, recursively, except the log, the path file and .config. After an
    // uninstall the tests accept only directories here, so any file still present is reported by
    // its full path.
    std::vector<juce::File> installedFiles() const
    {
        std::vector<juce::File> files;
        for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile() != home.getChildFile ("install.log") && entry.getFile() != pathFile()
                && entry.getFile() != home.getChildFile (".config"))
                files.push_back (entry.getFile());
        return files;
    }

    juce::File home;
    juce::String previousHome;
};

// The app's menu entry and icons under `share`, as a desktop finds them: the
// entry passes desktop-file-validate and starts the installed app by its full
// path; the icon it names is in the hicolor theme at every size drawn.
void expectMenuEntry (const juce::File& share, const juce::File& app)
{
    const juce::File entry = share.getChildFile ("applications/tolvek.desktop");
    ASSERT_TRUE (entry.existsAsFile()) << entry.getFullPathName();
    juce::ChildProcess check;
    // desktop-file-validate must be on PATH. If it can't start, the test fails here rather than
    // silently skipping validation.
    ASSERT_TRUE (check.start (juce::StringArray { "desktop-file-validate", entry.getFullPathName() }))
        << "desktop-file-validate (Debian desktop-file-utils) is needed";
    const juce::String complaints = check.readAllProcessOutput();
    EXPECT_EQ (check.getExitCode(), 0u) << complaints;
    // Both an exit code of 0 and empty output are required, so warnings that leave the exit code
    // at 0 still fail.
    EXPECT_TRUE (complaints.isEmpty()) << complaints;
    juce::StringArray lines;
    lines.addLines (entry.loadFileAsString());
    // Whole lines are compared, so Exec must be exactly the quoted full path. An entry that relies
    // on PATH fails.
    EXPECT_TRUE (lines.contains ("Exec=\"" + app.getFullPathName() + "\"")) << entry.loadFileAsString();
    EXPECT_TRUE (lines.contains ("Icon=tolvek")) << entry.loadFileAsString();
    for (const char* size : { "32x32", "48x48", "64x64", "128x128", "256x256" })
    {
        const juce::File icon = share.getChildFile ("icons/hicolor").getChildFile (size).getChildFile ("apps/tolvek.png");
        const juce::Image image = juce::ImageFileFormat::loadFrom (icon);
        // getIntValue reads the leading digits, so "128x128" gives 128, and width plus height must
        // be 256. A missing file loads as a null image, 0 + 0, and fails.
        EXPECT_EQ (image.getWidth() + image.getHeight(), 2 * juce::String (size).getIntValue()) << icon.getFullPathName();
    }
}

// Each factory preset's VST3 file in `folder`, as the build made it, and in the install's manifest.
void expectVst3Presets (const juce::File& folder, const juce::File& manifest)
{
    // Each preset's full path must appear followed by a newline, so the path has to end a line of
    // the manifest.
    const juce::String listed = manifest.loadFileAsString();
    for (const auto& preset : FactoryPresets::presets)
    {
        const juce::String fileName = juce::String (preset.name) + ".vstpreset";
        juce::MemoryBlock installed, built;
        EXPECT_TRUE (folder.getChildFile (fileName).loadFileAsData (installed)) << fileName;
        // The reference copy comes from the build's preset folder, and the installed file must
        // match it byte for byte.
        juce::File (TOLVEK_PRESET_DIR "/vst3").getChildFile (fileName).loadFileAsData (built);
        EXPECT_EQ (installed, built) << fileName;
        EXPECT_TRUE (listed.contains (folder.getChildFile (fileName).getFullPathName() + "\n")) << fileName << " not in the manifest";
    }
}

// A preset a host saved for the player beside the factory ones: no uninstall touches it.
juce::File playersOwnPreset (const juce::File& folder)
{
    const juce::File own = folder.getChildFile ("My Own Sound.vstpreset");
    // Content is arbitrary; only whether the file survives uninstall is checked.
    own.replaceWithText ("mine");
    return own;
}

// Returns -1 if nothing is found or no instance is created. Otherwise returns the peak over 20
// blocks of 512 samples (10240 samples, about 0.21 s at 48 kHz). Callers require more than 0.001.
float loudestSampleOfANote (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.isEmpty())
        return -1.0f;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    if (instance == nullptr)
        return -1.0f;
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The note-on goes into the first block only. midi.clear() after that block leaves later
    // blocks to render the held note's continuation.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        midi.clear();
        // getMagnitude(0, 0, 512) reads channel 0 only.
        peak = std::max (peak, buffer.getMagnitude (0, 0, 512));
    }
    instance->releaseResources();
    return peak;
}
} // namespace

TEST (Install, PerUserInstallSoundsAtTheFirstNoteAndUninstallsCleanly)
{
    InstallHome install;
    ASSERT_EQ (install.run (""), 0) << install.log();
    EXPECT_TRUE (install.log().contains ("wrote the path file")) << install.log();

    // The per-user layout is checked below: bundles under .vst3 and .lv2, the app and tools in
    // .local/bin, sets and the manifest under .local/share/tolvek.
    const juce::File sets = install.home.getChildFile (".local/share/tolvek/samples");
    EXPECT_TRUE (install.home.getChildFile (".vst3/Tolvek.vst3").isDirectory());
    EXPECT_TRUE (install.home.getChildFile (".lv2/Tolvek.lv2/manifest.ttl").existsAsFile());
    EXPECT_TRUE (install.home.getChildFile (".local/bin/Tolvek").existsAsFile());
    EXPECT_TRUE (sets.getChildFile ("tines.tin").existsAsFile());
    expectMenuEntry (install.home.getChildFile (".local/share"), install.home.getChildFile (".local/bin/Tolvek"));
    // The LV2 presets live in the bundle; the VST3 ones where hosts look for a user's.
    EXPECT_TRUE (install.home.getChildFile (".lv2/Tolvek.lv2/presets.ttl").existsAsFile());
    const juce::File vst3Presets = install.home.getChildFile (".vst3/presets/Quarmbeck/Tolvek");
    expectVst3Presets (vst3Presets, install.home.getChildFile (".local/share/tolvek/installed-files.txt"));

    // The tools are on ~/.local/bin, found through PATH, and each shows a worked example.
    const juce::File bin = install.home.getChildFile (".local/bin");
    for (const char* tool : { "tolvek-pack", "tolvek-info", "tolvek-render", "tolvek-sample-folder", "tolvek-voice" })
        EXPECT_TRUE (bin.getChildFile (tool).existsAsFile()) << tool;
    const juce::File output = install.home.getChildFile ("tool-output.txt");
    auto runFromPath = [&] (const juce::String& commandLine) {
        // PATH is cut to the installed bin plus /usr/bin and /bin, so a copy installed elsewhere
        // on the machine can't stand in for the tool.
        const juce::String command = "PATH='" + bin.getFullPathName() + "':/usr/bin:/bin " + commandLine + " > '"
            + output.getFullPathName() + "' 2>&1";
        const int status = std::system (command.toRawUTF8());
        const juce::String text = output.loadFileAsString();
        // The output file is deleted after each run, so it never shows up among installedFiles()
        // in the final leftover check.
        output.deleteFile();
        return std::make_pair (status, text);
    };
    for (const char* tool : { "tolvek-pack", "tolvek-info", "tolvek-voice" })
    {
        const auto [status, text] = runFromPath (juce::String (tool) + " --help");
        EXPECT_EQ (status, 0) << tool;
        EXPECT_TRUE (text.contains ("example")) << text;
    }
    const auto [infoStatus, infoText] = runFromPath ("tolvek-info '" + sets.getChildFile ("Tolvek Stage.rks").getFullPathName() + "'");
    EXPECT_EQ (infoStatus, 0) << infoText;
    EXPECT_TRUE (infoText.contains ("kind: 0")) << infoText;

    juce::MemoryBlock pathBytes;
    ASSERT_TRUE (install.pathFile().loadFileAsData (pathBytes));
    ASSERT_EQ (pathBytes.getSize(), 1024u);
    // The file must be exactly 1024 bytes. fromUTF8 without a length stops at the first zero byte,
    // so the padding after the path stays out of the comparison.
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) pathBytes.getData()), sets.getFullPathName());

    // Re-running upgrades in place and leaves the path file alone.
    ASSERT_EQ (install.run (""), 0) << install.log();
    // Running the installer again must report that it kept the path file, not that it wrote one.
    EXPECT_TRUE (install.log().contains ("kept the existing path file")) << install.log();

    // The plug-ins are loaded in this process, so HOME is set here and not only in run()'s command
    // line. The InstallHome destructor restores it.
    setenv ("HOME", install.home.getFullPathName().toRawUTF8(), 1);
    {
        // Block scope: both formats are destroyed before the uninstall below runs.
        juce::VST3PluginFormat vst3;
        EXPECT_GT (loudestSampleOfANote (vst3, install.home.getChildFile (".vst3/Tolvek.vst3").getFullPathName()), 0.001f);
        juce::LV2PluginFormat lv2;
        lv2.searchPathsForPlugins (juce::FileSearchPath (install.home.getChildFile (".lv2").getFullPathName()), false, false);
        EXPECT_GT (loudestSampleOfANote (lv2, "https://quarmbeck.net/plugins/tolvek"), 0.001f);
    }

    // Files the player added inside installed folders must survive uninstall. They are deleted
    // afterwards, so the leftover check sees only what the installer made, and all of that must be
    // directories by then.
    const juce::File ownSet = sets.getChildFile ("my own.rks");
    ownSet.replaceWithText ("mine");
    const juce::File ownPreset = playersOwnPreset (vst3Presets);
    ASSERT_EQ (install.run ("--uninstall"), 0) << install.log();
    // Uninstall leaves the path file in place.
    EXPECT_TRUE (install.pathFile().existsAsFile());
    EXPECT_TRUE (ownSet.existsAsFile());
    EXPECT_TRUE (ownPreset.existsAsFile());
    ownSet.deleteFile();
    ownPreset.deleteFile();
    for (const juce::File& left : install.installedFiles())
        EXPECT_TRUE (left.isDirectory()) << "left behind: " << left.getFullPathName();
}

TEST (Install, AnExistingPathFileIsNeverTouched)
{
    InstallHome install;
    std::string mine (1024, '\0');
    const std::string folder = "/somewhere/else";
    std::copy (folder.begin(), folder.end(), mine.begin());
    // A non-zero byte past the path means that a file rewritten from the path text alone, even the
    // same path, would differ from this one in the byte compare.
    mine[700] = 'x'; // filler the user's editor left
    install.pathFile().replaceWithData (mine.data(), mine.size());

    ASSERT_EQ (install.run (""), 0) << install.log();
    EXPECT_TRUE (install.log().contains ("kept the existing path file")) << install.log();
    juce::MemoryBlock after;
    install.pathFile().loadFileAsData (after);
    // The same byte comparison is repeated after uninstall.
    EXPECT_EQ (after, juce::MemoryBlock (mine.data(), mine.size()));

    ASSERT_EQ (install.run ("--uninstall"), 0) << install.log();
    after.reset();
    install.pathFile().loadFileAsData (after);
    EXPECT_EQ (after, juce::MemoryBlock (mine.data(), mine.size()));
}

TEST (Install, SystemInstallPutsTheMenuEntryUnderThePrefixAndUninstallsIt)
{
    InstallHome install;
    // The space in the prefix checks the script's quoting from argument to installed entry.
    const juce::File prefix = install.home.getChildFile ("prefix with space");
    const juce::String where = "--system '" + prefix.getFullPathName() + "'";
    ASSERT_EQ (install.run (where), 0) << install.log();
    // A system install writes no per-user path file.
    EXPECT_FALSE (install.pathFile().existsAsFile());
    expectMenuEntry (prefix.getChildFile ("share"), prefix.getChildFile ("bin/Tolvek"));

    ASSERT_EQ (install.run ("--uninstall " + where), 0) << install.log();
    for (const juce::File& left : install.installedFiles())
        EXPECT_TRUE (left.isDirectory()) << "left behind: " << left.getFullPathName();
}

// --system PREFIX: the VST3 presets go to PREFIX/share/vst3/presets (for /usr and
// /usr/local the folders hosts search), and leave with the uninstall, all but the player's own.
TEST (Install, SystemInstallPutsTheVst3PresetsUnderTheSharedPresetFolder)
{
    InstallHome install;
    const juce::File prefix = install.home.getChildFile ("prefix");
    const juce::String system = "--system '" + prefix.getFullPathName() + "'";
    ASSERT_EQ (install.run (system), 0) << install.log();
    const juce::File vst3Presets = prefix.getChildFile ("share/vst3/presets/Quarmbeck/Tolvek");
    expectVst3Presets (vst3Presets, prefix.getChildFile ("share/tolvek/installed-files.txt"));
    EXPECT_TRUE (prefix.getChildFile ("lib/lv2/Tolvek.lv2/presets.ttl").existsAsFile());

    const juce::File ownPreset = playersOwnPreset (vst3Presets);
    ASSERT_EQ (install.run ("--uninstall " + system), 0) << install.log();
    EXPECT_TRUE (ownPreset.existsAsFile());
    // Each factory preset must be gone after uninstall, while the player's own file stays. The LV2
    // bundle folder must be removed entirely.
    for (const auto& preset : FactoryPresets::presets)
        EXPECT_FALSE (vst3Presets.getChildFile (juce::String (preset.name) + ".vstpreset").exists()) << preset.name;
    EXPECT_FALSE (prefix.getChildFile ("lib/lv2/Tolvek.lv2").exists());
}
