// tolvek-render end to end: output against a direct processBlock render, block
// schemes, and the error cases.
#include <gtest/gtest.h>

#include "PipeReader.h"
#include "PluginProcessor.h"
#include "PresetFixtures.h"
#include "samples/SetEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// The tool built alongside the tests; every test runs it as a separate process, and only the first
// test asserts that it exists.
const juce::File renderTool { TOLVEK_BINARY_DIR "/bin/tolvek-render" };

using Events = std::vector<std::pair<int64_t, juce::MidiMessage>>;

// A fresh temporary folder for each test, holding a "sets" folder with one sample set, "test.rks".
// The destructor deletes the folder and everything the test wrote into it, so files from one test
// never reach the next.
struct Workspace
{
    Workspace()
    {
        // getNonexistentChildFile picks a name that is not yet taken, so a folder left behind by
        // an earlier run is never reused.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvek-render", "", false);
        folder.createDirectory();
        sets = folder.getChildFile ("sets");
        sets.createDirectory();
        std::vector<ZoneSource> zones;
        // Roots 40, 52, 64, 76 and 88 give five zones twelve keys apart, each 30000 samples long
        // at 44.1 kHz, about 0.68 s.
        for (int root = 40; root <= 88; root += 12)
        {
            ZoneSource zone;
            zone.rootNote = root;
            zone.velocity = 90;
            zone.sampleRate = 44100;
            zone.samples.resize (30000);
            // A sine at the root's pitch, scaled from 440 Hz at key 69; root 40 lies 29 semitones
            // lower, at about 82.4 Hz. The amplitude starts at 10000 and decays with a time
            // constant of 20000 samples, down to about 2230 at the last sample (exp(-1.5) ≈
            // 0.223).
            for (size_t i = 0; i < zone.samples.size(); ++i)
                zone.samples[i] = (int16_t) (10000.0 * std::sin (2.0 * M_PI * 440.0 * std::pow (2.0, (root - 69) / 12.0) * (double) i / 44100.0)
                                             * std::exp (-(double) i / 20000.0));
            zones.push_back (zone);
        }
        // The set writer's result is expected to be empty. EXPECT rather than ASSERT means a
        // failure is reported while the workspace is still built.
        EXPECT_TRUE (writeSetFile (sets.getChildFile ("test.rks").getFullPathName().toStdString(), zones, 0).empty());
    }
    ~Workspace() { folder.deleteRecursively(); }

    // Events at the given sample times (at 48 kHz), written as a MIDI file of 960 ticks a
    // quarter note: at 120 bpm one tick is 1/1920 s = 25 samples; at 2880 bpm (a
    // quarter note of 20000 us), one sample.
    juce::File writeMidi (const Events& events, int samplesPerTick = 25, const juce::String& name = "in.mid") const
    {
        juce::MidiMessageSequence track;
        // The tempo meta event is in microseconds per quarter note, so the default of 25 gives
        // 500000 us, which is 120 bpm. The timestamps set below are in ticks, not seconds.
        juce::MidiMessage tempo = juce::MidiMessage::tempoMetaEvent (samplesPerTick * 20000);
        tempo.setTimeStamp (0);
        track.addEvent (tempo);
        for (auto [sample, message] : events)
        {
            // Samples become ticks by division: at 25 samples a tick, sample 1725 is tick 69. A
            // sample that is not a multiple of samplesPerTick falls between ticks.
            message.setTimeStamp ((double) sample / samplesPerTick);
            track.addEvent (message);
        }
        track.updateMatchedPairs();
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (960);
        midi.addTrack (track);
        const juce::File file = folder.getChildFile (name);
        // FileOutputStream writes after whatever an existing file already holds, so a file of the
        // same name written earlier in the test is removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        midi.writeTo (out);
        return file;
    }

    juce::File folder, sets;
};

// What runTool returns: the exit code, plus standard output and standard error together as one
// text, which the error tests search for their messages.
struct ToolResult
{
    int exitCode;
    juce::String output;
};

ToolResult runTool (const juce::StringArray& args)
{
    juce::StringArray command;
    command.add (renderTool.getFullPathName());
    command.addArray (args);
    juce::ChildProcess child;
    // A tool that cannot start gives exit code -1, which fails every test's expectation of 0 or 1.
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    // The tool's output is read until it closes its streams, before the wait; the wait is limited
    // to one minute.
    const juce::String output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return { (int) child.getExitCode(), output };
}

// One channel of a WAV file as floats, or an empty vector when the file is missing or unreadable
// as WAV. With --format float32, the tests compare these samples exactly.
std::vector<float> readWav (const juce::File& file, int channel = 0)
{
    juce::WavAudioFormat wav;
    // The reader takes ownership of the released stream, and the last argument makes it delete the
    // stream when opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    return std::vector<float> (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());
}

// A plain render in the test itself: blocks of `blockSize`, each event at the start of a
// block of its own sample, as a host that cuts its blocks at every event would play it.
std::vector<float> renderDirect (const juce::File& sets, const Events& events, int totalSamples, int blockSize,
                                 const std::function<void (TolvekAudioProcessor&)>& setup)
{
    // The processor is built on the same sets folder the tool is given. setup runs before
    // prepareToPlay, so parameters such as reverbon are in place before playback is prepared, as
    // the tool's --set options would be.
    auto pOwner = std::make_unique<TolvekAudioProcessor> (sets.getFullPathName());
    auto& p = *pOwner;
    p.setRateAndBufferSizeDetails (48000, blockSize);
    setup (p);
    p.prepareToPlay (48000, blockSize);
    std::vector<float> out;
    size_t next = 0;
    int position = 0;
    while (position < totalSamples)
    {
        int length = std::min (blockSize, totalSamples - position);
        juce::MidiBuffer midi;
        // Every event due at or before the block's start goes in at offset 0, in list order, so
        // events sharing one sample arrive together in one block.
        while (next < events.size() && events[next].first <= position)
            midi.addEvent (events[next++].second, 0);
        // The block then stops at the next event's sample. With blockSize 512 and events at 0 and
        // 1000, blocks run 0..512 and 512..1000 (488 samples), and a new block starts at 1000 with
        // the second event. No block is empty, because every event at the current position was
        // taken above.
        if (next < events.size())
            length = std::min (length, (int) events[next].first - position);
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        p.processBlock (buffer, midi);
        // Only the left channel is kept, the same channel readWav returns by default.
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
        position += length;
    }
    return out;
}

// The bytes the tool writes to standard output (its messages go elsewhere), up to
// `limit`; the tool is stopped there, and in any case after a minute.
juce::MemoryBlock runToolForOutput (const juce::StringArray& args, size_t limit = SIZE_MAX)
{
    juce::StringArray command;
    command.add (renderTool.getFullPathName());
    command.addArray (args);
    juce::ChildProcess child;
    juce::MemoryBlock output;
    if (! child.start (command, juce::ChildProcess::wantStdOut))
        return output;
    // The watchdog waits on the condition variable for one minute and kills the tool only if done
    // is still false by then. Setting done wakes it early, so a quick run never waits out the
    // whole minute.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> held (lock);
        if (! finished.wait_for (held, std::chrono::minutes (1), [&] { return done; }))
            child.kill();
    });
    char chunk[65536];
    while (output.getSize() < limit)
    {
        // Each read asks for no more than the bytes still missing, so the result never exceeds
        // limit. A read of 0 or less means the output has ended.
        const int n = child.readProcessOutput (chunk, (int) std::min (sizeof (chunk), limit - output.getSize()));
        if (n <= 0)
            break;
        output.append (chunk, (size_t) n);
    }
    // Killing the tool here stops a render that still has output to give once limit bytes are
    // read, such as a render hours long of which only the header is wanted.
    child.kill();
    {
        // done is set under the lock, so the watchdog's predicate cannot miss it between its check
        // and its wait.
        const std::lock_guard<std::mutex> held (lock);
        done = true;
    }
    finished.notify_one();
    // The watchdog is joined before returning because its lambda holds references to child, lock,
    // done and finished, all locals of this function.
    watchdog.join();
    return output;
}

// The tool's peak resident size in kB, with its output thrown away.
long peakResidentKb (const juce::StringArray& args)
{
    // fork and execv are used rather than juce::ChildProcess because wait4 reports the child's
    // resource use, whose ru_maxrss is the peak resident size, in kB on Linux. The argv pointers
    // point into strings, which stays alive until execv.
    std::vector<std::string> strings { renderTool.getFullPathName().toStdString() };
    for (const auto& a : args)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : strings)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // In the child, standard output and standard error go to /dev/null. Exit status 127 marks
        // a failed execv, and the parent turns that into -1.
        const int null = ::open ("/dev/null", O_WRONLY);
        ::dup2 (null, 1);
        ::dup2 (null, 2);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    int status = 0;
    struct rusage usage = {};
    // Returns -1 when fork or the wait fails, when the tool dies from a signal, or when it exits
    // with a status other than 0. A failed render therefore never passes as a small peak.
    if (pid < 0 || ::wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// A standard MIDI file of one track, byte for byte: `division` as the header holds it.
juce::File writeRawMidi (const juce::File& file, uint16_t division, const std::vector<uint8_t>& track)
{
    // The 14-byte header chunk: "MThd", a length of 6, format 0, one track, then the 16-bit
    // division, high byte first.
    std::vector<uint8_t> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, uint8_t (division >> 8), uint8_t (division) };
    const uint32_t size = (uint32_t) track.size();
    // The track chunk: "MTrk" and the track's length as four bytes, high byte first. The 12-byte
    // twoNotes track, for example, gives 00 00 00 0C.
    for (uint8_t b : { (uint8_t) 'M', (uint8_t) 'T', (uint8_t) 'r', (uint8_t) 'k', uint8_t (size >> 24), uint8_t (size >> 16),
                       uint8_t (size >> 8), uint8_t (size) })
        bytes.push_back (b);
    bytes.insert (bytes.end(), track.begin(), track.end());
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// A character device that refuses every write, made in `folder` (the real /dev/full
// when device nodes cannot be made there, i.e. without root).
juce::File fullDevice (const juce::File& folder)
{
    const juce::File node = folder.getChildFile ("full");
    // Major 1, minor 7 are the device numbers /dev/full has on Linux. When mknod fails, the path
    // of the real device is returned instead.
    return ::mknod (node.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 7)) == 0 ? node : juce::File ("/dev/full");
}

bool isCharacterDevice (const juce::File& file)
{
    struct stat info = {};
    // lstat is used, so a symbolic link or a regular file left where the device was does not count
    // as a character device.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISCHR (info.st_mode);
}

// A busy file: short and long notes at uneven samples (one sample a tick), several
// events on one sample, the pedal and the pitch wheel.
Events denseEvents()
{
    // A fixed seed, so every run produces the same 300 notes.
    Events events;
    uint32_t seed = 12345;
    auto next = [&seed] (uint32_t range) {
        // A linear congruential step modulo 2^32, done by unsigned overflow. The low 8 bits, the
        // least random, are dropped before taking the remainder.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    int64_t time = 0;
    std::map<int, int64_t> endOf;
    for (int i = 0; i < 300; ++i)
    {
        // Every seventh note (i = 0, 7, 14, ...) starts on the previous note's sample; each other
        // note starts 1 to 400 samples later.
        time += (i % 7 == 0) ? 0 : 1 + next (400);
        // Keys 40..88, the span covered by the workspace's zones.
        int key = 40 + (int) next (49);
        while (endOf[key] > time) // one note at a time on a key, as the file reader pairs them
            key = 40 + (key - 40 + 1) % 49;
        events.push_back ({ time, juce::MidiMessage::noteOn (1, key, (juce::uint8) (1 + next (127))) });
        // Every third note lasts 1 to 3 samples; the others last 100 to 3099.
        const int64_t length = i % 3 == 0 ? 1 + next (3) : 100 + next (3000);
        events.push_back ({ time + length, juce::MidiMessage::noteOff (1, key) });
        endOf[key] = time + length;
        // Sustain pedal (controller 64) at notes 25, 75, 125, 175, 225 and 275: on at 25, 125 and
        // 225, off at the other three.
        if (i % 50 == 25)
            events.push_back ({ time, juce::MidiMessage::controllerEvent (1, 64, i % 100 == 25 ? 127 : 0) });
        // For notes 0, 37, 74 and so on, a pitch-wheel value from 0 to 16383, placed seven samples
        // after the onset.
        if (i % 37 == 0)
            events.push_back ({ time + 7, juce::MidiMessage::pitchWheel (1, (int) next (16384)) });
    }
    // In time order, a note-off before a note-on of its sample: as the MIDI file reader orders them.
    std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) {
        // stable_sort keeps the generated order among the other events that share a sample.
        return a.first < b.first || (a.first == b.first && a.second.isNoteOff() && b.second.isNoteOn());
    });
    return events;
}

// Returns the index of the first sample where a and b differ. If one is a prefix of the other, it
// returns the shorter length, so equal vectors give their size, which is what the tests compare
// against.
size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// The --block values tried, shortest first. The first render in each loop is the reference for the
// others.
const char* const blockLengths[] = { "1", "64", "512", "4096" };
} // namespace

TEST (RenderTool, MatchesADirectRenderBitForBit)
{
    // Without the tool, every later runTool would return -1.
    ASSERT_TRUE (renderTool.existsAsFile());
    Workspace ws;
    const Events events = {
        { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { 1000, juce::MidiMessage::controllerEvent (1, 64, 127) },
        { 1725, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80) },
        { 4800, juce::MidiMessage::noteOff (1, 60) },
        { 9575, juce::MidiMessage::pitchWheel (1, 9000) },
        { 12000, juce::MidiMessage::controllerEvent (1, 64, 0) },
        { 15000, juce::MidiMessage::noteOff (1, 64) },
    };
    const juce::File midi = ws.writeMidi (events);
    const juce::File out = ws.folder.getChildFile ("out.wav");
    // No --block option is given, while the direct render below uses 512-sample blocks cut at
    // every event. The samples can only match if the tool's default plays the events the same way.
    const ToolResult result = runTool ({ "--quiet", "--samples", ws.sets.getFullPathName(), "--format", "float32",
                                         "--tail", "0.5", "--set", "reverbon=1", "--set", "tremon=1",
                                         midi.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const std::vector<float> rendered = readWav (out);
    // The last event at sample 15000, plus a 0.5 s tail of 24000 samples at 48 kHz, gives 39000
    // samples.
    ASSERT_EQ ((int) rendered.size(), 15000 + 24000);

    // The two --set options become the same two parameters, set before prepareToPlay.
    const std::vector<float> direct = renderDirect (ws.sets, events, 15000 + 24000, 512, [] (TolvekAudioProcessor& p) {
        *p.reverbon = true;
        *p.tremon = true; });
    EXPECT_EQ (rendered, direct);
    EXPECT_EQ (readWav (out, 1), rendered); // stereo, identical channels
}

TEST (RenderTool, BlockSizeDoesNotMatterWhenEventsFallOnBlockStarts)
{
    Workspace ws;
    const juce::File midi = ws.writeMidi ({
        { 0, juce::MidiMessage::noteOn (1, 52, (juce::uint8) 110) },
        { 2048, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 70) },
        { 10240, juce::MidiMessage::noteOff (1, 52) },
        { 12800, juce::MidiMessage::noteOff (1, 67) },
    });
    std::vector<float> results[2];
    const char* blocks[] = { "64", "512" };
    for (int i = 0; i < 2; ++i)
    {
        const juce::File out = ws.folder.getChildFile (juce::String ("out") + blocks[i] + ".wav");
        // With --no-split and chorus and drive on, the renders at 64 and 512 samples a block must
        // be identical.
        const ToolResult result = runTool ({ "--quiet", "--samples", ws.sets.getFullPathName(), "--format", "float32",
                                             "--no-split", "--block", blocks[i], "--set", "choruson=1", "--set", "driveon=1",
                                             midi.getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        results[i] = readWav (out);
    }
    // Without this check, an empty first render would pass by matching an empty second.
    ASSERT_FALSE (results[0].empty());
    EXPECT_EQ (results[0], results[1]);
}

TEST (RenderTool, ErrorsSayWhatIsWrongAndLeaveNoFile)
{
    Workspace ws;
    const juce::File midi = ws.writeMidi ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
    const juce::File notMidi = ws.folder.getChildFile ("text.mid");
    notMidi.replaceWithText ("this is not a MIDI file");
    // emptySets is a folder with no set in it, and brokenSets holds a set cut to its first 64
    // bytes. Both are expected to report "silent".
    const juce::File emptySets = ws.folder.getChildFile ("nosets");
    emptySets.createDirectory();
    const juce::File brokenSets = ws.folder.getChildFile ("broken");
    brokenSets.createDirectory();
    {
        juce::MemoryBlock set;
        ws.sets.getChildFile ("test.rks").loadFileAsData (set);
        brokenSets.getChildFile ("test.rks").replaceWithData (set.getData(), 64); // cut short
    }
    const juce::File emptyFile = ws.folder.getChildFile ("empty.state");
    emptyFile.create();

    // Files the MIDI parser reads but whose times are no samples: SMPTE divisions of
    // 0 ticks a frame (0/0 and x/0), and an event thousands of years in.
    const std::vector<uint8_t> twoNotes { 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xff, 0x2f, 0x00 };
    const juce::File smpte25 = writeRawMidi (ws.folder.getChildFile ("smpte25.mid"), 0xe700, twoNotes);
    const juce::File smpte128 = writeRawMidi (ws.folder.getChildFile ("smpte128.mid"), 0x8000, twoNotes);
    // Tempo meta event FF 51 03 with the largest 24-bit value, 16777215 us.
    std::vector<uint8_t> farTrack { 0x00, 0xff, 0x51, 0x03, 0xff, 0xff, 0xff }; // 16.8 s a quarter note
    // Each delta FF FF FF 7F is the largest four-byte variable-length number, 268435455 ticks,
    // followed by controller 1 set to 0 on channel 1. With a division of one tick a quarter note,
    // fifty of these reach about 50 × 268435455 × 16.78 s ≈ 2.25e11 s, some 7000 years.
    for (int i = 0; i < 50; ++i) // a tick a quarter note, 2^28 - 1 ticks apart
        farTrack.insert (farTrack.end(), { 0xff, 0xff, 0xff, 0x7f, 0xb0, 0x01, 0x00 });
    farTrack.insert (farTrack.end(), { 0x00, 0xff, 0x2f, 0x00 });
    const juce::File far = writeRawMidi (ws.folder.getChildFile ("far.mid"), 0x0001, farTrack);
    const juce::File out = ws.folder.getChildFile ("out.wav");
    const juce::String samples = ws.sets.getFullPathName();

    struct Case
    {
        juce::StringArray args;
        const char* expected;
        juce::File output;
    };
    // Each case gives the arguments, the text the one line of output must contain, and the path
    // that must not exist afterwards. All but one write to out.wav, so a file left by an earlier
    // case would also fail every later case.
    const Case cases[] = {
        { { "--samples", samples, ws.folder.getChildFile ("missing.mid").getFullPathName(), out.getFullPathName() }, "missing.mid", out },
        { { "--samples", samples, notMidi.getFullPathName(), out.getFullPathName() }, "cannot parse MIDI file", out },
        { { "--samples", emptySets.getFullPathName(), midi.getFullPathName(), out.getFullPathName() }, "silent", out },
        { { "--samples", samples, midi.getFullPathName(), ws.folder.getChildFile ("no/such/dir/out.wav").getFullPathName() }, "cannot write", ws.folder.getChildFile ("no/such/dir/out.wav") },
        { { "--samples", samples, "--set", "bogus=1", midi.getFullPathName(), out.getFullPathName() }, "valid: attack", out },
        { { "--samples", samples, "--set", "drivecab=9", midi.getFullPathName(), out.getFullPathName() }, "outside 0..5", out },
        { { "--samples", samples, "--format", "mp3", midi.getFullPathName(), out.getFullPathName() }, "--format", out },
        { { "--samples", samples, "--preset", "No Such Sound", midi.getFullPathName(), out.getFullPathName() }, "--preset: no factory preset 'No Such Sound'", out },
        { { "--samples", samples, smpte25.getFullPathName(), out.getFullPathName() }, "smpte25.mid", out },
        { { "--samples", samples, smpte128.getFullPathName(), out.getFullPathName() }, "smpte128.mid", out },
        { { "--samples", samples, far.getFullPathName(), out.getFullPathName() }, "far.mid", out },
        { { "--samples", brokenSets.getFullPathName(), midi.getFullPathName(), out.getFullPathName() }, "silent", out },
        { { "--samples", samples, "--state", notMidi.getFullPathName(), midi.getFullPathName(), out.getFullPathName() }, "not a state block", out },
        { { "--samples", samples, "--state", emptyFile.getFullPathName(), midi.getFullPathName(), out.getFullPathName() }, "not a state block", out },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.expected);
        const ToolResult result = runTool (c.args);
        // Exit code 1 exactly for every error, not merely any nonzero code.
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains (c.expected)) << result.output;
        // After trimming, no newline may remain: the whole message is a single line.
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << "one line: " << result.output;
        EXPECT_FALSE (c.output.exists());
        EXPECT_FALSE (c.output.getSiblingFile ("." + c.output.getFileName() + ".partial").exists());
        juce::StringArray leftBeside; // nothing half-written beside the output either
        // Non-recursive and files only: any file in the output's folder whose name starts with the
        // output's name, with or without a leading dot.
        for (const auto& entry : juce::RangedDirectoryIterator (c.output.getParentDirectory(), false, "*", juce::File::findFiles))
            if (entry.getFile().getFileName().startsWith (c.output.getFileName()) || entry.getFile().getFileName().startsWith ("." + c.output.getFileName()))
                leftBeside.add (entry.getFile().getFileName());
        EXPECT_TRUE (leftBeside.isEmpty()) << leftBeside.joinIntoString (", ");
    }
}

TEST (RenderTool, AProgramChangeInTheFileSwitchesSetsBeforeTheNotesOfItsTick)
{
    Workspace ws;
    // A second set, "quiet.rks", of three zones (roots 40, 64 and 88) holding a sine of 0.05
    // radians a sample at amplitude 3000.
    std::vector<ZoneSource> quiet;
    for (int root = 40; root <= 88; root += 24)
    {
        ZoneSource zone;
        zone.rootNote = root;
        zone.velocity = 90;
        zone.samples.assign (30000, 0);
        for (size_t i = 0; i < zone.samples.size(); ++i)
            zone.samples[i] = (int16_t) (3000.0 * std::sin (0.05 * (double) i));
        quiet.push_back (zone);
    }
    ASSERT_TRUE (writeSetFile (ws.sets.getChildFile ("quiet.rks").getFullPathName().toStdString(), quiet, 0).empty());
    // The set's position in listSets is the program number that selects it, used both by the
    // program change in the file and by the program parameter of the direct render.
    const int quietPosition = SamplePath::listSets (ws.sets).indexOf ("quiet.rks");
    ASSERT_GE (quietPosition, 0);
    const juce::MidiMessage change = juce::MidiMessage::programChange (1, quietPosition);
    const juce::MidiMessage note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);

    struct Case
    {
        const char* name;
        Events events;
    };
    // At 25 samples a tick, samples 50 and 1000 are ticks 2 and 40, and 725 is tick 29. In every
    // case the note must play with the quiet set, even when the change follows the note on the
    // same sample.
    const Case cases[] = {
        { "a block before the note", { { 50, change }, { 1000, note } } },
        { "with the first note", { { 0, change }, { 0, note } } },
        { "on the note's sample", { { 725, change }, { 725, note } } },
        { "after the note in the file, on its sample", { { 725, note }, { 725, change } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        Events events = c.events;
        events.push_back ({ 9000, juce::MidiMessage::noteOff (1, 60) });
        const juce::File out = ws.folder.getChildFile ("out.wav");
        const ToolResult result = runTool ({ "--quiet", "--samples", ws.sets.getFullPathName(), "--format", "float32",
                                             "--tail", "0.2", ws.writeMidi (events).getFullPathName(), out.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // As if the quiet set had been chosen from the start.
        const std::vector<float> expected = renderDirect (ws.sets, events, 9000 + 9600, 512, [quietPosition] (TolvekAudioProcessor& p) { *p.program = quietPosition; });
        const std::vector<float> rendered = readWav (out);
        ASSERT_EQ (rendered.size(), expected.size());
        // ASSERT inside the loop stops at the first differing sample and reports its index.
        for (size_t i = 0; i < rendered.size(); ++i)
            ASSERT_EQ (rendered[i], expected[i]) << "sample " << i;
    }
}

TEST (RenderTool, EveryEventActsAtItsOwnSampleWhateverTheBlockLength)
{
    Workspace ws;
    const Events dense = denseEvents();
    // One sample a tick, so every uneven event time from denseEvents is kept exactly.
    const juce::File denseFile = ws.writeMidi (dense, 1);
    const juce::File demo (TOLVEK_SOURCE_DIR "/demo/demo.mid");
    ASSERT_TRUE (demo.existsAsFile());
    // Every stage but the two whose delay lines follow the block lengths by design:
    // the reverb's echoes, and the chorus, whose line keeps what the previous block
    // left where a block of another length would have put its own.
    const juce::StringArray effects { "--set", "tremon=1", "--set", "driveon=1", "--set", "drivecab=3", "--set", "eqon=1" };

    for (const juce::File& midi : { denseFile, demo })
    {
        SCOPED_TRACE (midi.getFileName());
        std::vector<float> first;
        for (const char* block : blockLengths)
        {
            SCOPED_TRACE (block);
            const juce::File out = ws.folder.getChildFile (juce::String ("out") + block + ".wav");
            juce::StringArray args { "--quiet", "--mono", "--samples", ws.sets.getFullPathName(), "--format", "float32",
                                     "--tail", "0.5", "--block", block };
            args.addArray (effects);
            args.addArray ({ midi.getFullPathName(), out.getFullPathName() });
            const ToolResult result = runTool (args);
            ASSERT_EQ (result.exitCode, 0) << result.output;
            const std::vector<float> rendered = readWav (out);
            ASSERT_FALSE (rendered.empty());
            // The first block length, "1", provides the reference render.
            if (first.empty())
                first = rendered;
            const size_t differs = firstDifference (rendered, first);
            // firstDifference stops at the shorter length, so the lengths are compared separately
            // on the next line.
            EXPECT_EQ (differs, rendered.size()) << "differs from --block 1 at sample " << differs;
            EXPECT_EQ (rendered.size(), first.size());
        }
        if (midi == denseFile)
        {
            // Each event at the start of a block of its own sample.
            const std::vector<float> direct = renderDirect (ws.sets, dense, (int) first.size(), 1, [] (TolvekAudioProcessor& p) {
                *p.tremon = true;
                *p.driveon = true;
                *p.drivecab = 3;
                *p.eqon = true; });
            EXPECT_EQ (firstDifference (first, direct), direct.size());
        }
    }
}

TEST (RenderTool, WithTheReverbAndChorusOnEveryOnsetStillLandsOnItsSample)
{
    Workspace ws;
    // The second note 250 samples after the first; two notes on neighbouring samples.
    const Events events = {
        { 1000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { 1250, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
        { 5013, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 80) },
        { 5014, juce::MidiMessage::noteOn (1, 71, (juce::uint8) 70) },
        { 20000, juce::MidiMessage::allNotesOff (1) },
    };
    // Each of the four note-ons is silenced in turn.
    for (size_t silenced = 0; silenced < 4; ++silenced)
    {
        // The same file with one note-on turned into a controller the instrument
        // ignores, so that the blocks are cut alike: the renders part at that note's onset.
        Events without = events;
        // Controller 1 at 0 on the same sample keeps the event times unchanged, so both renders
        // are cut into blocks at the same samples.
        without[silenced].second = juce::MidiMessage::controllerEvent (1, 1, 0);
        // One sample a tick, so onsets such as 1250, 5013 and 5014 stay exact.
        const juce::File withFile = ws.writeMidi (events, 1, "with.mid");
        const juce::File withoutFile = ws.writeMidi (without, 1, "without.mid");
        SCOPED_TRACE ("note at sample " + std::to_string (events[silenced].first));

        int64_t onset = -1;
        for (const char* block : blockLengths)
        {
            SCOPED_TRACE (block);
            std::vector<float> renders[2];
            for (int i = 0; i < 2; ++i)
            {
                const juce::File out = ws.folder.getChildFile ("out" + juce::String (i) + ".wav");
                const ToolResult result = runTool ({ "--quiet", "--mono", "--samples", ws.sets.getFullPathName(), "--format", "float32",
                                                     "--tail", "0.2", "--block", block, "--set", "reverbon=1", "--set", "choruson=1",
                                                     (i == 0 ? withFile : withoutFile).getFullPathName(), out.getFullPathName() });
                ASSERT_EQ (result.exitCode, 0) << result.output;
                renders[i] = readWav (out);
            }
            const int64_t parted = (int64_t) firstDifference (renders[0], renders[1]);
            if (onset < 0)
            {
                // The first block length fixes the onset, which must lie 0 to 2 samples after the
                // note's sample. Every other block length must part at that same sample.
                onset = parted;
                ASSERT_GE (onset, events[silenced].first);
                ASSERT_LE (onset, events[silenced].first + 2);
            }
            EXPECT_EQ (parted, onset);
        }
    }
}

TEST (RenderTool, LongRendersDeclareTheirWholeLengthInTheHeader)
{
    Workspace ws;
    struct Case
    {
        const char* name;
        int64_t eventAt48k; // the controller event that sets the length
        const char* rate;
        bool mono;
        const char* format;
        int64_t expectedFrames; // the event's sample plus the default tail of 3 s
        int bytesPerFrame;
    };
    // 13 h at 48 kHz is 2,246,400,000 frames, plus 144,000 of tail makes 2,246,544,000; at 6 bytes
    // a frame (24-bit stereo) that is 13,479,264,000 bytes. 11160 s at 384 kHz is 4,285,440,000
    // frames, plus 1,152,000 makes 4,286,592,000; at 2 bytes a frame (16-bit mono) that is
    // 8,573,184,000 bytes. Both exceed 4 GB.
    const Case cases[] = {
        { "13 h at 48 kHz", 13LL * 3600 * 48000, "48000", false, "pcm24", 13LL * 3600 * 48000 + 3 * 48000, 6 },
        { "3.1 h at 384 kHz, mono", 11160LL * 48000, "384000", true, "pcm16", 11160LL * 384000 + 3 * 384000, 2 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::File midi = ws.writeMidi ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                                { c.eventAt48k, juce::MidiMessage::controllerEvent (1, 7, 100) } });
        juce::StringArray args { "--quiet", "--samples", ws.sets.getFullPathName(), "--rate", c.rate, "--format", c.format };
        if (c.mono)
            args.add ("--mono");
        // "-" sends the WAV to standard output. Only the first 4096 bytes are read, then the tool
        // is killed rather than left to render for hours.
        args.addArray ({ midi.getFullPathName(), "-" });
        const juce::MemoryBlock head = runToolForOutput (args, 4096);
        ASSERT_GE (head.getSize(), 80u) << "the header comes first";
        const auto* bytes = static_cast<const uint8_t*> (head.getData());
        // The ds64 chunk's sizes are little-endian 64-bit values.
        auto read64 = [bytes] (size_t at) { return (int64_t) juce::ByteOrder::littleEndianInt64 (bytes + at); };
        EXPECT_EQ (std::string ((const char*) bytes, 4), "RF64") << "over 4 GB";
        EXPECT_EQ (std::string ((const char*) bytes + 12, 4), "ds64");
        // In the RF64 layout, "ds64" at byte 12 is followed by its 4-byte size, the 64-bit RIFF
        // size at 20, the data size at 28 and the frame count at 36.
        EXPECT_EQ (read64 (28), c.expectedFrames * c.bytesPerFrame) << "data size";
        EXPECT_EQ (read64 (36), c.expectedFrames) << "frames";
    }
}

TEST (RenderTool, MemoryDoesNotGrowWithTheLength)
{
    Workspace ws;
    const juce::File midi = ws.writeMidi ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                            { 4800, juce::MidiMessage::noteOff (1, 60) } });
    // The peak grows from the 1 s tail to the 100 s tail; the growth must stay under 8 MB (8 ×
    // 1024 kB). Holding the extra 99 s as two channels of floats would take 99 × 96000 × 2 × 4 =
    // 76,032,000 bytes.
    long peakKb[2] = {};
    const char* tails[] = { "1", "100" };
    for (int i = 0; i < 2; ++i)
    {
        const juce::File out = ws.folder.getChildFile ("long.wav");
        peakKb[i] = peakResidentKb ({ "--quiet", "--samples", ws.sets.getFullPathName(), "--rate", "96000", "--tail", tails[i],
                                      "--format", "pcm16", midi.getFullPathName(), out.getFullPathName() });
        ASSERT_GT (peakKb[i], 0) << "the render failed";
        // Deleted between the two runs, so the second render writes a new file.
        out.deleteFile();
    }
    // 99 s more at 96 kHz would be 76 MB held as two channels of floats.
    EXPECT_LT (peakKb[1] - peakKb[0], 8 * 1024) << peakKb[0] << " kB for 1 s of tail, " << peakKb[1] << " kB for 100 s";
}

TEST (RenderTool, WritesStandardOutputAPipeOrADeviceDirectly)
{
    Workspace ws;
    const juce::File midi = ws.writeMidi ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                                            { 4800, juce::MidiMessage::noteOff (1, 60) } });
    const juce::File out = ws.folder.getChildFile ("out.wav");
    const juce::StringArray common { "--quiet", "--samples", ws.sets.getFullPathName(), "--tail", "0.5", midi.getFullPathName() };
    auto withOutput = [&common] (const juce::String& output) {
        juce::StringArray args (common);
        args.add (output);
        return args;
    };
    // A render to an ordinary file provides the reference bytes for the three other outputs.
    ASSERT_EQ (runTool (withOutput (out.getFullPathName())).exitCode, 0);
    juce::MemoryBlock expected;
    ASSERT_TRUE (out.loadFileAsData (expected));

    // "-": standard output, the same bytes as the file; no file named "-".
    const juce::File previousFolder = juce::File::getCurrentWorkingDirectory();
    // With the workspace as working directory, a file named "-" created relative to it would land
    // in the folder checked below. The old directory is restored right after the run.
    ws.folder.setAsCurrentWorkingDirectory();
    const juce::MemoryBlock piped = runToolForOutput (withOutput ("-"));
    previousFolder.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (piped == expected) << piped.getSize() << " bytes on standard output, " << expected.getSize() << " in the file";
    EXPECT_FALSE (ws.folder.getChildFile ("-").exists());

    // A named pipe: its reader gets the same bytes, and the pipe stays.
    const juce::File pipe = ws.folder.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    // The PipeReader is attached to the FIFO before the tool runs, and finish returns what it
    // received.
    PipeReader reader (pipe.getFullPathName().toStdString());
    ASSERT_TRUE (reader.opened());
    const ToolResult toPipe = runTool (withOutput (pipe.getFullPathName()));
    const std::string received = reader.finish();
    EXPECT_EQ (toPipe.exitCode, 0) << toPipe.output;
    EXPECT_TRUE (received == std::string (static_cast<const char*> (expected.getData()), expected.getSize()))
        << received.size() << " bytes through the pipe";
    struct stat info = {};
    // lstat shows the path must still be a FIFO after the tool has written to it.
    EXPECT_TRUE (::lstat (pipe.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode));

    // A device that refuses the bytes: one line naming it, and the device stays.
    const juce::File full = fullDevice (ws.folder);
    const ToolResult toFull = runTool (withOutput (full.getFullPathName()));
    EXPECT_EQ (toFull.exitCode, 1);
    // The message must name the path and contain "No space left", the system's text for a write
    // refused for lack of space (ENOSPC).
    EXPECT_TRUE (toFull.output.contains (full.getFullPathName()) && toFull.output.contains ("No space left")) << toFull.output;
    EXPECT_EQ (toFull.output.trim().indexOfChar ('\n'), -1) << "one line: " << toFull.output;
    // The device node must still be a character device after the failed write.
    EXPECT_TRUE (isCharacterDevice (full));
}

TEST (RenderTool, SetAcceptsBothEndsOfEveryRangeItPrints)
{
    Workspace ws;
    const juce::File midi = ws.writeMidi ({ { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
    // The ranges as the tool prints them: "valid: attack (0..5), release (...), ...".
    const ToolResult listing = runTool ({ "--samples", ws.sets.getFullPathName(), "--set", "bogus=1", midi.getFullPathName(),
                                          ws.folder.getChildFile ("out.wav").getFullPathName() });
    // The text after "valid: ", split at commas, gives one "id (low..high)" entry per parameter,
    // 26 in all.
    const juce::StringArray ranges = juce::StringArray::fromTokens (listing.output.fromFirstOccurrenceOf ("valid: ", false, false).trim(), ",", "");
    ASSERT_EQ (ranges.size(), 26) << listing.output;
    juce::StringArray starts, ends;
    for (const juce::String& range : ranges)
    {
        const juce::String id = range.upToFirstOccurrenceOf ("(", false, false).trim();
        const juce::String inside = range.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false);
        // The lower end of each range, the text before "..".
        starts.addArray ({ "--set", id + "=" + inside.upToFirstOccurrenceOf ("..", false, false) });
        if (id != "program") // past the folder's last set
            ends.addArray ({ "--set", id + "=" + inside.fromFirstOccurrenceOf ("..", false, false) });
    }
    // One run with every lower end at once, then one with every upper end; a tail of 0 keeps both
    // runs short.
    for (const juce::StringArray& settings : { starts, ends })
    {
        juce::StringArray args { "--quiet", "--samples", ws.sets.getFullPathName(), "--tail", "0" };
        args.addArray (settings);
        args.addArray ({ midi.getFullPathName(), ws.folder.getChildFile ("out.wav").getFullPathName() });
        const ToolResult result = runTool (args);
        EXPECT_EQ (result.exitCode, 0) << settings.joinIntoString (" ") << ": " << result.output;
    }
}

// --preset NAME plays exactly as the preset's 25 values given with --set, and
// each preset sounds different from the defaults; --set acts after the preset
// wherever it stands on the command line.
TEST (RenderTool, EachPresetPlaysAsItsValuesSetOneByOne)
{
    Workspace ws;
    // Two notes at sample 0, both released at sample 12000.
    const juce::File midi = ws.writeMidi ({
        { 0, juce::MidiMessage::noteOn (1, 52, (juce::uint8) 100) },
        { 0, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80) },
        { 12000, juce::MidiMessage::noteOff (1, 52) },
        { 12000, juce::MidiMessage::noteOff (1, 64) },
    });
    const juce::File out = ws.folder.getChildFile ("out.wav");
    const auto render = [&] (const juce::StringArray& options) {
        juce::StringArray args { "--quiet", "--samples", ws.sets.getFullPathName(), "--format", "float32", "--tail", "0.5" };
        args.addArray (options);
        args.addArray ({ midi.getFullPathName(), out.getFullPathName() });
        const ToolResult result = runTool (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return readWav (out);
    };
    // Each preset value becomes --set id=value, written with nine decimal places.
    const auto valuesOf = [] (const FactoryPresets::Preset& preset) {
        juce::StringArray args;
        for (const auto& value : preset.values)
            args.addArray ({ "--set", juce::String (value.id) + "=" + juce::String (value.value, 9) });
        return args;
    };

    const ToolResult listed = runTool ({ "--list-presets" });
    EXPECT_EQ (listed.exitCode, 0);
    // --list-presets prints one name a line, in the order presets::names() gives them.
    EXPECT_EQ (juce::StringArray::fromLines (listed.output.trim()), presets::names());

    const std::vector<float> defaults = render ({});
    ASSERT_FALSE (defaults.empty());
    for (const auto& preset : FactoryPresets::presets)
    {
        const std::vector<float> byName = render ({ "--preset", preset.name });
        EXPECT_EQ (byName, render (valuesOf (preset))) << preset.name;
        // Each preset must also differ from the defaults; otherwise matching its values one by one
        // would show nothing about that preset.
        EXPECT_NE (byName, defaults) << preset.name;
    }

    // The first preset, with release and chorus given before --preset, must play like its values
    // followed by the same two --set options: --set wins wherever it stands.
    const auto& preset = FactoryPresets::presets[0];
    juce::StringArray overridden = valuesOf (preset);
    overridden.addArray ({ "--set", "release=2", "--set", "choruson=1" });
    EXPECT_EQ (render ({ "--set", "release=2", "--set", "choruson=1", "--preset", preset.name }), render (overridden));
}
