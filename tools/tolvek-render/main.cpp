// tolvek-render: plays a MIDI file through the Tolvek processor and writes a WAV,
// driving the processor as a host does (construct, prepare, block by block).
#include "FactoryPresets.h"
#include "PluginProcessor.h"
#include "RenderSession.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <unistd.h>

namespace
{
const char* const usage =
    "usage: tolvek-render [options] INPUT.mid OUTPUT.wav   (OUTPUT - is standard output)\n"
    "  --samples DIR        sample folder (default: the sets built with Tolvek)\n"
    "  --rate HZ            sample rate (default 48000)\n"
    "  --block N            block length in samples (default 512)\n"
    "  --tail SECONDS       time rendered after the last event (default 3)\n"
    "  --no-split           fixed blocks; events act at the start of the block holding them\n"
    "  --preset NAME        apply a factory preset (keeps the set; --sample-set and --set act after it)\n"
    "  --list-presets       list the factory presets and exit\n"
    "  --set ID=VALUE       set a parameter's plain value (repeatable)\n"
    "  --sample-set NAME    play the set file NAME of the folder (sets `program` to its position)\n"
    "  --state FILE         restore a saved state block first\n"
    "  --save-state FILE    write the state block after the options are applied\n"
    "  --format F           pcm16, pcm24 (default) or float32\n"
    "  --mono               write channel 0 only\n"
    "  --quiet              no progress bar\n"
    "\n"
    "example (the demo piece with the \"Tolvek Stage\" set, chorus on, as 16-bit WAV):\n"
    "  tolvek-render --sample-set \"Tolvek Stage.rks\" --set choruson=1 --format pcm16 demo/demo.mid demo.wav\n"
    "and with a factory preset:\n"
    "  tolvek-render --preset \"Ballad Room\" demo/demo.mid ballad.wav\n";

// Prints the message with the tool's name on stderr and returns 1 for use as the exit status.
int fail (const juce::String& message)
{
    std::fprintf (stderr, "tolvek-render: %s\n", message.toRawUTF8());
    return 1;
}

bool parseNumber (const juce::String& text, double& value)
{
    // Only digits, points, signs and exponent letters are accepted before conversion, so text such
    // as "48k" is refused instead of being read as a partial number.
    const juce::String trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        return false;
    value = trimmed.getDoubleValue();
    return true;
}

// A factory preset's values as --set would give them, or false for an unknown name.
bool presetSettings (const juce::String& name, juce::StringArray& settings)
{
    // Matches the name exactly, appending each value as "id=value". The caller clears the list
    // first.
    for (const auto& preset : FactoryPresets::presets)
        if (name == preset.name)
        {
            for (const auto& value : preset.values)
                settings.add (juce::String (value.id) + "=" + value.text);
            return true;
        }
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    RenderOptions options;
    // The default folder comes from a macro defined at build time.
    options.sampleFolder = TOLVEK_DEFAULT_SET_DIR;
    juce::StringArray positional;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));
        // Takes the argument after the option and advances i past it. It returns false when the
        // option is the last argument.
        auto value = [&] (juce::String& out) -> bool {
            if (i + 1 >= argc)
                return false;
            out = juce::String (juce::CharPointer_UTF8 (argv[++i]));
            return true;
        };
        juce::String text;
        double number = 0;

        if (arg == "--help" || arg == "-h")
        {
            // Help prints the usage and exits with 0, whatever else is on the line.
            std::fputs (usage, stdout);
            return 0;
        }
        else if (arg == "--samples")
        {
            if (! value (options.sampleFolder))
                return fail ("--samples needs a folder");
        }
        else if (arg == "--rate")
        {
            if (! value (text) || ! parseNumber (text, number) || number < 8000 || number > 384000)
                return fail ("--rate needs a sample rate from 8000 to 384000 Hz");
            options.sampleRate = number;
        }
        else if (arg == "--block")
        {
            // The range is checked before the cast, so the cast is in range, and a fraction such
            // as 512.5 fails the comparison with its truncation.
            if (! value (text) || ! parseNumber (text, number) || number < 1 || number > 65536 || number != (int) number)
                return fail ("--block needs a whole number of samples from 1 to 65536");
            options.blockSize = (int) number;
        }
        else if (arg == "--tail")
        {
            if (! value (text) || ! parseNumber (text, number) || number < 0 || number > 600)
                return fail ("--tail needs a number of seconds from 0 to 600");
            options.tailSeconds = number;
        }
        else if (arg == "--no-split")
            options.splitAtEvents = false;
        else if (arg == "--set")
        {
            if (! value (text) || ! text.containsChar ('='))
                return fail ("--set needs ID=VALUE");
            // Repeatable: every setting is kept in order and applied after the preset and the set.
            options.parameterSettings.add (text);
        }
        else if (arg == "--preset")
        {
            // Cleared first, so a later --preset replaces an earlier one instead of adding to it.
            options.presetSettings.clear();
            if (! value (text))
                return fail ("--preset needs a preset name (--list-presets lists them)");
            if (! presetSettings (text, options.presetSettings))
                return fail ("--preset: no factory preset '" + text + "' (--list-presets lists them)");
        }
        else if (arg == "--list-presets")
        {
            for (const auto& preset : FactoryPresets::presets)
                std::printf ("%s\n", preset.name);
            return 0;
        }
        else if (arg == "--sample-set")
        {
            if (! value (options.setName))
                return fail ("--sample-set needs a set file name");
        }
        else if (arg == "--state")
        {
            if (! value (options.stateFile))
                return fail ("--state needs a file");
        }
        else if (arg == "--save-state")
        {
            if (! value (options.saveStateFile))
                return fail ("--save-state needs a file");
        }
        else if (arg == "--format")
        {
            if (! value (text) || ! (text == "pcm16" || text == "pcm24" || text == "float32"))
                return fail ("--format must be pcm16, pcm24 or float32");
            options.format = text;
        }
        else if (arg == "--mono")
            options.mono = true;
        else if (arg == "--quiet")
            options.quiet = true;
        else if (arg.startsWith ("-") && arg.length() > 1)
            return fail ("unknown option " + arg + " (see --help)");
        else
            positional.add (arg);
    }

    // Exactly two positional arguments are needed. Otherwise the usage goes to stderr with status
    // 2, apart from the 1 that fail returns.
    if (positional.size() != 2)
    {
        std::fputs (usage, stderr);
        return 2;
    }
    options.midiFile = positional[0];
    options.outputFile = positional[1];
    // The bar is drawn only when stderr is a terminal and --quiet was not given.
    options.showProgress = ! options.quiet && isatty (STDERR_FILENO);

    // The framework stays initialised for the whole render.
    juce::ScopedJuceInitialiser_GUI framework;
    juce::String error;
    RenderSummary summary;
    if (! renderMidiFile (options, summary, error))
        return fail (error);

    // The summary goes to stderr, because stdout may be carrying the WAV.
    if (! options.quiet)
        std::fprintf (stderr, "%s\n", summary.describe().toRawUTF8());
    return 0;
}
