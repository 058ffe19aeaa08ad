/*
 * Performs one render. It reads and plans the MIDI file, builds the processor, applies the state
 * file, the preset settings, the set choice and the --set settings in that order, and prepares the
 * processor. It then opens the output, writes the WAV header for the known length and streams each
 * block's bytes as soon as it is processed. Every refusal before the output opens writes nothing.
 * Once writing starts, the first failed write ends the loop and commit is reached only when every
 * write succeeded. Helpers print parameter ranges, convert float samples to WAV bytes and draw the
 * progress bar, and the summary measures peak and RMS on channel 0.
 */
#include "RenderSession.h"
#include "PluginProcessor.h"
#include "RenderPlan.h"
#include "samples/AtomicWrite.h"
#include "samples/WavFile.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
// A text that reads back as exactly `value`, so that a range's ends as printed
// are inside it: the short form where it does, else all of a float's digits.
juce::String rangeText (float value)
{
    // Nine significant digits are enough to read a float back exactly, so the %.9g form is used
    // only when the short form does not round-trip.
    const juce::String text (value);
    return (float) text.getDoubleValue() == value ? text : juce::String::formatted ("%.9g", (double) value);
}

// Builds the "id (start..end)" list shown after an unknown --set name, covering every parameter of
// the processor.
juce::String describeValidParameters (TolvekAudioProcessor& processor)
{
    juce::StringArray lines;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& range = ranged->getNormalisableRange();
        lines.add (ranged->paramID + " (" + rangeText (range.start) + ".." + rangeText (range.end) + ")");
    }
    return lines.joinIntoString (", ");
}

bool applySetting (TolvekAudioProcessor& processor, const juce::String& setting, juce::String& error)
{
    // Splits at the first '='. Without one, the id is the whole text and the value is empty, which
    // is then refused as not a number.
    const juce::String id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const juce::String text = setting.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* param = processor.getParameterById (id);
    if (param == nullptr)
    {
        error = "--set: unknown parameter '" + id + "'; valid: " + describeValidParameters (processor);
        return false;
    }

    double value = 0;
    // The words true/on and false/off map to 1 and 0. Any other text must consist only of digit
    // and sign characters, so a word such as "abc" is refused instead of being read as 0.
    if (text == "true" || text == "on")
        value = 1;
    else if (text == "false" || text == "off")
        value = 0;
    else if (text.isNotEmpty() && text.containsOnly ("0123456789.-+eE"))
        value = text.getDoubleValue();
    else
    {
        error = "--set " + id + ": '" + text + "' is not a number";
        return false;
    }

    const auto& range = param->getNormalisableRange();
    const bool isWhole = dynamic_cast<juce::AudioParameterInt*> (param) != nullptr
        || dynamic_cast<juce::AudioParameterBool*> (param) != nullptr;
    // The parameter holds a float: compared as one, the ends are in range as printed.
    const float plain = (float) value;
    // The whole-number test uses the double as typed: 1.5 for an int or bool parameter is refused,
    // while "on" (1) passes for a bool whose range is 0..1.
    if (! (plain >= range.start && plain <= range.end) || (isWhole && value != std::floor (value)))
    {
        error = "--set " + id + ": " + text + " is outside " + rangeText (range.start) + ".." + rangeText (range.end)
            + (isWhole ? " (whole numbers)" : "");
        return false;
    }
    // The plain value is mapped into the parameter's 0..1 range before it is set.
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
    return true;
}

bool writeStateFile (TolvekAudioProcessor& processor, const juce::String& path, juce::String& error)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    // The path is taken against the working directory. The writer returns an empty string on
    // success and a reason otherwise.
    const std::string problem = writeFileAtomically (file.getFullPathName().toStdString(),
                                                     static_cast<const uint8_t*> (state.getData()), state.getSize());
    if (! problem.empty())
    {
        error = "cannot write state file " + path + ": " + juce::String (problem);
        return false;
    }
    return true;
}

struct OutputFormat
{
    int bits;
    bool isFloat;
};

OutputFormat outputFormat (const juce::String& name)
{
    // Any name other than pcm16 or pcm24 gives 32-bit float. The option parser lets only these
    // three names through.
    return name == "pcm16" ? OutputFormat { 16, false } : name == "pcm24" ? OutputFormat { 24, false }
                                                                          : OutputFormat { 32, true };
}

// Appends `n` frames of `channels` as the WAV's sample bytes, interleaved, little
// endian: floats as they are; whole numbers from the float scaled to the 32-bit
// range, rounded, and its top bits kept.
void appendFrames (std::vector<uint8_t>& out, const juce::AudioBuffer<float>& channels, int n, OutputFormat format)
{
    const int numChannels = channels.getNumChannels();
    // Frames are interleaved: each channel of one frame, then the next frame.
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float sample = channels.getSample (ch, i);
            if (format.isFloat)
            {
                uint32_t bits;
                // The float's bits are copied out whole. The shifts below emit them low byte first
                // on any host.
                std::memcpy (&bits, &sample, sizeof (bits));
                for (int b = 0; b < 4; ++b)
                    out.push_back (uint8_t (bits >> (8 * b)));
                continue;
            }
            const double scaled = sample;
            // Samples at or beyond ±1 clip to the int limits. The 16- or 24-bit output keeps the
            // top bytes: 0.25 becomes 536870912 (0x20000000), which as pcm16 is the bytes 0x00
            // 0x20, that is 8192.
            const int whole = scaled <= -1.0 ? INT_MIN : scaled >= 1.0 ? INT_MAX
                                                                       : juce::roundToInt (INT_MAX * scaled);
            for (int b = 32 - format.bits; b < 32; b += 8)
                out.push_back (uint8_t ((uint32_t) whole >> b));
        }
}

// Silence, or a level of 0, reports -200 dB, the same value as RenderSummary's defaults.
double toDb (double level) { return level > 0 ? 20.0 * std::log10 (level) : -200.0; }

void showProgress (double done, double total, double speed)
{
    const int width = 30;
    // The fraction is clamped to 0..1. A total of 0 draws a full bar.
    const double fraction = total > 0 ? juce::jlimit (0.0, 1.0, done / total) : 1.0;
    const int filled = (int) (fraction * width);
    // The leading \r overwrites the same line on each call. %.*s takes `filled` characters from
    // the row of 30 '#', and %*s pads the rest of the bar with spaces.
    std::fprintf (stderr, "\r[%.*s%*s] %3d%%  %7.2f s  %6.1fx real time", filled, "##############################",
                  width - filled, "", (int) (fraction * 100.0), done, speed);
    std::fflush (stderr);
}
} // namespace

juce::String RenderSummary::describe() const
{
    return juce::String (seconds, 2) + " s, " + juce::String (channels) + " ch, " + juce::String ((int) sampleRate) + " Hz, "
        + format + ": peak " + juce::String (peakDb, 1) + " dBFS, RMS " + juce::String (rmsDb, 1) + " dBFS, "
        + juce::String (speed, 1) + "x real time";
}

bool renderMidiFile (const RenderOptions& options, RenderSummary& summary, juce::String& error)
{
    std::vector<MidiFileEvent> fileEvents;
    RenderPlan plan;
    if (! readMidiFileEvents (juce::File::getCurrentWorkingDirectory().getChildFile (options.midiFile), options.midiFile,
                              fileEvents, error)
        || ! planRender (fileEvents, options.midiFile, options.sampleRate, options.tailSeconds, plan, error))
        return false;
    // The plan holds its own copies of the messages, so the file's events are no longer needed.
    fileEvents.clear();

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (options.sampleFolder);
    const juce::StringArray sets = SamplePath::listSets (folder);
    // An empty set list is refused before any processor is built.
    if (sets.isEmpty())
    {
        error = "no sample sets (*.rks) in " + options.sampleFolder + ": the output would be silent";
        return false;
    }

    auto processorOwner = std::make_unique<TolvekAudioProcessor> (folder.getFullPathName());

    auto& processor = *processorOwner;
    // Rate and block size are set before the state and parameters are applied.
    processor.setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);

    if (options.stateFile.isNotEmpty())
    {
        juce::MemoryBlock state;
        const juce::File stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.stateFile);
        if (! stateFile.loadFileAsData (state))
        {
            error = "cannot read state file " + options.stateFile;
            return false;
        }
        // The block is checked before it reaches setStateInformation, so a file of the wrong kind
        // is refused with a reason.
        if (! TolvekAudioProcessor::isStateBlock (state.getData(), (int) state.getSize()))
        {
            error = "cannot use state file " + options.stateFile + ": not a state block (--save-state writes one)";
            return false;
        }
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }
    // In this order: the state, the preset, the set, then each --set.
    for (const auto& setting : options.presetSettings)
        if (! applySetting (processor, setting, error))
            return false;
    if (options.setName.isNotEmpty())
    {
        // The set's position among the listed files becomes the program number.
        const int position = sets.indexOf (options.setName);
        if (position < 0)
        {
            error = "--sample-set: no set '" + options.setName + "' in " + options.sampleFolder + "; sets: " + sets.joinIntoString (", ");
            return false;
        }
        *processor.program = position;
    }
    for (const auto& setting : options.parameterSettings)
        if (! applySetting (processor, setting, error))
            return false;
    // Prepared only after every setting, so the set that is chosen is the one that gets loaded. A
    // table size of 0 or less is reported as a set that gives no sound.
    processor.prepareToPlay (options.sampleRate, options.blockSize);
    if (processor.tableSize <= 0)
    {
        const int position = processor.program->get();
        // A program number past the end of the list gets its own message, which includes the
        // number of sets.
        error = (position < sets.size() ? "the sample set " + sets[position] + " in " + options.sampleFolder + " does not decode"
                                        : "no sample set at position " + juce::String (position) + " in " + options.sampleFolder
                         + " (" + juce::String (sets.size()) + " sets)")
            + ": the output would be silent";
        return false;
    }
    const int outChannels = options.mono ? 1 : 2;
    const OutputFormat format = outputFormat (options.format);
    AtomicFileWriter output;
    const bool toStandardOutput = options.outputFile == "-";
    // An output of "-" writes to standard output's descriptor; anything else is a path taken
    // against the working directory.
    const std::string opened = toStandardOutput
        ? output.openDescriptor (STDOUT_FILENO, "standard output")
        : output.open (juce::File::getCurrentWorkingDirectory().getChildFile (options.outputFile).getFullPathName().toStdString());
    if (! opened.empty())
    {
        error = juce::String (opened);
        return false;
    }
    // Only once nothing else can be refused, so a refused render writes nothing.
    if (options.saveStateFile.isNotEmpty() && ! writeStateFile (processor, options.saveStateFile, error))
        return false;

    // The whole length is known: the header goes first, then the audio as it is rendered.
    std::vector<uint8_t> bytes = wavHeader ({ (uint32_t) options.sampleRate, (uint16_t) outChannels, (uint16_t) format.bits, format.isFloat },
                                            (uint64_t) plan.totalSamples);
    // A write problem is carried into the loop condition, so a failed header write skips
    // rendering.
    std::string problem = output.write (bytes.data(), bytes.size());

    // Allocated at the full block size once. The setSize call below asks to avoid reallocating, so
    // shorter blocks reuse this memory.
    juce::AudioBuffer<float> block (outChannels, options.blockSize);
    juce::MidiBuffer midi;
    double peak = 0, sumSquares = 0;
    const int64_t totalSamples = plan.totalSamples;
    // Built after the plan is final. When splitting, it reorders plan.events, and the indices it
    // returns refer to that order.
    BlockCutter cutter (plan, options.blockSize, options.splitAtEvents);
    RenderBlock next;

    const auto started = std::chrono::steady_clock::now();
    auto lastProgress = started;
    while (problem.empty() && cutter.next (next))
    {
        midi.clear();
        for (size_t e = next.firstEvent; e < next.endEvent; ++e)
            midi.addEvent (plan.events[e].message, (int) juce::jmax<int64_t> (0, plan.events[e].sample - next.start));

        // The length can be 0 for a block of program changes only. The processor then gets their
        // MIDI with no samples.
        block.setSize (outChannels, next.length, false, false, true);
        block.clear();
        processor.processBlock (block, midi);
        // What the message thread does between a host's blocks: a program
        // change in the file switches sets here too.
        processor.loadRequestedSet();

        // Peak and sum of squares come from channel 0 only.
        for (int i = 0; i < next.length; ++i)
        {
            const double v = block.getSample (0, i);
            peak = juce::jmax (peak, std::abs (v));
            sumSquares += v * v;
        }
        bytes.clear();
        appendFrames (bytes, block, next.length, format);
        problem = output.write (bytes.data(), bytes.size());

        if (options.showProgress)
        {
            const auto now = std::chrono::steady_clock::now();
            // Redrawn at most every 100 ms.
            if (now - lastProgress > std::chrono::milliseconds (100))
            {
                lastProgress = now;
                const double elapsed = std::chrono::duration<double> (now - started).count();
                // The cutter's position is where the next block starts, so it counts the samples
                // already written.
                const double done = (double) cutter.position() / options.sampleRate;
                showProgress (done, (double) totalSamples / options.sampleRate, elapsed > 0 ? done / elapsed : 0.0);
            }
        }
    }
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    processor.releaseResources();

    const uint8_t pad = 0; // after an odd number of data bytes
    const uint64_t frameBytes = uint64_t (outChannels) * uint64_t (format.bits / 8);
    // WAV chunks must have an even size. For example, 48001 mono pcm24 frames give 144003 data
    // bytes, and one pad byte is added.
    if (problem.empty() && ((uint64_t) totalSamples * frameBytes) % 2 != 0)
        problem = output.write (&pad, 1);
    // Commit follows only a run in which every write succeeded.
    if (problem.empty())
        problem = output.commit();
    if (! problem.empty())
    {
        if (options.showProgress)
            std::fputc ('\n', stderr);
        error = juce::String (problem);
        return false;
    }
    if (options.showProgress)
    {
        showProgress ((double) totalSamples / options.sampleRate, (double) totalSamples / options.sampleRate,
                      elapsed > 0 ? (double) totalSamples / options.sampleRate / elapsed : 0.0);
        std::fputc ('\n', stderr);
    }

    summary.seconds = (double) totalSamples / options.sampleRate;
    summary.peakDb = toDb (peak);
    // RMS is taken over every sample of channel 0. A render of 0 samples reports -200 dB.
    summary.rmsDb = toDb (totalSamples > 0 ? std::sqrt (sumSquares / (double) totalSamples) : 0.0);
    summary.speed = elapsed > 0 ? summary.seconds / elapsed : 0.0;
    summary.channels = outChannels;
    summary.sampleRate = options.sampleRate;
    summary.format = options.format;
    return true;
}
