// What the editor's controls do: parameters, the set list, the cabinet and
// drive actions, the poll, and the sample-folder chooser with its path file.
#include "editor_fixtures.h"

#include "dsp/CabinetTables.h"
#include "dsp/TubeTables.h"

#include <sys/stat.h>

using namespace editortest;

namespace
{
// Records what the host is told: value changes and gestures.
struct HostSpy : juce::AudioProcessorListener
{
    // Stores each report as (parameter index, normalised 0..1 value) in arrival order, so a test
    // can check both how many reports the host got and their contents.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Begin and end both add to one counter, so a single begin/end pair counts 2 and only zero
    // proves that no gesture of either kind was sent.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<std::pair<int, float>> changes;
    int gestures = 0;
};

// Gives a parameter's position in getParameters(), which is the index the host listener reports,
// by matching paramID. Returns -1 when no parameter has that id.
int indexOf (TolvekAudioProcessor& p, const juce::String& id)
{
    const auto& parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (dynamic_cast<juce::RangedAudioParameter*> (parameters[i])->paramID == id)
            return i;
    return -1;
}

// Calls loadSamples with an empty argument, writing into the processor's own table fields. This
// clears loadedSetName, so the tests that wait for it to fill again can see that a fresh load
// happened.
void unloadSet (TolvekAudioProcessor& p)
{
    p.loadSamples ({}, &p.tableSize, &p.samples, &p.table);
}
} // namespace

TEST (EditorBehaviour, MovingASliderSetsItsParameterWithoutGestures)
{
    TemporaryHome home;
    SetFolder sets;
    EditorRig rig (sets.folder);
    rig.open();
    HostSpy spy;
    rig.processor->addListener (&spy);

    auto* slider = rig.control<juce::Slider> ("roomsize");
    // The synchronous notification runs the editor's slider listener before the checks below, so
    // no message pumping is needed.
    slider->setValue (42.5, juce::sendNotificationSync);
    // The slider itself is continuous (interval 0), so 42.5 is rounded only by the parameter's
    // range, which is why the check has a tolerance and is not exact.
    EXPECT_NEAR (rig.processor->roomsize->get(), 42.5f, 0.006f); // the parameter's own grid applies
    ASSERT_EQ (spy.changes.size(), (size_t) 1);
    EXPECT_EQ (spy.changes[0].first, indexOf (*rig.processor, "roomsize"));
    // The host hears the normalised value, not 42.5, so the expected value goes through the same
    // convertTo0to1.
    EXPECT_FLOAT_EQ (spy.changes[0].second, rig.processor->roomsize->convertTo0to1 (42.5f));

    // The parameter's own value again tells nobody.
    slider->setValue (rig.processor->roomsize->get(), juce::dontSendNotification);
    // The listener callback is run by hand with a slider that already equals the parameter. The
    // editor must then send nothing: the change count stays 1.
    rig.editor->sliderValueChanged (slider);
    EXPECT_EQ (spy.changes.size(), (size_t) 1);
    EXPECT_EQ (spy.gestures, 0);
    rig.processor->removeListener (&spy);
}

TEST (EditorBehaviour, ClickingAToggleSetsItsSwitch)
{
    TemporaryHome home;
    SetFolder sets;
    EditorRig rig (sets.folder);
    rig.open();
    auto* button = rig.control<juce::Button> ("reverbon");
    ASSERT_FALSE (rig.processor->reverbon->get());
    // triggerClick posts the click asynchronously, so the switch changes only once the message
    // loop has run.
    button->triggerClick();
    pumpUntil ([&] { return rig.processor->reverbon->get(); });
    EXPECT_TRUE (rig.processor->reverbon->get());
    EXPECT_TRUE (button->getToggleState());
    button->triggerClick();
    pumpUntil ([&] { return ! rig.processor->reverbon->get(); });
    EXPECT_FALSE (rig.processor->reverbon->get());
}

TEST (EditorBehaviour, PickingACabinetAfterNoCabUsesTheCurrentRatesTables)
{
    // What the cabinet list does on a pick: set drivecab with notification (the
    // processor's listener re-initialises the cabinet), then select it.
    auto pick = [] (TolvekAudioProcessor& p, int cabinet) {
        // The list's value is the 1-based cabinet number, while selectCabinet takes a 0-based
        // index. Cabinet 3 becomes index 2.
        p.drivecab->setValueNotifyingHost (p.drivecab->convertTo0to1 ((float) cabinet));
        p.selectCabinet (cabinet - 1);
    };
    auto processOneBlock = [] (TolvekAudioProcessor& p) {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    };
    TemporaryHome home;
    SetFolder sets;

    // A project saved with "NoCab": the cabinet never had tables.
    {
        auto owner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName()); // too large for the stack
        TolvekAudioProcessor& p = *owner;
        // Going through the base class's setValue skips host notification, so no listener
        // re-initialises the cabinet. It is left with no tables, as after a project restore.
        static_cast<juce::AudioProcessorParameter*> (p.drivecab)->setValue (0.0f); // as a restored project sets it
        p.setRateAndBufferSizeDetails (48000.0, 256);
        p.prepareToPlay (48000.0, 256);
        pick (p, 3);
        processOneBlock (p);
        // Cabinet index 2 must point 2 * 150 entries into the 48 kHz table, the rate prepared in
        // this block.
        EXPECT_EQ (p.instrument.drive.cabinetFilter.cabinet.coefficients, hpsos_48000 + 150 * 2);
        EXPECT_EQ (p.instrument.drive.cabinetFilter.cabinetIndex, 2);
    }

    // The rate changed while "NoCab" was set: the new rate's tables are used.
    {
        auto owner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
        TolvekAudioProcessor& p = *owner;
        p.setRateAndBufferSizeDetails (44100.0, 256);
        p.prepareToPlay (44100.0, 256);
        pick (p, 1);
        // Back to "NoCab" at 44.1 kHz, then the rate changes to 96 kHz. The next pick must read
        // the 96 kHz table and not whatever the earlier rate left behind.
        p.drivecab->setValueNotifyingHost (0.0f);
        p.setRateAndBufferSizeDetails (96000.0, 256);
        p.prepareToPlay (96000.0, 256);
        pick (p, 3);
        processOneBlock (p);
        EXPECT_EQ (p.instrument.drive.cabinetFilter.cabinet.coefficients, hpsos_96000 + 150 * 2);
    }

    // Host automation of drivecab right after a pick wins over the pick.
    {
        auto owner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
        TolvekAudioProcessor& p = *owner;
        p.setRateAndBufferSizeDetails (44100.0, 256);
        p.prepareToPlay (44100.0, 256);
        processOneBlock (p);
        pick (p, 2);
        // Automation moves the cabinet to 5 right after picking 2. After the block the filter uses
        // index 4, offset 150 * 4 into the 44.1 kHz table.
        p.drivecab->setValueNotifyingHost (p.drivecab->convertTo0to1 (5.0f));
        processOneBlock (p);
        EXPECT_EQ (p.instrument.drive.cabinetFilter.cabinet.coefficients, hpsos_44100 + 150 * 4);
    }
}

TEST (EditorBehaviour, ChoosingACabinetSelectsItInTheDriveStage)
{
    TemporaryHome home;
    SetFolder sets;
    EditorRig rig (sets.folder);
    // Cabinet 1 is index 0 in the drive stage, as the ASSERT below checks.
    rig.hostSets (rig.processor->drivecab, 1.0f);
    rig.processor->prepareToPlay (44100.0, 256);
    rig.open();
    rig.processOneBlock();
    ASSERT_EQ (rig.processor->instrument.drive.cabinetFilter.cabinetIndex, 0);

    auto* box = rig.control<juce::ComboBox> ("drivecab");
    box->setSelectedItemIndex (3, juce::sendNotificationAsync); // "cab3", as a user picks it
    // The poll runs while the asynchronous notification is still queued. It must not put the box
    // back to the parameter's older value of 1.
    rig.editor->timerCallback(); // a poll that runs before the list reports the pick
    EXPECT_EQ (box->getSelectedItemIndex(), 3);
    // The queued notification is what writes the parameter, so the test waits until it has run.
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor->drivecab->get() == 3; }));
    EXPECT_EQ (box->getText(), "cab3");
    rig.processOneBlock();
    EXPECT_EQ (rig.processor->instrument.drive.cabinetFilter.cabinetIndex, 2);

    // "NoCab" only sets the parameter: the cabinet filter stays as it was.
    box->setSelectedItemIndex (0, juce::sendNotificationAsync);
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor->drivecab->get() == 0; }));
    rig.processOneBlock();
    // After "NoCab" the filter still holds index 2, the cab3 picked above.
    EXPECT_EQ (rig.processor->instrument.drive.cabinetFilter.cabinetIndex, 2);
}

TEST (EditorBehaviour, SwitchingDriveOnSetsCurvesAndCabinet)
{
    TemporaryHome home;
    SetFolder sets;
    EditorRig rig (sets.folder);
    // Cabinet 4 maps to index 3, which switching the drive on must restore.
    rig.hostSets (rig.processor->drivecab, 4.0f);
    rig.open();
    rig.processOneBlock(); // takes over what opening the editor asked for

    auto& drive = rig.processor->instrument.drive;
    // Clears both curves and puts the filter on cabinet 0. The checks after each click can then
    // tell whether the click set them up again.
    auto spoil = [&] {
        drive.preampCurve = TubeCurve {};
        drive.powerCurve = TubeCurve {};
        drive.cabinetFilter.selectCabinet (0);
    };

    spoil();
    auto* button = rig.control<juce::Button> ("driveon");
    button->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return rig.processor->driveon->get(); }));
    rig.processOneBlock();
    // Turning the drive on reloads both tube curves and reselects index 3 from drivecab.
    EXPECT_EQ (drive.preampCurve.values, ecc_vo);
    EXPECT_EQ (drive.powerCurve.values, el_vo);
    EXPECT_EQ (drive.cabinetFilter.cabinetIndex, 3);

    // Off only changes the parameter.
    spoil();
    button->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! rig.processor->driveon->get(); }));
    rig.processOneBlock();
    // Still cleared, as spoil left them: turning the drive off rebuilt nothing.
    EXPECT_EQ (drive.preampCurve.values, nullptr);
    EXPECT_EQ (drive.powerCurve.values, nullptr);
    EXPECT_EQ (drive.cabinetFilter.cabinetIndex, 0);
}

TEST (EditorBehaviour, OpeningLoadsTheSetAtProgram)
{
    TemporaryHome home;
    SetFolder sets { "one.rks", "two.rks", "three.rks" };
    EditorRig rig (sets.folder);
    // Unloading before the editor exists makes opening the editor the only thing that can load a
    // set.
    unloadSet (*rig.processor);
    rig.open();
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (rig.processor->loadedSetName).isNotEmpty(); }));
    // The first listed set is expected, so the loaded set follows program's starting value.
    EXPECT_EQ (juce::String (rig.processor->loadedSetName), sets.listed()[0]);
    EXPECT_GT (rig.processor->tableSize, 0);
}

TEST (EditorBehaviour, AProgramChangeLoadsItsSetOnceWhileTheListFollows)
{
    TemporaryHome home;
    SetFolder sets;
    sets.add ("tines.tin", 72);
    // The last argument of add is the set kind. The tine file has root note 72, and the two sets
    // use 60.
    sets.add ("one.rks", 60, 2); // both play with the tine set
    sets.add ("two.rks", 60, 2);
    EditorRig rig (sets.folder);
    // openCount counts set-file reads. Taking it before the editor exists lets the next check
    // prove that opening the editor read nothing.
    const int opensBeforeEditor = SetFileReader::openCount().load();
    rig.open();
    rig.processOneBlock();
    EXPECT_EQ (SetFileReader::openCount().load(), opensBeforeEditor) << "opening the editor read the set again";

    const uint32_t swaps = rig.processor->setSwapsSeen();
    const int opens = SetFileReader::openCount().load();
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // Program change to program 1 on MIDI channel 1, at sample 0 of the block.
    midi.addEvent (juce::MidiMessage::programChange (1, 1), 0);
    rig.processor->processBlock (buffer, midi);
    ASSERT_TRUE (pumpUntil ([&] { return rig.editor->sampleSetBox->getSelectedItemIndex() == 1; }));
    // Gives the editor's poll and the list's own change notification time to run. Neither may
    // start a second load.
    pump (100); // the poll and the list's notification
    rig.processOneBlock();
    // Exactly two reads after the program change: the chosen set and its tine set. A load repeated
    // by the list or the poll would raise this count.
    EXPECT_EQ (SetFileReader::openCount().load() - opens, 2) << "the set and the tine set, read once";
    // A single swap of the set in the processor, whatever the editor did in between.
    EXPECT_EQ (rig.processor->setSwapsSeen(), swaps + 1);
    EXPECT_EQ (rig.processor->tineTableSize, 1);
}

TEST (EditorBehaviour, PollFollowsHostChanges)
{
    TemporaryHome home;
    SetFolder sets { "one.rks", "two.rks", "three.rks" };
    EditorRig rig (sets.folder);
    rig.open();
    const juce::StringArray listed = sets.listed();
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (rig.processor->loadedSetName) == listed[0]; }));

    // A host change of program loads that set (the processor does, even
    // before the editor's poll) and moves the list.
    rig.hostSets (rig.processor->program, 2.0f);
    ASSERT_TRUE (pumpUntil ([&] { return rig.editor->sampleSetBox->getSelectedItemIndex() == 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (rig.processor->loadedSetName) == listed[2]; }));

    // Past the end of the list nothing changes in the editor.
    rig.hostSets (rig.processor->program, 7.0f);
    pump (120);
    EXPECT_EQ (rig.editor->sampleSetBox->getSelectedItemIndex(), 2);
    EXPECT_EQ (juce::String (rig.processor->loadedSetName), listed[2]);

    // Sliders and switches follow without writing back.
    HostSpy spy;
    rig.processor->addListener (&spy);
    // Quiet changes reach the controls only through the poll. The spy then shows whether the
    // editor wrote anything back to the host.
    setQuietly (rig.processor->tail, rig.processor->tail->convertTo0to1 (0.75f));
    setQuietly (rig.processor->tremon, 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return rig.control<juce::Button> ("tremon")->getToggleState(); }));
    // Exact equality: the slider takes the parameter's own stored value.
    ASSERT_TRUE (pumpUntil ([&] { return rig.control<juce::Slider> ("tail")->getValue() == (double) rig.processor->tail->get(); }));
    EXPECT_NEAR (rig.processor->tail->get(), 0.75f, 1e-5f);
    pump (50);
    EXPECT_TRUE (spy.changes.empty());
    rig.processor->removeListener (&spy);

    // A host change of the cabinet reaches the drive stage through the list.
    rig.hostSets (rig.processor->drivecab, 5.0f);
    ASSERT_TRUE (pumpUntil ([&] { return rig.control<juce::ComboBox> ("drivecab")->getText() == "cab5"; }));
    pump (20);
    rig.processOneBlock();
    EXPECT_EQ (rig.processor->instrument.drive.cabinetFilter.cabinetIndex, 4);
}

TEST (EditorBehaviour, PickingASetLoadsItAndSetsProgram)
{
    TemporaryHome home;
    SetFolder sets { "one.rks", "two.rks", "three.rks" };
    EditorRig rig (sets.folder);
    rig.open();
    const juce::StringArray listed = sets.listed();
    // An asynchronous pick, as a user makes one. Loading the set and setting program both follow
    // from the notification.
    rig.editor->sampleSetBox->setSelectedItemIndex (1, juce::sendNotificationAsync);
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (rig.processor->loadedSetName) == listed[1]; }));
    EXPECT_EQ (rig.processor->program->get(), 1);
}

//==============================================================================
namespace
{
// Each test gets its own temporary HOME, so the path file that a chosen folder writes is never the
// user's own file.
class EditorFolder : public ::testing::Test
{
protected:
    TemporaryHome home;
};

// Reads the whole file. Leaves the block empty if the file cannot be read.
juce::MemoryBlock readAll (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST_F (EditorFolder, ChosenFolderIsStoredInTheOneKilobytePathFile)
{
    SetFolder first { "old.rks" };
    // A leaf name outside ASCII checks that the path is stored as UTF-8 bytes.
    SetFolder chosen ({ "x.rks", "y.rks" }, juce::String::fromUTF8 (u8"Klänge für Tölvek ✓"));
    EditorRig rig (first.folder);
    rig.hostSets (rig.processor->program, 1.0f);
    rig.open();

    // Calls the chooser's result handler directly, skipping the dialog.
    rig.editor->sampleFolderChosen (chosen.folder);

    const juce::String path = chosen.folder.getFullPathName();
    const juce::MemoryBlock bytes = readAll (home.pathFile());
    // The path file is always 1024 bytes. It holds the UTF-8 path, then a zero byte, then the rest
    // of the block.
    ASSERT_EQ (bytes.getSize(), (size_t) 1024);
    const size_t length = std::strlen (path.toRawUTF8());
    EXPECT_EQ (std::memcmp (bytes.getData(), path.toRawUTF8(), length), 0);
    EXPECT_EQ (static_cast<const char*> (bytes.getData())[length], 0);
    // The processor's samplePath buffer holds the same 1024 bytes as the file.
    EXPECT_EQ (std::memcmp (bytes.getData(), rig.processor->samplePath, 1024), 0);

    // The button shows the path unchanged, the list the new folder's sets with
    // program's item selected, and that set is loaded at once.
    EXPECT_EQ (rig.editor->sampleFolderButton.getButtonText(), path);
    const juce::StringArray listed = chosen.listed();
    ASSERT_EQ (rig.editor->sampleSetBox->getNumItems(), 2);
    EXPECT_EQ (rig.editor->sampleSetBox->getItemText (0), listed[0]);
    // Program is 1, so the new list selects its second item, and that set is loaded without any
    // pumping.
    EXPECT_EQ (rig.editor->sampleSetBox->getSelectedItemIndex(), 1);
    EXPECT_EQ (juce::String (rig.processor->loadedSetName), listed[1]);
    // Pumping and then checking again shows that no queued notification changes the set
    // afterwards.
    pump (50);
    EXPECT_EQ (juce::String (rig.processor->loadedSetName), listed[1]);

    // The next processor reads the folder back.
    const auto next = std::make_unique<TolvekAudioProcessor>();
    EXPECT_EQ (SamplePath::text (next->samplePath), path);
}

TEST_F (EditorFolder, CancelledChooserStillRefreshesAndLoads)
{
    SetFolder sets { "a.rks", "b.rks" };
    EditorRig rig (sets.folder);
    rig.open();
    pump (50);
    unloadSet (*rig.processor);

    // An empty File is what a cancelled chooser hands over. Nothing is written, and the unchanged
    // folder is refreshed and its first set loaded again.
    rig.editor->sampleFolderChosen (juce::File());
    EXPECT_FALSE (home.pathFile().exists());
    EXPECT_EQ (rig.editor->sampleFolderButton.getButtonText(), sets.folder.getFullPathName());
    EXPECT_EQ (juce::String (rig.processor->loadedSetName), sets.listed()[0]);
}

TEST_F (EditorFolder, EmptyFolderChosenResetsProgramAndUnloads)
{
    SetFolder sets { "a.rks", "b.rks" };
    SetFolder empty;
    EditorRig rig (sets.folder);
    rig.hostSets (rig.processor->program, 1.0f);
    rig.open();
    ASSERT_TRUE (pumpUntil ([&] { return rig.editor->sampleSetBox->getSelectedItemIndex() == 1; }));
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (rig.processor->loadedSetName) == sets.listed()[1]; }));

    // A folder with no sets empties the list, puts program back to 0 and unloads the set, so
    // tableSize is 0.
    rig.editor->sampleFolderChosen (empty.folder);
    EXPECT_EQ (rig.editor->sampleSetBox->getNumItems(), 0);
    EXPECT_EQ (rig.processor->program->get(), 0);
    EXPECT_TRUE (juce::String (rig.processor->loadedSetName).isEmpty());
    EXPECT_EQ (rig.processor->tableSize, 0);
}

TEST_F (EditorFolder, TooLongAPathIsRefused)
{
    SetFolder sets { "a.rks" };
    EditorRig rig (sets.folder);
    rig.open();
    // A path of well over 1024 bytes cannot fit in the path file. It is refused, and the old
    // folder, button text and missing path file all stay as they were.
    const juce::File tooLong = sets.folder.getChildFile (juce::String::repeatedString ("d", 1100));
    rig.editor->sampleFolderChosen (tooLong);
    EXPECT_EQ (SamplePath::text (rig.processor->samplePath), sets.folder.getFullPathName());
    EXPECT_EQ (rig.editor->sampleFolderButton.getButtonText(), sets.folder.getFullPathName());
    EXPECT_FALSE (home.pathFile().exists());
    // The refusal is shown as a modal AlertWindow. It is then cancelled, and the loop is pumped so
    // the closing is handled within the test.
    EXPECT_NE (dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()), nullptr) << "no message";
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pump (50);
}

TEST_F (EditorFolder, AFolderThePathFileCannotNameIsRefusedWithAMessage)
{
    SetFolder sets { "a.rks" };
    EditorRig rig (sets.folder);
    rig.open();
    // A Latin-1 byte: no UTF-8, which is all the path file holds.
    const std::string bytes = sets.folder.getFullPathName().toStdString() + "/Kl\xe4nge";
    // mkdir with raw bytes, so the directory on disk really has a name that is not valid UTF-8.
    ASSERT_EQ (::mkdir (bytes.c_str(), 0755), 0);
    rig.editor->sampleFolderChosen (juce::File (juce::CharPointer_UTF8 (bytes.c_str())));
    EXPECT_EQ (SamplePath::text (rig.processor->samplePath), sets.folder.getFullPathName());
    EXPECT_EQ (rig.editor->sampleFolderButton.getButtonText(), sets.folder.getFullPathName());
    EXPECT_FALSE (home.pathFile().exists());
    auto* message = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (message, nullptr) << "no message";
    // The message's name has to mention the folder.
    EXPECT_TRUE (message->getName().containsIgnoreCase ("folder")) << message->getName();
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pump (50);
}

namespace
{
// Searches depth first: each child is tested, then its own children, before the next sibling.
// Returns nullptr when nothing matches.
template <typename Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* found = findChild<Type> (*child))
            return found;
    }
    return nullptr;
}

// Looks only at top-level desktop windows, where the framework's chooser dialog appears as its own
// window.
juce::FileChooserDialogBox* openDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            return dialog;
    return nullptr;
}
} // namespace

// The whole click: the framework's own dialog (no native one is installed
// here), closed with a folder and cancelled.
TEST_F (EditorFolder, FolderButtonRunsTheChooserAsynchronously)
{
    SetFolder sets { "a.rks" };
    SetFolder chosen { "c.rks" };
    EditorRig rig (sets.folder);
    rig.open();
    auto& editor = *rig.editor;

    editor.sampleFolderButton.triggerClick();
    // The framework dialog is waited for for up to 3 s. If it never appears, the test is skipped
    // rather than failed.
    if (! pumpUntil ([] { return openDialog() != nullptr; },
                     3000))
        GTEST_SKIP() << "no framework dialog: a native chooser is in use";
    // The editor keeps hold of the chooser while the dialog is open.
    EXPECT_NE (editor.folderChooser, nullptr);
    juce::FileChooserDialogBox* dialog = openDialog();
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (chosen.folder);
    browser->setFileName ({}); // nothing typed: the folder itself is chosen
    pump (50);
    // Leaving with result 1 acts as confirming the dialog, so the browser's root folder is what
    // gets chosen.
    dialog->exitModalState (1);
    ASSERT_TRUE (pumpUntil ([&] { return editor.sampleFolderButton.getButtonText() == chosen.folder.getFullPathName(); }));
    EXPECT_EQ (readAll (home.pathFile()).getSize(), (size_t) 1024);
    EXPECT_EQ (editor.sampleSetBox->getItemText (0), "c.rks");
    EXPECT_EQ (juce::String (rig.processor->loadedSetName), "c.rks");

    // Cancelled: the same refresh from the unchanged folder.
    unloadSet (*rig.processor);
    editor.sampleFolderButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return openDialog() != nullptr; },
                            3000));
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    ASSERT_TRUE (pumpUntil ([&] { return juce::String (rig.processor->loadedSetName) == "c.rks"; }));

    // Closing the editor with the dialog still open is safe.
    editor.sampleFolderButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return openDialog() != nullptr; },
                            3000));
    // Destroying the editor while its dialog is open must also take the dialog away, as the check
    // after the pump shows.
    rig.editor.reset();
    pump (50);
    EXPECT_EQ (openDialog(), nullptr);
}
