// The sample folder, the path file, set selection and set loading in the processor.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "OpenLatch.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include "samples/SetEncoder.h"
#include "TemporaryHome.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>

namespace juce
{
// The framework's own step of its dispatch loop (its Linux message queue).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A fresh temporary folder, deleted with its contents when the object goes out of scope.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvek-sets", "", false);
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

ZoneSource sineZone (int root, int velocity, int length, bool looped)
{
    ZoneSource zone;
    zone.rootNote = root;
    zone.velocity = velocity;
    zone.sampleRate = 44100;
    zone.samples.resize ((size_t) length);
    // Equal-tempered pitch from the MIDI root: root 69 gives 440 Hz, root 57 gives 220 Hz.
    const double frequency = 440.0 * std::pow (2.0, (root - 69) / 12.0);
    for (int i = 0; i < length; ++i)
        zone.samples[(size_t) i] = (int16_t) std::lround (12000.0 * std::sin (2.0 * M_PI * frequency * i / 44100.0));
    zone.looped = looped;
    if (looped)
    {
        // The loop length is a quarter of the zone: 4000 samples give 1000.
        zone.loopLength = (uint32_t) (length / 4);
        zone.loopDecay = 1000;
    }
    return zone;
}

// Zone z gets root + 12z and 4000 + 64z samples, and the even-numbered zones loop: with 3 zones
// and root 48, the roots are 48, 60 and 72.
void writeSet (const juce::File& file, int kind, int zones, int root = 48)
{
    std::vector<ZoneSource> sources;
    for (int z = 0; z < zones; ++z)
        sources.push_back (sineZone (root + 12 * z, 100, 4000 + 64 * z, z % 2 == 0));
    const std::string error = writeSetFile (file.getFullPathName().toStdString(), sources, kind);
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_TRUE (error.empty()) << error;
}

void renderBlock (TolvekAudioProcessor& p, int length, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    // A fresh, cleared stereo buffer each time, so the output is the instrument's alone.
    p.processBlock (buffer, midi);
}
} // namespace

TEST (PathFile, LiesBesideTheApplicationDataFolderAndRoundTrips)
{
    TemporaryHome home;
    // The expected name is spelled out in full, backslash included, on top of the temporary home
    // folder.
    EXPECT_EQ (SamplePath::pathFileName(), home.folder.getFullPathName() + "/.config\\TolvakData.txt");

    {
        // No path file exists yet, so the instance falls back to the default folder text.
        auto pOwner = std::make_unique<TolvekAudioProcessor>(); // no path file yet: the default folder text
        auto& p = *pOwner;
        EXPECT_EQ (SamplePath::text (p.samplePath), SamplePath::defaultFolderText());
        EXPECT_TRUE (SamplePath::defaultFolderText().endsWith ("\\RErozedid\\"));
    }

    // A folder name with non-ASCII characters given in UTF-8, so the round trip covers multi-byte
    // text.
    const juce::String chosen = home.folder.getChildFile (juce::CharPointer_UTF8 ("Kl\xc3\xa4nge \xe6\x97\xa5\xe6\x9c\xac")).getFullPathName();
    {
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        auto& p = *pOwner;
        ASSERT_TRUE (p.chooseSampleFolder (chosen));
        EXPECT_EQ (SamplePath::text (p.samplePath), chosen);
    }
    ASSERT_TRUE (home.pathFile().existsAsFile());
    juce::MemoryBlock bytes;
    home.pathFile().loadFileAsData (bytes);
    // The path file is a fixed 1024-byte record, not just the text.
    ASSERT_EQ (bytes.getSize(), 1024u);
    const juce::String written = juce::String::fromUTF8 ((const char*) bytes.getData());
    EXPECT_EQ (written, chosen);
    // The byte right after the path's UTF-8 bytes is the terminator.
    EXPECT_EQ (((const char*) bytes.getData())[std::strlen (chosen.toRawUTF8())], 0);

    // A new instance reads the record back and must arrive at the same folder.
    auto laterOwner = std::make_unique<TolvekAudioProcessor>();

    auto& later = *laterOwner;
    EXPECT_EQ (SamplePath::text (later.samplePath), chosen);
}

TEST (PathFile, RefusesWhatDoesNotFit)
{
    TemporaryHome home;
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    const juce::String before = SamplePath::text (p.samplePath);
    // "/" plus 1023 characters is 1024 bytes, leaving no room for the terminator, so the choice is
    // refused and nothing is written; with 1022 characters, 1023 bytes plus the terminator fit.
    EXPECT_FALSE (p.chooseSampleFolder ("/" + juce::String::repeatedString ("x", 1023)));
    EXPECT_EQ (SamplePath::text (p.samplePath), before);
    EXPECT_FALSE (home.pathFile().exists());
    EXPECT_TRUE (p.chooseSampleFolder ("/" + juce::String::repeatedString ("y", 1022)));

    // 1024 bytes with no terminator: ignored, the default folder is used.
    std::string noTerminator (1024, 'a');
    // 1024 bytes with no terminator.
    home.pathFile().replaceWithData (noTerminator.data(), noTerminator.size());
    auto unterminatedOwner = std::make_unique<TolvekAudioProcessor>();
    auto& unterminated = *unterminatedOwner;
    EXPECT_EQ (SamplePath::text (unterminated.samplePath), SamplePath::defaultFolderText());

    // A short file overwrites only the leading bytes of the placeholder text.
    home.pathFile().replaceWithText ("/tmp/ab");
    auto shortFileOwner = std::make_unique<TolvekAudioProcessor>();
    auto& shortFile = *shortFileOwner;
    // "/tmp/ab" is 7 bytes, and from index 7 onward the result is the placeholder text's own.
    EXPECT_EQ (SamplePath::text (shortFile.samplePath), juce::String ("/tmp/ab") + juce::String (SamplePath::notSetText).substring (7));

    // An empty file leaves the placeholder, which names no folder.
    home.pathFile().replaceWithText ("");
    auto emptyFileOwner = std::make_unique<TolvekAudioProcessor>();
    auto& emptyFile = *emptyFileOwner;
    EXPECT_EQ (SamplePath::text (emptyFile.samplePath), SamplePath::notSetText);
}

TEST (PathFile, AFailedWriteKeepsTheOldFileAndSaysSo)
{
    TemporaryHome home;
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    ASSERT_TRUE (p.chooseSampleFolder (home.folder.getChildFile ("first").getFullPathName()));
    juce::MemoryBlock before;
    ASSERT_TRUE (home.pathFile().loadFileAsData (before));

    // Files may grow to 100 bytes only: the 1024-byte write fails part-way,
    // as on a full disk.
    rlimit saved {};
    getrlimit (RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100;
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    setrlimit (RLIMIT_FSIZE, &small);
    const bool reported = p.chooseSampleFolder (home.folder.getChildFile ("second").getFullPathName());
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (reported);
    juce::MemoryBlock after;
    ASSERT_TRUE (home.pathFile().loadFileAsData (after));
    // Byte-for-byte equality with the record read before the failed write.
    EXPECT_TRUE (after == before) << "the path file was damaged";
    // Nothing else is left beside it.
    EXPECT_EQ (home.pathFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*TolvakData*"), 1);
}

namespace
{
// Runs a built tool through the shell; its output goes to a file beside `folder`.
int runBuiltTool (const std::string& folder, const std::string& arguments, std::string& output)
{
    // The log sits beside the folder as folder + ".log" and is removed once read.
    const std::string log = folder + ".log";
    // The tool's stdout and stderr both go to the log; a tool that ends without a normal exit is
    // reported as -1.
    const int status = std::system ((std::string (TOLVEK_BINARY_DIR "/bin/") + arguments + " >'" + log + "' 2>&1").c_str());
    std::ifstream in (log, std::ios::binary);
    output.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    std::remove (log.c_str());
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

TEST (SetFolder, NamesThatAreNotUtf8PlayAsTheFileSystemGivesThem)
{
    TemporaryHome home;
    // A Latin-1 folder name and set name: bytes that are no UTF-8.
    const std::string folder = home.folder.getFullPathName().toStdString() + "/Kl\xe4nge";
    // Created with mkdir from the raw bytes, so the name on disk is exactly those bytes.
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    const std::set<std::string> names { "Tolvek Stage.rks", "K\xf8ln.rks" };
    for (const std::string& name : names)
    {
        const std::string error = writeSetFile (folder + "/" + name, { sineZone (60, 100, 4000, false) }, 0);
        ASSERT_TRUE (error.empty()) << error;
    }
    const juce::String folderText (juce::CharPointer_UTF8 (folder.c_str()));

    // The processor lists and loads both sets by their own names.
    auto pOwner = std::make_unique<TolvekAudioProcessor> (folderText);
    auto& p = *pOwner;
    std::set<std::string> loaded;
    // Each position loads through the program parameter and prepareToPlay. The names are collected
    // as a set because the listing order is not fixed.
    for (int position : { 0, 1 })
    {
        *p.program = position;
        p.prepareToPlay (44100.0, 256);
        EXPECT_GT (p.tableSize, 0) << position;
        loaded.insert (p.loadedSetName);
    }
    EXPECT_EQ (loaded, names);
    // listSetFiles returns the names as raw bytes, the same bytes that were written.
    const std::vector<std::string> files = SamplePath::listSetFiles (SamplePath::folderPath (p.samplePath));
    EXPECT_EQ (std::set<std::string> (files.begin(), files.end()), names);
    // The set list shows a name that is not UTF-8 as Latin-1.
    EXPECT_TRUE (SamplePath::listSets (p.getSampleFolder()).contains (juce::CharPointer_UTF8 ("K\xc3\xb8ln.rks")));

    // The renderer plays from it.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    // The note-off comes at 480 ticks, with 480 ticks per quarter note: the note lasts one quarter
    // note.
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 480.0);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    const juce::File midiFile = home.folder.getChildFile ("note.mid");
    {
        juce::FileOutputStream out (midiFile);
        ASSERT_TRUE (midi.writeTo (out));
    }
    const juce::File wav = home.folder.getChildFile ("note.wav");
    std::string output;
    // The renderer is given the folder's raw bytes and a 0.5 s tail, and must exit with 0.
    ASSERT_EQ (runBuiltTool (folder, "tolvek-render --quiet --tail 0.5 --samples '" + folder + "' '" + midiFile.getFullPathName().toStdString() + "' '" + wav.getFullPathName().toStdString() + "'", output), 0) << output;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> rendered ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&rendered, 0, (int) reader->lengthInSamples, 0, true, true);
    EXPECT_GT (rendered.getMagnitude (0, 0, rendered.getNumSamples()), 0.01f) << "silent render";

    // The path file holds UTF-8 text only: the tool refuses the folder in one line and writes nothing.
    ASSERT_EQ (runBuiltTool (folder, "tolvek-sample-folder --set '" + folder + "'", output), 1) << output;
    EXPECT_NE (output.find ("UTF-8"), std::string::npos) << output;
    EXPECT_EQ (std::count (output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_FALSE (home.pathFile().exists());
    // The processor refuses the same folder through its own path, and still no path file is
    // written.
    EXPECT_FALSE (p.chooseSampleFolder (folderText));
    EXPECT_FALSE (home.pathFile().exists());
}

TEST (SetLoading, ASetOfTheSameNameInANewFolderIsLoaded)
{
    TemporaryHome home;
    TemporaryFolder first, second;
    // Both sets are named Piano.rks, with 1 zone and 3 zones, so tableSize shows which folder was
    // read.
    writeSet (first.folder.getChildFile ("Piano.rks"), 0, 1);
    writeSet (second.folder.getChildFile ("Piano.rks"), 0, 3);

    auto pOwner = std::make_unique<TolvekAudioProcessor> (first.folder.getFullPathName());
    auto& p = *pOwner;
    p.setRateAndBufferSizeDetails (44100, 256);
    p.prepareToPlay (44100, 256);
    ASSERT_EQ (p.tableSize, 1);

    // What the editor does after its folder chooser: the list loads its item.
    ASSERT_TRUE (p.chooseSampleFolder (second.folder.getFullPathName()));
    // The name is unchanged but the folder is new, so the set must be read again rather than
    // matched by name alone.
    p.loadSamples ("Piano.rks", &p.tableSize, &p.samples, &p.table);
    EXPECT_EQ (p.tableSize, 3);
    EXPECT_EQ (juce::String (p.loadedSetName), "Piano.rks");

    // Switching back to the first folder for this instance only; the same name loads the one-zone
    // set again.
    ASSERT_TRUE (p.setSampleFolderForThisInstance (first.folder.getFullPathName()));
    p.loadSamples ("Piano.rks", &p.tableSize, &p.samples, &p.table);
    EXPECT_EQ (p.tableSize, 1);
}

TEST (SetLoading, ProgramChangesLoadTheirSetWithoutAnEditor)
{
    TemporaryHome home;
    TemporaryFolder sets;
    writeSet (sets.folder.getChildFile ("a.rks"), 0, 1);
    writeSet (sets.folder.getChildFile ("b.rks"), 0, 2);
    writeSet (sets.folder.getChildFile ("c.rks"), 0, 3);
    const juce::StringArray listed = SamplePath::listSets (sets.folder);
    // The listed order fixes which set each program position names.
    ASSERT_EQ (listed.size(), 3);

    auto pOwner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
    auto& p = *pOwner;
    p.setRateAndBufferSizeDetails (44100, 256);
    p.prepareToPlay (44100, 256);
    ASSERT_EQ (juce::String (p.loadedSetName), listed[0]);
    auto waitForSet = [&p] (const juce::String& name) {
        // Polls for up to 2000 ms in 5 ms steps. Loads happen on the message thread, so this
        // thread dispatches pending messages itself and sleeps only when none are waiting.
        for (int waited = 0; waited < 2000 && juce::String (p.loadedSetName) != name; waited += 5)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (5);
        return juce::String (p.loadedSetName) == name;
    };

    // A MIDI program change: the block only records it, the message thread loads.
    juce::MidiBuffer none;
    // A block with no MIDI first, so the swap count is read from a settled instance.
    renderBlock (p, 256, none);
    const uint32_t swaps = p.setSwapsSeen();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 1), 0);
    renderBlock (p, 256, midi);
    // The block sets the program parameter at once; the set itself arrives later, after the
    // message thread loads it.
    EXPECT_EQ (p.program->get(), 1);
    ASSERT_TRUE (waitForSet (listed[1]));
    renderBlock (p, 256, none);
    // The block after the load takes the new set: exactly one more swap.
    EXPECT_EQ (p.setSwapsSeen(), swaps + 1);

    // Host automation of program, from another thread.
    std::thread host ([&p] { p.program->setValueNotifyingHost (p.program->convertTo0to1 (2.0f)); });
    host.join();
    ASSERT_TRUE (waitForSet (listed[2]));
    renderBlock (p, 256, none);
    EXPECT_EQ (p.setSwapsSeen(), swaps + 2);

    // A position past the list leaves the set as it is.
    p.program->setValueNotifyingHost (p.program->convertTo0to1 (7.0f));
    // Position 7 lies past the three sets: waitForSet runs out its 2 seconds, and the set stays as
    // it was.
    EXPECT_FALSE (waitForSet ("none"));
    EXPECT_EQ (juce::String (p.loadedSetName), listed[2]);
}

TEST (SetSelection, ProgramPicksTheSetAtItsPositionInIteratorOrder)
{
    TemporaryFolder sets;
    writeSet (sets.folder.getChildFile ("b.rks"), 0, 1, 40);
    writeSet (sets.folder.getChildFile ("a.rks"), 0, 2, 50);
    writeSet (sets.folder.getChildFile ("c.rks"), 1, 3, 60);
    // notaset.wav and sub/d.rks are written so the listing can be shown to skip a non-.rks file
    // and a subfolder.
    writeSet (sets.folder.getChildFile ("notaset.wav"), 0, 1);
    sets.folder.getChildFile ("sub").createDirectory();
    writeSet (sets.folder.getChildFile ("sub/d.rks"), 0, 1);

    juce::StringArray iteratorOrder;
    // A non-recursive listing of *.rks files, in the directory iterator's own order.
    for (const auto& entry : juce::RangedDirectoryIterator (sets.folder, false, "*.rks", juce::File::findFiles))
        iteratorOrder.add (entry.getFile().getFileName());
    ASSERT_EQ (iteratorOrder.size(), 3);
    // listSets keeps the iterator's order and does not sort it.
    EXPECT_EQ (SamplePath::listSets (sets.folder), iteratorOrder);

    auto pOwner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());

    auto& p = *pOwner;
    p.setRateAndBufferSizeDetails (48000, 512);
    for (int position = 0; position < 3; ++position)
    {
        *p.program = position;
        p.prepareToPlay (48000, 512);
        EXPECT_EQ (juce::String (p.loadedSetName), iteratorOrder[position]);
    }
    const juce::String before = juce::String (p.loadedSetName);
    const short zonesBefore = p.tableSize;
    *p.program = 3;
    p.prepareToPlay (48000, 512);
    EXPECT_EQ (juce::String (p.loadedSetName), before);
    EXPECT_EQ (p.tableSize, zonesBefore);
}

TEST (SetLoading, ReadsEachSetOnceAndHandlesMissingParts)
{
    TemporaryFolder sets;
    writeSet (sets.folder.getChildFile ("plain.rks"), 0, 3);
    writeSet (sets.folder.getChildFile ("withtines.rks"), 2, 2);
    writeSet (sets.folder.getChildFile ("tines.tin"), 0, 4, 60);
    writeSet (sets.folder.getChildFile ("empty.rks"), 0, 0);

    auto pOwner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());

    auto& p = *pOwner;
    auto load = [&p] (const char* name) { p.loadSamples (name, &p.tableSize, &p.samples, &p.table); };
    // The open count is shared by the whole process, so each check compares its difference across
    // the loads.
    auto opens = [] { return SetFileReader::openCount().load(); };

    int before = opens();
    load ("plain.rks");
    load ("plain.rks");
    // Loading the same name a second time opens no file.
    EXPECT_EQ (opens() - before, 1);
    EXPECT_EQ (p.tableSize, 3);
    EXPECT_EQ (p.setKind, 0);

    // A set that plays with the tine set reads both files; asked for again,
    // it is held already, though the tine set was the last file read.
    before = opens();
    load ("withtines.rks");
    load ("withtines.rks");
    // Two opens, the set and tines.tin; the second load opens nothing, even though the last name
    // recorded is tines.tin.
    EXPECT_EQ (opens() - before, 2);
    EXPECT_EQ (p.tableSize, 2);
    EXPECT_EQ (p.tineTableSize, 4);
    EXPECT_EQ (p.setKind, 2);
    EXPECT_EQ (juce::String (p.loadedSetName), "tines.tin");

    // The tine set stays loaded when a set of another kind follows.
    load ("plain.rks");
    EXPECT_EQ (p.setKind, 0);
    // Loading a kind 0 set keeps the 4-zone tine table loaded.
    EXPECT_EQ (p.tineTableSize, 4);

    load ("empty.rks");
    EXPECT_EQ (p.tableSize, 0);
    // A set with no zones leaves no sample memory at all.
    EXPECT_EQ (p.samples, nullptr);

    before = opens();
    load ("missing.rks");
    load ("missing.rks");
    // A missing file opens nothing, even when asked twice, yet its name is still recorded and the
    // table emptied.
    EXPECT_EQ (opens() - before, 0);
    EXPECT_EQ (juce::String (p.loadedSetName), "missing.rks");
    EXPECT_EQ (p.tableSize, 0);

    load (""); // names the folder itself: no set
    EXPECT_EQ (p.tableSize, 0);

    // With tines.tin gone, the kind 2 set still loads its 2 zones, and the tine table is empty.
    sets.folder.getChildFile ("tines.tin").deleteFile();
    load ("withtines.rks");
    EXPECT_EQ (p.tableSize, 2);
    EXPECT_EQ (p.tineTableSize, 0);
}

TEST (SetLoading, InstancesShareOneDecodedCopyOfAnUnchangedFile)
{
    TemporaryFolder sets;
    const juce::File file = sets.folder.getChildFile ("a.rks");
    writeSet (file, 0, 3);
    auto load = [] (TolvekAudioProcessor& p) { p.loadSamples ("a.rks", &p.tableSize, &p.samples, &p.table); };

    auto first = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
    auto second = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
    load (*first);
    load (*second);
    ASSERT_EQ (first->tableSize, 3);
    // Both instances point at the same decoded samples and table.
    EXPECT_EQ (second->samples, first->samples);
    EXPECT_EQ (second->table, first->table);

    // A changed file is decoded anew; the copy in use stays with its users.
    writeSet (file, 0, 2);
    auto third = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
    load (*third);
    EXPECT_EQ (third->tableSize, 2);
    EXPECT_NE (third->samples, first->samples);
    // After the first instance is gone, the second still holds the old 3-zone copy. Zone 2 has
    // root 48 + 24 = 72, and its first sample is 0 because the sine starts at sin(0).
    first.reset();
    EXPECT_EQ (second->tableSize, 3);
    EXPECT_EQ (second->table[2].rootNote, 48 + 24);
    EXPECT_EQ (second->table[2].data[0], 0);
}

TEST (SetLoading, AudioThreadTakesNewSetBetweenBlocksWithAllVoicesStopped)
{
    TemporaryFolder sets;
    writeSet (sets.folder.getChildFile ("one.rks"), 0, 3);
    writeSet (sets.folder.getChildFile ("two.rks"), 2, 2);
    writeSet (sets.folder.getChildFile ("tines.tin"), 0, 4, 60);

    auto pOwner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());

    auto& p = *pOwner;
    p.setRateAndBufferSizeDetails (48000, 256);
    p.prepareToPlay (48000, 256);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // One note starts, so exactly one voice is active before the swap.
    renderBlock (p, 256, midi);
    int sounding = 0;
    for (const auto& v : p.instrument.engine.voices)
        sounding += v.active ? 1 : 0;
    EXPECT_EQ (sounding, 1);

    const uint32_t swaps = p.setSwapsSeen();
    // Takes whichever set is not loaded: 3 zones means one.rks is loaded, so two.rks is requested.
    const char* otherSet = p.tableSize == 3 ? "two.rks" : "one.rks";
    p.loadSamples (otherSet, &p.tableSize, &p.samples, &p.table);
    juce::MidiBuffer none;
    // The load ran on the test thread; the next block takes the swap and stops every voice, the
    // one that was sounding included.
    renderBlock (p, 256, none);
    EXPECT_EQ (p.setSwapsSeen(), swaps + 1);
    for (const auto& v : p.instrument.engine.voices)
        EXPECT_FALSE (v.active);
}

TEST (SetLoading, SwitchingSetsWhileRenderingIsSafe)
{
    TemporaryFolder sets;
    writeSet (sets.folder.getChildFile ("one.rks"), 0, 3);
    writeSet (sets.folder.getChildFile ("two.rks"), 2, 2);
    writeSet (sets.folder.getChildFile ("tines.tin"), 0, 4, 60);

    auto pOwner = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());

    auto& p = *pOwner;
    p.setRateAndBufferSizeDetails (48000, 64);
    p.prepareToPlay (48000, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        int key = 0;
        while (! stop.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + key, (juce::uint8) 100), 0);
            // The key released is (key + 40) % 64 above 36, so a note started at key j is released
            // 24 blocks later, when key is j + 24 modulo 64.
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (key + 40) % 64), 0);
            key = (key + 1) % 64;
            buffer.clear();
            p.processBlock (buffer, midi);
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
            blocks.fetch_add (1);
        } });

    for (int round = 0; round < 1000; ++round)
        p.loadSamples (round % 2 == 0 ? "two.rks" : "one.rks", &p.tableSize, &p.samples, &p.table);
    stop.store (true);
    audio.join();
    // Confirms the audio thread rendered at least one block during the loads.
    EXPECT_GT (blocks.load(), 0);
}

namespace
{
// A folder with an ordinary set and one whose opening the latch holds, and an
// instance prepared on the ordinary one.
struct HeldSetRig
{
    static constexpr const char* heldName = "held.rks";

    HeldSetRig()
    {
        writeSet (sets.folder.getChildFile ("plain.rks"), 0, 1);
        writeSet (sets.folder.getChildFile (heldName), 0, 2);
        const juce::StringArray listed = SamplePath::listSets (sets.folder);
        heldPosition = listed.indexOf (heldName);
        processor = std::make_unique<TolvekAudioProcessor> (sets.folder.getFullPathName());
        // With two sets, 1 - heldPosition is the other position, so prepareToPlay loads the plain
        // set first.
        processor->program->setValueNotifyingHost (processor->program->convertTo0to1 ((float) (1 - heldPosition)));
        processor->setRateAndBufferSizeDetails (44100, 256);
        processor->prepareToPlay (44100, 256);
    }

    // The program change a block records; the message thread's next step loads it.
    void askForTheHeldSet()
    {
        // Armed on this name, so the next opening of the held file waits until the latch is
        // released.
        OpenLatch::arm (heldName);
        processor->program->setValueNotifyingHost (processor->program->convertTo0to1 ((float) heldPosition));
    }

    // Declared before processor, so the home and the folder outlive the processor, which is
    // destroyed first.
    TemporaryHome home;
    TemporaryFolder sets;
    int heldPosition = -1;
    std::unique_ptr<TolvekAudioProcessor> processor;
};

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

// A reset that does not come from preparing or restoring (a host's reset, from
// any thread) leaves the set to the message thread: while another thread's
// decode holds the set store indefinitely, it completes, opening nothing.
TEST (HostReset, OpensNoFileAndWaitsForNoDecode)
{
    HeldSetRig rig;
    TolvekAudioProcessor& p = *rig.processor;
    ASSERT_EQ (juce::String (p.loadedSetName), "plain.rks");
    rig.askForTheHeldSet();
    // This load opens the held file and stays blocked at the latch.
    std::thread loader ([&p] { p.loadRequestedSet(); });
    ASSERT_TRUE (OpenLatch::waitUntilHeld (10000)) << "the held set was never opened";

    std::promise<int> opened;
    std::future<int> resetDone = opened.get_future();
    std::thread host ([&p, &opened] {
        // Opens are counted on the calling thread only, so the loader's held opening does not
        // count here.
        const int before = OpenLatch::opensOnThisThread();
        p.reset();
        opened.set_value (OpenLatch::opensOnThisThread() - before);
    });
    // A reset that waited on the held decode would still be unfinished after 10 seconds.
    const bool completed = resetDone.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    EXPECT_TRUE (completed) << "reset() waited for the decode that holds the set store";
    // Released before the joins, so the loader finishes whether or not the reset completed.
    OpenLatch::release();
    loader.join();
    host.join();
    EXPECT_EQ (resetDone.get(), 0) << "files or folders reset() opened";
    // Once released, the held load completes and its set becomes the loaded one.
    EXPECT_EQ (juce::String (p.loadedSetName), rig.heldName);
}

// Destroying an instance on another thread while the message thread decodes a
// set for it: the destruction waits for the decode rather than freeing what it
// writes. The decode is held at its file's opening; the instance is destroyed
// meanwhile, and the latch is released a moment later.
TEST (InstanceLifetime, DestroyingItWhileItsSetLoadsWaitsForTheDecode)
{
    HeldSetRig rig;
    rig.askForTheHeldSet();

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> destroyed { false };
    double destructionStarted = 0, destructionEnded = 0, released = 0;
    bool destroyedWhileHeld = false;
    std::thread destroyer ([&] {
        if (! OpenLatch::waitUntilHeld (10000))
            return;
        destructionStarted = secondsSince (start);
        // Destroying the instance while its decode is still held at the latch.
        rig.processor.reset();
        destructionEnded = secondsSince (start);
        destroyed = true;
    });
    std::thread releaser ([&] {
        if (! OpenLatch::waitUntilHeld (10000))
            return;
        // Waits 300 ms after the hold, then records whether the destruction had already ended
        // before releasing.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        destroyedWhileHeld = destroyed.load();
        released = secondsSince (start);
        OpenLatch::release();
    });
    // This is the message thread: its poll takes up the program change and is held.
    while (! destroyed.load() && secondsSince (start) < 20)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    // Released again in case the latch was never reached, so the joins cannot hang.
    OpenLatch::release();
    destroyer.join();
    releaser.join();

    ASSERT_TRUE (destroyed.load()) << "the decode was never held, or the destruction never ended";
    EXPECT_FALSE (destroyedWhileHeld) << "the instance went away under a running decode";
    // The destruction ended only after the latch was released, so it waited for the decode.
    EXPECT_GE (destructionEnded, released);
    std::printf ("[ lifetime ] in-process: destruction began at %.3f s with the decode held, latch released at %.3f s, "
                 "destruction ended at %.3f s\n",
                 destructionStarted, released, destructionEnded);
}
