// Tolvek against the peers on bench/dense_passage.mid, in one run:
//  - Tolvek ("Tolvek Suitcase.rks", every effect on, cabinet 3) and the mda
//    ePiano (LV2, hosted through JUCE) at 48 kHz in blocks of 512, alternating,
//    best of N rounds each, on this thread's CPU time and on wall time;
//  - FluidSynth's fast file renderer (program 4) on the same passage, wall time;
//  - the scale table: Tolvek's real-time factor against sounding voices, sample
//    rate and block size, written as CSV for bench/plot_performance.py.
//
//   bench_plugin_peers [--rounds N] [--block N] [--tinemix X] [--csv FILE] [--no-fluidsynth] [--no-scale]
//
// --block changes the head-to-head block size (default 512); the scale table
// always measures its own. --tinemix sets Tolvek's tine mix (default 0) everywhere.
//
// Peers: apt-get install fluidsynth fluid-soundfont-gm mda-lv2

#include "MidiFileEvents.h"
#include "PluginProcessor.h"
#include "PluginSamplePath.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace
{

constexpr const char* mdaUri = "http://drobilla.net/plugins/mda/EPiano";
constexpr const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr double tailSeconds = 2.0;

// Reads the CPU time used by the calling thread alone, so time spent by other threads of the
// process is not counted in the head-to-head figures.
double threadSeconds()
{
    timespec now;
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// Steady-clock seconds since an unspecified epoch; only the differences taken around a render mean
// anything.
double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of all child processes waited for so far; it only grows, so callers take
// the difference around one std::system call.
double childCpuSeconds()
{
    rusage usage;
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) usage.ru_utime.tv_sec + 1.0e-6 * (double) usage.ru_utime.tv_usec
        + (double) usage.ru_stime.tv_sec + 1.0e-6 * (double) usage.ru_stime.tv_usec;
}

// Best of several rounds: both fields start far above any real time so the first round always
// replaces them, and main tells a peer that never ran by cpu still being above 1.0e29.
struct Timing
{
    double cpu = 1.0e30;
    double wall = 1.0e30;

    // CPU and wall time are minimised separately, so the two best values may come from different
    // rounds.
    void keepBest (double cpuTaken, double wallTaken)
    {
        cpu = std::min (cpu, cpuTaken);
        wall = std::min (wall, wallTaken);
    }
};

// The passage cut into blocks once, so that the timed loops only copy.
struct BlockedPassage
{
    double rate = 48000.0;
    int blockSize = 512;
    int64_t totalSamples = 0;
    // One MidiBuffer per block, each event stored at its sample offset within that block.
    std::vector<juce::MidiBuffer> blocks;

    BlockedPassage (const std::vector<MidiFileEvent>& events, double sampleRate, int block)
        : rate (sampleRate), blockSize (block)
    {
        // An empty event list leaves a passage of the tail alone.
        const double last = events.empty() ? 0.0 : events.back().seconds;
        // The tail lets release and effect tails sound out: last event at 10.0 s at 48 kHz gives
        // (10.0 + 2.0) * 48000 = 576000 samples.
        totalSamples = (int64_t) std::llround ((last + tailSeconds) * rate);
        // Rounds up so a partial last block still gets a slot: 576000 / 512 is exactly 1125
        // blocks, 576001 samples would give 1126.
        blocks.resize ((size_t) ((totalSamples + blockSize - 1) / blockSize));
        for (const auto& e : events)
        {
            // An event is rounded to the nearest sample and clamped to the last sample, so it can
            // never index past the last block.
            const int64_t at = std::min<int64_t> ((int64_t) std::llround (e.seconds * rate), totalSamples - 1);
            // A sample position of 1000 in blocks of 512 goes to block 1 at offset 488.
            blocks[(size_t) (at / blockSize)].addEvent (e.message, (int) (at % blockSize));
        }
    }

    // Includes the tail, so real-time factors are computed over the same length that is rendered.
    double audioSeconds() const { return (double) totalSamples / rate; }
};

// Renders the passage through `processor`; returns CPU and wall seconds. With
// `hash`, channel 0 is kept (outside the timing) and its bits folded into
// *hash (FNV-1a), its largest magnitude into *peak.
void renderPassage (juce::AudioProcessor& processor, const BlockedPassage& passage, int channels, double& cpuTaken,
                    double& wallTaken, uint64_t* hash, double* peak)
{
    // Sized for a full block; the loop shrinks it for a short last block.
    juce::AudioBuffer<float> buffer (channels, passage.blockSize);
    juce::MidiBuffer scratch;
    // Reserves room up front so that copying a block's events inside the timed loop need not grow
    // the buffer.
    scratch.ensureSize (4096);
    // The whole passage of channel 0 is stored only when a hash is asked for; otherwise the vector
    // stays empty.
    std::vector<float> kept (hash != nullptr ? (size_t) passage.totalSamples : 0);

    // Hosts run their audio threads with denormals flushed (JUCE's own
    // AudioProcessorPlayer does); so does this loop, for both plug-ins.
    const juce::ScopedNoDenormals hostFlushesDenormals;
    const double cpu0 = threadSeconds();
    const double wall0 = wallSeconds();
    for (size_t b = 0; b < passage.blocks.size(); ++b)
    {
        // Sample position of block b within the passage.
        const int64_t at = (int64_t) b * passage.blockSize;
        // Only the last block can be short: with 576001 samples and blocks of 512, block 1125
        // starts at 576000 and gets n = 1.
        const int n = (int) std::min<int64_t> (passage.blockSize, passage.totalSamples - at);
        // Keeps the existing allocation when shrinking (avoidReallocating), so the short last
        // block does not allocate.
        buffer.setSize (channels, n, false, false, true);
        // Every block starts from silence, since a processor may add into the buffer or read it as
        // input.
        buffer.clear();
        scratch.clear();
        // Copies all of the block's events (length -1) into a scratch buffer, since processBlock
        // receives a non-const MidiBuffer while the passage stays untouched for later rounds.
        scratch.addEvents (passage.blocks[b], 0, -1, 0);
        processor.processBlock (buffer, scratch);
        if (hash != nullptr)
            std::memcpy (kept.data() + at, buffer.getReadPointer (0), sizeof (float) * (size_t) n);
    }
    cpuTaken = threadSeconds() - cpu0;
    wallTaken = wallSeconds() - wall0;

    if (hash != nullptr)
    {
        // FNV-1a 64-bit offset basis; each step below folds a whole 32-bit float pattern rather
        // than one byte.
        uint64_t h = 1469598103934665603ull;
        float top = 0.0f;
        for (const float x : kept)
        {
            uint32_t bits;
            // Copies the bit pattern instead of converting the value, so the hash is bit-exact and
            // tells 0.0 from -0.0.
            std::memcpy (&bits, &x, 4);
            h = (h ^ bits) * 1099511628211ull;
            top = std::max (top, std::abs (x));
        }
        *hash = h;
        // The peak is optional even when a hash is asked for.
        if (peak != nullptr)
            *peak = top;
    }
}

//------------------------------------------------------------------------------
struct TolvekSetup
{
    // The sample sets come from the build tree.
    juce::File folder { TOLVEK_BINARY_DIR "/samples" };
    // Copied into every processor that make builds.
    float tineMix = 0.0f;

    // Position of the set in the order listSets returns, or -1 when no set has that name; main
    // checks the suitcase set once before any run.
    int setPosition (const juce::String& name) const { return SamplePath::listSets (folder).indexOf (name); }

    // Every effect on, cabinet 3, the named set; ready to play.
    std::unique_ptr<TolvekAudioProcessor> make (const juce::String& setName, double rate, int block) const
    {
        auto p = std::make_unique<TolvekAudioProcessor> (folder.getFullPathName());
        const int position = setPosition (setName);
        // A missing set yields nullptr; the processor built above is freed by its unique_ptr.
        if (position < 0)
            return nullptr;
        *p->program = position;
        *p->driveon = true;
        *p->drivecab = 3;
        *p->eqon = true;
        *p->choruson = true;
        *p->reverbon = true;
        *p->tremon = true;
        *p->tinemix = tineMix;
        // Channel counts, rate and block size are set before prepareToPlay so the processor
        // prepares for this configuration.
        p->setPlayConfigDetails (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels(), rate, block);
        p->prepareToPlay (rate, block);
        return p;
    }
};

// The buffer handed to processBlock must cover both input and output channels, and never has fewer
// than one: 0 inputs and 2 outputs give 2. Also used for the LV2 peer.
int tolvekChannels (const juce::AudioProcessor& p)
{
    return std::max (1, std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()));
}

// Counts main and tine voices marked active after the last processed block.
int soundingVoices (const TolvekAudioProcessor& p)
{
    int count = 0;
    for (const auto& v : p.instrument.engine.voices)
        count += v.active ? 1 : 0;
    for (const auto& v : p.instrument.engine.tineVoices)
        count += v.active ? 1 : 0;
    return count;
}

struct MdaHost
{
    juce::LV2PluginFormat format;
    juce::PluginDescription description;
    bool found = false;

    // Registers the system LV2 folder, then looks the plug-in up by URI rather than by file; the
    // first description found is used and found records success.
    MdaHost()
    {
        format.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/lv2"), false, false);
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, mdaUri);
        if (! types.isEmpty())
        {
            description = *types[0];
            found = true;
        }
    }

    // Returns nullptr after printing JUCE's error text, and the caller then skips that round for
    // the peer.
    std::unique_ptr<juce::AudioPluginInstance> make (double rate, int block)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, rate, block, error);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "mda ePiano: %s\n", error.toRawUTF8());
            return nullptr;
        }
        // Buses are enabled before the play configuration is set, so the channel counts below
        // include all of them.
        instance->enableAllBuses();
        instance->setPlayConfigDetails (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), rate, block);
        instance->prepareToPlay (rate, block);
        return instance;
    }
};

//------------------------------------------------------------------------------
// FluidSynth's file renderer on the passage with program 4; best wall time of
// `rounds`, and the child's CPU time of that run. Returns the audio seconds it wrote.
double timeFluidSynth (int rounds, Timing& timing)
{
    const juce::File temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const juce::File midi = temp.getNonexistentChildFile ("tolvek-passage-program4", ".mid", false);
    const juce::File wav = temp.getNonexistentChildFile ("tolvek-fluidsynth", ".wav", false);
    const juce::String script = juce::String (TOLVEK_SOURCE_DIR) + "/bench/make_dense_passage.py";
    // The helper script writes a variant of the passage with program 4 to the temporary .mid;
    // paths are wrapped in single quotes for the shell.
    const juce::String makeVariant = "/usr/bin/python3 '" + script + "' --program-variant '" + midi.getFullPathName() + "'";
    // A failed script returns 0.0, which main reports as FluidSynth not having run.
    if (std::system (makeVariant.toRawUTF8()) != 0)
        return 0.0;
    // Renders straight to a 48 kHz 16-bit WAV file with no MIDI input and no interactive shell;
    // all output is discarded.
    const juce::String command = juce::String ("fluidsynth -ni -q -F '") + wav.getFullPathName() + "' -r 48000 -O s16 -T wav "
        + soundFont + " '" + midi.getFullPathName() + "' > /dev/null 2>&1";
    double audio = 0.0;
    for (int r = 0; r < rounds; ++r)
    {
        // The child CPU difference covers only this call, including the shell that std::system
        // starts.
        const double child0 = childCpuSeconds();
        const double wall0 = wallSeconds();
        const int status = std::system (command.toRawUTF8());
        const double wallTaken = wallSeconds() - wall0;
        const double cpuTaken = childCpuSeconds() - child0;
        // A failing run stops the rounds and keeps the best of the runs before it.
        if (status != 0)
            break;
        // Unlike keepBest, the CPU time is taken from the run with the best wall time, so both
        // numbers describe the same run.
        if (wallTaken < timing.wall)
            timing.cpu = cpuTaken;
        timing.wall = std::min (timing.wall, wallTaken);
        // 16-bit stereo after a 44-byte header.
        audio = (double) (wav.getSize() - 44) / (4.0 * 48000.0);
    }
    midi.deleteFile();
    wav.deleteFile();
    return audio;
}

//------------------------------------------------------------------------------
struct ScaleRow
{
    const char* axis;
    // The mean number of sounding voices per block for the voice rows, 0 for the passage rows.
    double value;
    double voices;
    // Real-time factor: seconds of audio rendered per second of best CPU time.
    double rtf;
};

// Tolvek with `notes` keys held (pedal down) for the first 64 ms, while the
// short tine voices still sound with the main ones.
ScaleRow measureVoices (const TolvekSetup& setup, const juce::String& setName, int notes, int rounds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    // 6 blocks of 512 at 48 kHz are 3072 samples, the 64 ms of the comment above.
    constexpr int blocks = 6;
    Timing best;
    double voiceSum = 0.0;
    for (int r = 0; r < rounds; ++r)
    {
        auto p = setup.make (setName, rate, block);
        juce::AudioBuffer<float> buffer (tolvekChannels (*p), block);
        juce::MidiBuffer start, none;
        // Controller 64 at 127 holds the sustain pedal down, so released keys do not end their
        // voices during the measurement.
        start.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
        for (int k = 0; k < notes; ++k)
            start.addEvent (juce::MidiMessage::noteOn (1, 36 + k, (juce::uint8) 100), 0);
        double cpu = 0.0, wall = 0.0;
        // Reset each round, so only the last round's voice count reaches the row.
        voiceSum = 0.0;
        const juce::ScopedNoDenormals hostFlushesDenormals;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            // Only the first block carries events; the rest are empty.
            juce::MidiBuffer& midi = b == 0 ? start : none;
            // Only the processBlock call is timed; clearing the buffer and counting voices are
            // left out.
            const double cpu0 = threadSeconds();
            const double wall0 = wallSeconds();
            p->processBlock (buffer, midi);
            cpu += threadSeconds() - cpu0;
            wall += wallSeconds() - wall0;
            voiceSum += soundingVoices (*p);
        }
        best.keepBest (cpu, wall);
    }
    // For example, a best CPU time of 0.002 s gives 3072 / 48000 / 0.002 = 32x real time.
    return { "voices", (double) notes, voiceSum / blocks, blocks * block / rate / best.cpu };
}

// The passage at each (rate, block) of an axis, the settings taking turns in
// every round, so that a slow spell of the machine hits them all alike.
std::vector<ScaleRow> measurePassages (const TolvekSetup& setup, const std::vector<MidiFileEvent>& events,
                                       const char* axis, const std::vector<std::pair<double, int>>& settings,
                                       int rounds)
{
    // Each setting gets its passage cut once, before any timing.
    std::vector<BlockedPassage> passages;
    for (const auto& [rate, block] : settings)
        passages.emplace_back (events, rate, block);
    std::vector<Timing> best (settings.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t k = 0; k < settings.size(); ++k)
        {
            // A fresh processor for every render, so each starts from the same state.
            auto p = setup.make ("Tolvek Suitcase.rks", settings[k].first, settings[k].second);
            double cpu = 0.0, wall = 0.0;
            renderPassage (*p, passages[k], tolvekChannels (*p), cpu, wall, nullptr, nullptr);
            best[k].keepBest (cpu, wall);
        }
    std::vector<ScaleRow> rows;
    for (size_t k = 0; k < settings.size(); ++k)
    {
        // The value column holds the sample rate on the rate axis and the block size otherwise.
        const double value = juce::String (axis) == "rate" ? settings[k].first : (double) settings[k].second;
        rows.push_back ({ axis, value, 0.0, passages[k].audioSeconds() / best[k].cpu });
    }
    return rows;
}

} // namespace

int main (int argc, char** argv)
{
    int rounds = 5;
    int headBlock = 512;
    float tineMix = 0.0f;
    juce::String csvPath = TOLVEK_BINARY_DIR "/bench/performance.csv";
    bool withFluidSynth = true;
    bool withScale = true;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max (1, std::atoi (argv[++i]));
        else if (arg == "--block" && i + 1 < argc)
            headBlock = juce::jlimit (1, config::maxBlockLength, std::atoi (argv[++i]));
        else if (arg == "--tinemix" && i + 1 < argc)
            tineMix = juce::jlimit (0.0f, 1.0f, (float) std::atof (argv[++i]));
        else if (arg == "--csv" && i + 1 < argc)
            csvPath = argv[++i];
        else if (arg == "--no-fluidsynth")
            withFluidSynth = false;
        else if (arg == "--no-scale")
            withScale = false;
        else
        {
            // An unknown flag, or a flag missing its value, prints usage and exits with 2.
            std::fprintf (stderr, "usage: bench_plugin_peers [--rounds N] [--block N] [--tinemix X] [--csv FILE] [--no-fluidsynth] [--no-scale]\n");
            return 2;
        }
    }

    // Sets up JUCE for the whole run; the processors and the LV2 host are created under it.
    juce::ScopedJuceInitialiser_GUI framework;

    const juce::File passageFile (TOLVEK_SOURCE_DIR "/bench/dense_passage.mid");
    std::vector<MidiFileEvent> events;
    juce::String error;
    // Fails both on a read error and on a file that yields no events.
    if (! readMidiFileEvents (passageFile, passageFile.getFullPathName(), events, error) || events.empty())
    {
        std::fprintf (stderr, "bench_plugin_peers: %s\n",
                      error.isNotEmpty() ? error.toRawUTF8() : ("no notes in " + passageFile.getFullPathName()).toRawUTF8());
        return 1;
    }

    TolvekSetup setup;
    setup.tineMix = tineMix;
    // Checked once here, so that later make calls for the suitcase set do not return nullptr.
    if (setup.setPosition ("Tolvek Suitcase.rks") < 0)
    {
        std::fprintf (stderr, "no \"Tolvek Suitcase.rks\" in %s (build tolvek_default_sets)\n",
                      setup.folder.getFullPathName().toRawUTF8());
        return 1;
    }
    MdaHost mda;
    // A missing LV2 peer only warns; its rounds are skipped and its lines not printed.
    if (! mda.found)
        std::fprintf (stderr, "mda ePiano (%s) not found under /usr/lib/lv2: apt-get install mda-lv2\n", mdaUri);

    const BlockedPassage passage (events, 48000.0, headBlock);
    std::printf ("Dense passage: %s, %.1f s of audio at 48 kHz in blocks of %d, %d rounds each, best of.\n",
                 passageFile.getFileName().toRawUTF8(), passage.audioSeconds(), headBlock, rounds);

    Timing tolvek, ePiano;
    uint64_t tolvekHash = 0;
    double tolvekPeak = 0.0, mdaPeak = 0.0;
    int mostVoices = 0;
    // Tolvek and the peer take turns within each round, so a slow spell of the machine hits both.
    for (int r = 0; r < rounds; ++r)
    {
        {
            auto p = setup.make ("Tolvek Suitcase.rks", 48000.0, headBlock);
            double cpu = 0.0, wall = 0.0;
            uint64_t hash = 0;
            renderPassage (*p, passage, tolvekChannels (*p), cpu, wall, &hash, &tolvekPeak);
            tolvek.keepBest (cpu, wall);
            // Round 0 sets the reference; any later round with other output bits prints a warning.
            if (r > 0 && hash != tolvekHash)
                std::printf ("warning: Tolvek's output differs between rounds\n");
            tolvekHash = hash;
        }
        if (mda.found)
        {
            if (auto instance = mda.make (48000.0, headBlock))
            {
                double cpu = 0.0, wall = 0.0;
                uint64_t hash = 0;
                // The peer's hash is computed but only its peak is reported.
                renderPassage (*instance, passage, tolvekChannels (*instance), cpu, wall, &hash, &mdaPeak);
                ePiano.keepBest (cpu, wall);
            }
        }
    }

    {
        // How many voices the passage keeps sounding, from one more render.
        auto p = setup.make ("Tolvek Suitcase.rks", 48000.0, headBlock);
        juce::AudioBuffer<float> buffer (tolvekChannels (*p), headBlock);
        juce::MidiBuffer scratch;
        for (const auto& block : passage.blocks)
        {
            scratch.clear();
            scratch.addEvents (block, 0, -1, 0);
            p->processBlock (buffer, scratch);
            // Keeps the largest count seen after any block of an untimed render.
            mostVoices = std::max (mostVoices, soundingVoices (*p));
        }
    }

    const double seconds = passage.audioSeconds();
    std::printf ("Tolvek (Suitcase, every effect on, cabinet 3): %7.1fx real time (CPU), %7.1fx (wall); "
                 "up to %d voices; output hash %016llx, peak %.3f\n",
                 seconds / tolvek.cpu, seconds / tolvek.wall, mostVoices, (unsigned long long) tolvekHash, tolvekPeak);
    // Still at its starting value when no peer round ran.
    if (ePiano.cpu < 1.0e29)
    {
        std::printf ("mda ePiano (LV2):                               %7.1fx real time (CPU), %7.1fx (wall); peak %.3f\n",
                     seconds / ePiano.cpu, seconds / ePiano.wall, mdaPeak);
        // Above 1 means Tolvek used less time: a peer CPU time of 0.5 s against 0.25 s prints
        // 2.00.
        std::printf ("Ratio Tolvek / mda ePiano: %.2f (CPU), %.2f (wall)\n", ePiano.cpu / tolvek.cpu, ePiano.wall / tolvek.wall);
    }

    if (withFluidSynth)
    {
        Timing fluid;
        // FluidSynth gets at most 3 rounds.
        const double fluidAudio = timeFluidSynth (std::min (rounds, 3), fluid);
        if (fluidAudio > 0.0)
        {
            std::printf ("FluidSynth (-F, FluidR3_GM program 4):          %7.1fx real time (CPU), %7.1fx (wall); %.1f s written\n",
                         fluidAudio / fluid.cpu, fluidAudio / fluid.wall, fluidAudio);
            // The ratio of the two real-time factors, so above 1 means Tolvek renders faster.
            std::printf ("Ratio Tolvek / FluidSynth: %.1f (wall), %.1f (CPU)\n",
                         (seconds / tolvek.wall) / (fluidAudio / fluid.wall), (seconds / tolvek.cpu) / (fluidAudio / fluid.cpu));
        }
        else
        {
            std::printf ("FluidSynth did not run: apt-get install fluidsynth fluid-soundfont-gm\n");
        }
    }

    if (! withScale)
        return 0;

    std::vector<ScaleRow> rows;
    // The scale table uses between 1 and 3 rounds.
    const int scaleRounds = std::max (1, std::min (rounds, 3));
    for (int notes : { 1, 8, 32, 64 })
        rows.push_back (measureVoices (setup, "Tolvek Stage.rks", notes, 4 * scaleRounds));
    // Twice 64: every main voice with its tine voice.
    {
        ScaleRow row = measureVoices (setup, "Tolvek Suitcase.rks", 64, 4 * scaleRounds);
        // Relabelled so the row stands for 128 voices in the table and CSV.
        row.value = 128;
        rows.push_back (row);
    }
    std::vector<std::pair<double, int>> rates, blocks;
    // Each rate at block 512; each block size below at 48 kHz.
    for (int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
        rates.emplace_back (rate, 512);
    for (int block : { 32, 64, 128, 256, 512, 1024 })
        blocks.emplace_back (48000.0, block);
    for (const auto& row : measurePassages (setup, events, "rate", rates, scaleRounds))
        rows.push_back (row);
    // Block sizes are compared with each other: twice the rounds.
    for (const auto& row : measurePassages (setup, events, "block", blocks, 2 * scaleRounds))
        rows.push_back (row);

    std::printf ("\nScale (Tolvek, every effect on, CPU time, best of %d):\n", scaleRounds);
    std::printf ("  %-7s %9s %9s %10s\n", "axis", "value", "voices", "rtf");
    for (const auto& row : rows)
        std::printf ("  %-7s %9.0f %9.1f %9.1fx\n", row.axis, row.value, row.voices, row.rtf);
    // Both stay 0 unless the block axis produced rows for 32 and 512.
    double rtf32 = 0.0, rtf512 = 0.0;
    for (const auto& row : rows)
        if (juce::String (row.axis) == "block")
        {
            if (row.value == 32)
                rtf32 = row.rtf;
            if (row.value == 512)
                rtf512 = row.rtf;
        }
    if (rtf32 > 0.0)
        std::printf ("Blocks of 32 cost %.2fx blocks of 512\n", rtf512 / rtf32);

    // Value is written with no decimals, voices and real-time factor with two.
    juce::String csv = "axis,value,voices,rtf\n";
    for (const auto& row : rows)
        csv << row.axis << "," << juce::String (row.value, 0) << "," << juce::String (row.voices, 2) << ","
            << juce::String (row.rtf, 2) << "\n";
    const juce::File csvFile (csvPath);
    // The parent folder is created first, so a fresh build tree can take the file.
    csvFile.getParentDirectory().createDirectory();
    // A failed write prints nothing, and the exit status is still 0.
    if (csvFile.replaceWithText (csv))
        std::printf ("Scale table written to %s\n", csvFile.getFullPathName().toRawUTF8());
    return 0;
}
