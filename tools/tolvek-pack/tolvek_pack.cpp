// tolvek-pack: builds a sample-set file from recordings: an SFZ instrument, a
// preset of an SF2 bank, or zones listed by hand in a manifest.
//
//   tolvek-pack [options] INSTRUMENT.sfz OUT.rks
//   tolvek-pack [options] --sf2 BANK.sf2 --preset BANK:PROGRAM OUT.rks
//   tolvek-pack --sf2 BANK.sf2 --list
//   tolvek-pack [options] MANIFEST OUT.rks
//
// Manifest: one zone a line, '#' starts a comment, blank lines are ignored.
//   FILE ROOT VELOCITY [loop=START:END | loop=file] [decay=D] [channel=left|right|mix]
//   kind K
// Paths are relative to the manifest's folder; a path with spaces goes in
// double quotes. START is the loop's first sample, END one past its last; a
// looped zone ends with its loop. --kind overrides a "kind" line.

#include "ImportAudio.h"
#include "ImportSet.h"
#include "Sf2Reader.h"
#include "SfzImport.h"
#include "ToolMain.h"
#include "samples/SetEncoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Printed alone after argument errors, and together with help for -h or --help.
const char* const usage =
    "usage: tolvek-pack [options] INSTRUMENT.sfz OUT.rks\n"
    "       tolvek-pack [options] --sf2 BANK.sf2 --preset BANK:PROGRAM OUT.rks\n"
    "       tolvek-pack --sf2 BANK.sf2 --list\n"
    "       tolvek-pack [options] MANIFEST OUT.rks\n";

const char* const help =
    "Builds a Tolvek sample set (.rks) from an SFZ instrument, a preset of an SF2\n"
    "bank, or a manifest that lists WAV, FLAC, AIFF or Ogg files zone by zone.\n"
    "\n"
    "options:\n"
    "  --kind K      the set's kind: 0, 1 (every key damped, no tine layer; the\n"
    "                default for SFZ and SF2) or 2 (played with tines.tin)\n"
    "  --decay D     every loop loses D millionths of its level per pass, instead of\n"
    "                the decay measured from the recording; 0 (never) is allowed but\n"
    "                held notes then ring for ever and can fill every voice\n"
    "  --sf2 BANK    read a SoundFont 2 bank; --preset BANK:PROGRAM chooses the\n"
    "                preset, --list prints the bank's presets\n"
    "\n"
    "example (the FluidR3 GM bank of Debian's fluid-soundfont-gm, into the sample\n"
    "folder that scripts/install.sh sets up; tolvek-sample-folder --show names yours):\n"
    "  tolvek-pack --sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2 --list | head -8\n"
    "  tolvek-pack --sf2 /usr/share/sounds/sf2/FluidR3_GM.sf2 --preset 0:4 \\\n"
    "      ~/.local/share/tolvek/samples/\"FluidR3 EP.rks\"\n"
    "  tolvek-pack MyPiano/MyPiano.sfz ~/.local/share/tolvek/samples/\"My Piano.rks\"\n";

// Printed at most once per run, after writing, when any looped zone ends up with loopDecay 0.
const char* const decayZeroWarning =
    "warning: decay 0: a held note on a looped zone never ends; enough of them fill every voice";

// Splits a manifest line into fields; '#' outside quotes ends the line.
bool splitFields (const std::string& line, std::vector<std::string>& fields)
{
    // Cleared first because readManifest reuses one vector for every line.
    fields.clear();
    size_t i = 0;
    while (i < line.size())
    {
        const char c = line[i];
        // Spaces, tabs and carriage returns separate fields. Treating '\r' as a separator means
        // CRLF line endings leave no stray '\r' on the last field.
        if (c == ' ' || c == '\t' || c == '\r')
        {
            ++i;
            continue;
        }
        if (c == '#')
            break;
        std::string field;
        // A quoted field runs to the next quote, with no escapes, and may hold spaces and '#':
        // "\"My Piano.wav\" 60 100" gives three fields. An empty pair "" gives an empty field. A
        // missing closing quote makes the whole line fail.
        if (c == '"')
        {
            const size_t close = line.find ('"', i + 1);
            if (close == std::string::npos)
                return false;
            field = line.substr (i + 1, close - i - 1);
            i = close + 1;
        }
        else
        {
            // An unquoted field ends at whitespace or '#', so "a.wav#x" gives "a.wav" and the rest
            // is a comment. A quote inside such a field is kept as an ordinary character.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
                field += line[i++];
        }
        fields.push_back (field);
    }
    return true;
}

// Decimal digits only, at most 10 of them, so signs, spaces and "+" fail. errno catches strtoul
// overflow, and max bounds the rest: with max 0xffffffff, "4294967295" passes and "4294967296"
// fails.
bool parseUnsigned (const std::string& text, unsigned long max, unsigned long& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    value = std::strtoul (text.c_str(), nullptr, 10);
    return errno == 0 && value <= max;
}

// Filled by readManifest from path. hasKind tells whether a "kind" line was seen; kind otherwise
// stays 0.
struct Manifest
{
    std::string path;
    bool hasKind = false;
    int kind = 0;
    std::vector<ZoneSource> zones;
};

struct LineError
{
    std::string text;
};

// Reads one zone line into `zone`; empty on success.
std::string readZoneLine (const std::vector<std::string>& fields, const std::string& folder, ZoneSource& zone)
{
    // FILE, ROOT and VELOCITY are positional; every field after them must be a loop=, decay= or
    // channel= option.
    if (fields.size() < 3)
        return "expected FILE ROOT VELOCITY [loop=START:END|loop=file] [decay=D] [channel=left|right|mix]";

    const std::string& wavName = fields[0];
    // A path starting with '/' is kept as it is; anything else is taken relative to the manifest's
    // folder.
    const std::string wavPath = (! wavName.empty() && wavName[0] == '/') ? wavName : folder + "/" + wavName;

    unsigned long root, velocity;
    if (! parseUnsigned (fields[1], 255, root))
        return "root note '" + fields[1] + "' is not a number in 0..255";
    if (! parseUnsigned (fields[2], 255, velocity))
        return "velocity '" + fields[2] + "' is not a number in 0..255";

    // Where the loop points come from: no loop, START:END from the line, or the loop stored in the
    // audio file.
    enum class LoopFrom
    {
        none,
        range,
        file
    } loopFrom = LoopFrom::none;
    unsigned long loopStart = 0, loopEnd = 0, decay = 0;
    bool hasDecay = false, hasChannel = false;
    ChannelChoice channel = ChannelChoice::mix;

    for (size_t i = 3; i < fields.size(); ++i)
    {
        const std::string& option = fields[i];
        if (option.rfind ("loop=", 0) == 0)
        {
            if (loopFrom != LoopFrom::none)
                return "loop given twice";
            const std::string value = option.substr (5);
            // "loop=wav" is accepted as a second spelling of "loop=file".
            if (value == "file" || value == "wav")
                loopFrom = LoopFrom::file;
            else
            {
                const size_t colon = value.find (':');
                // Both ends must be unsigned 32-bit numbers. END is one past the last sample, so
                // it must exceed START: loop=1000:5000 is 4000 samples long.
                if (colon == std::string::npos || ! parseUnsigned (value.substr (0, colon), 0xffffffffUL, loopStart)
                    || ! parseUnsigned (value.substr (colon + 1), 0xffffffffUL, loopEnd))
                    return "'" + option + "' is not loop=START:END or loop=file";
                if (loopEnd <= loopStart)
                    return "loop end " + std::to_string (loopEnd) + " must be after loop start " + std::to_string (loopStart);
                loopFrom = LoopFrom::range;
            }
        }
        else if (option.rfind ("decay=", 0) == 0)
        {
            if (hasDecay)
                return "decay given twice";
            if (! parseUnsigned (option.substr (6), 1048575, decay))
                return "'" + option + "': decay must be a number in 0..1048575";
            hasDecay = true;
        }
        else if (option.rfind ("channel=", 0) == 0)
        {
            if (hasChannel)
                return "channel given twice";
            const std::string value = option.substr (8);
            if (value == "left")
                channel = ChannelChoice::left;
            else if (value == "right")
                channel = ChannelChoice::right;
            else if (value == "mix")
                channel = ChannelChoice::mix;
            else
                return "'" + option + "': channel must be left, right or mix";
            hasChannel = true;
        }
        else
            return "unknown field '" + option + "'";
    }
    // A decay only makes sense on a loop, so decay= without loop= is rejected even when otherwise
    // well formed.
    if (hasDecay && loopFrom == LoopFrom::none)
        return "decay= needs a loop";

    AudioClip audio;
    const std::string audioProblem = readAudioFile (wavPath, audio);
    if (! audioProblem.empty())
        return wavName + ": " + audioProblem;
    // A stereo file needs an explicit channel=. A mono file is not checked for one here.
    if (audio.channels == 2 && ! hasChannel)
        return wavName + ": stereo file: choose a channel with channel=left, channel=right or channel=mix";

    // loop=file replaces the range with the loop points read from the file.
    if (loopFrom == LoopFrom::file)
    {
        if (! audio.hasLoop)
            return wavName + ": loop=file but the file has no loop";
        loopStart = audio.loopStart;
        loopEnd = audio.loopEnd;
    }
    // Only the end is checked against the file's length here. The finished zone goes through
    // checkZoneSource below.
    if (loopFrom != LoopFrom::none && loopEnd > audio.frameCount())
        return wavName + ": loop " + std::to_string (loopStart) + ":" + std::to_string (loopEnd)
            + " ends past the file's " + std::to_string (audio.frameCount()) + " samples";

    zone = ZoneSource();
    // A looped zone ends with its loop.
    zone.samples = ditherTo16Bit (takeChannel (audio, channel, 0, loopFrom != LoopFrom::none ? loopEnd : audio.frameCount()));
    zone.rootNote = int (root);
    zone.velocity = int (velocity);
    zone.sampleRate = audio.sampleRate;
    if (loopFrom != LoopFrom::none)
    {
        zone.looped = true;
        zone.loopLength = uint32_t (loopEnd - loopStart);
        // An explicit decay= overrides the decay measured from the samples; run's --decay later
        // overrides both.
        zone.loopDecay = hasDecay ? uint32_t (decay) : measureLoopDecay (zone.samples, zone.loopLength, zone.sampleRate);
    }

    // The finished zone must pass checkZoneSource before it is accepted.
    const std::string zoneProblem = checkZoneSource (zone);
    if (! zoneProblem.empty())
        return wavName + ": " + zoneProblem;
    return {};
}

// Empty on success, else "MANIFEST:LINE: reason" or "MANIFEST: reason".
std::string readManifest (Manifest& manifest)
{
    std::ifstream in (manifest.path);
    if (! in)
        return manifest.path + ": cannot open the manifest";
    // Relative zone paths are resolved against this folder, not the current one.
    const std::string folder = folderOf (manifest.path);

    std::string line;
    std::vector<std::string> fields;
    int lineNumber = 0;
    while (std::getline (in, line))
    {
        ++lineNumber;
        // Line numbers count from 1 and include blank and comment lines.
        const std::string where = manifest.path + ":" + std::to_string (lineNumber) + ": ";
        if (! splitFields (line, fields))
            return where + "unclosed quote";
        if (fields.empty())
            continue;
        // Only a line of exactly two fields starting with "kind" sets the kind, and a later kind
        // line replaces an earlier one. "kind" followed by any other number of fields is read as a
        // zone line whose file is named "kind".
        if (fields[0] == "kind" && fields.size() == 2)
        {
            unsigned long kind;
            if (! parseUnsigned (fields[1], 255, kind))
                return where + "kind '" + fields[1] + "' is not a number in 0..255";
            manifest.hasKind = true;
            manifest.kind = int (kind);
            continue;
        }
        ZoneSource zone;
        const std::string problem = readZoneLine (fields, folder, zone);
        if (! problem.empty())
            return where + problem;
        // Checked after the line has been read and its audio decoded, so the 256th zone line is
        // the one reported.
        if (manifest.zones.size() == 255)
            return where + "more than 255 zones (a set holds at most 255)";
        manifest.zones.push_back (std::move (zone));
    }
    // getline stops at the end of the file or on an error; bad() tells a read error from a normal
    // end.
    if (in.bad())
        return manifest.path + ": cannot read the manifest";
    if (manifest.zones.empty())
        return manifest.path + ": no zones";
    return {};
}
// Compares the end of text case-insensitively, so "Piano.SFZ" matches ".sfz". ending itself must
// be given in lowercase.
bool endsWith (const std::string& text, const std::string& ending)
{
    if (text.size() < ending.size())
        return false;
    for (size_t i = 0; i < ending.size(); ++i)
        if (std::tolower ((unsigned char) text[text.size() - ending.size() + i]) != ending[i])
            return false;
    return true;
}

// Prints one line on standard error and gives exit status 1.
int fail (const std::string& problem)
{
    std::fprintf (stderr, "tolvek-pack: %s\n", problem.c_str());
    return 1;
}

// Each has* flag records whether the option was given, so an explicit 0 can be told from the
// default.
struct Options
{
    std::vector<std::string> positional;
    bool hasKind = false;
    int kind = 0;
    bool hasDecay = false;
    unsigned long decay = 0;
    std::string sf2, preset;
    bool list = false;
};

// Sorts pointers by bank, then program, leaving the bank's presets in place. stable_sort keeps
// file order among presets that share both numbers.
int listPresets (const std::string& path)
{
    Sf2Bank bank;
    const std::string problem = readSf2File (path, bank);
    if (! problem.empty())
        return fail (path + ": " + problem);
    std::vector<const Sf2Bank::Preset*> presets;
    for (const Sf2Bank::Preset& preset : bank.presets)
        presets.push_back (&preset);
    std::stable_sort (presets.begin(), presets.end(), [] (auto* a, auto* b)
                      { return a->bank != b->bank ? a->bank < b->bank : a->program < b->program; });
    for (const Sf2Bank::Preset* preset : presets)
        std::printf ("%d:%d %s\n", preset->bank, preset->program, preset->name.c_str());
    return 0;
}

// An SFZ instrument or an SF2 preset into a set; empty on success.
std::string importInstrument (const Options& options, const std::string& output, ImportResult& result)
{
    // The SF2 route is taken whenever --sf2 was given. Otherwise the first positional argument is
    // parsed as SFZ. counts is filled only by the SFZ route.
    std::vector<ImportZone> zones;
    ImportCounts counts;
    if (! options.sf2.empty())
    {
        int bankNumber, program;
        // The preset name is checked before the bank is read, so a bad --preset fails without
        // opening the file.
        if (! parsePresetName (options.preset, bankNumber, program))
            return "--preset " + options.preset + ": expected BANK:PROGRAM, such as 0:4";
        Sf2Bank bank;
        std::string problem = readSf2File (options.sf2, bank);
        if (problem.empty())
            problem = sf2PresetToZones (bank, bankNumber, program, zones);
        if (! problem.empty())
            return options.sf2 + ": " + problem;
    }
    else
    {
        const std::string& path = options.positional[0];
        SfzInstrument instrument;
        std::string problem = parseSfz (path, loadTextFile, instrument);
        if (problem.empty())
            problem = sfzToZones (instrument, path, zones, counts);
        if (! problem.empty())
            return problem;
    }
    // --decay is applied to every imported zone before buildSet. hasDecay marks it as given, not
    // measured.
    if (options.hasDecay)
        for (ImportZone& zone : zones)
        {
            zone.hasDecay = true;
            zone.decay = uint32_t (options.decay);
        }
    std::string problem = buildSet (std::move (zones), counts, result);
    if (problem.empty())
        problem = writeSetFile (output, result.zones, options.hasKind ? options.kind : 1);
    // Problems from building or writing are prefixed with the output path. Read problems carry the
    // input path, or come back as they are for SFZ.
    return problem.empty() ? problem : output + ": " + problem;
}

// Sets input to the file being read once the arguments are parsed, for main to pass on to
// endInOneLine.
int run (int argc, char** argv, std::string& input)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--kind" || arg == "--decay")
        {
            // --kind takes 0..255 and --decay 0..1000000; either one without a valid number after
            // it fails.
            const unsigned long max = arg == "--kind" ? 255 : 1000000;
            unsigned long value;
            if (! hasValue || ! parseUnsigned (argv[i + 1], max, value))
                return fail (arg + " needs a number in 0.." + std::to_string (max));
            (arg == "--kind" ? options.hasKind : options.hasDecay) = true;
            if (arg == "--kind")
                options.kind = int (value);
            else
                options.decay = value;
            ++i;
        }
        else if (arg == "--sf2" || arg == "--preset")
        {
            if (! hasValue)
                return fail (arg + " needs a value");
            (arg == "--sf2" ? options.sf2 : options.preset) = argv[++i];
        }
        else if (arg == "--list")
            options.list = true;
        else if (arg == "-h" || arg == "--help")
        {
            std::printf ("%s\n%s", usage, help);
            return 0;
        }
        else if (arg.size() > 1 && arg[0] == '-')
        {
            std::fprintf (stderr, "tolvek-pack: unknown option %s\n%s", arg.c_str(), usage);
            return 1;
        }
        else
            options.positional.push_back (arg);
    }

    if (options.list)
    {
        // With --list, any --preset, --kind or --decay is ignored; only positional arguments are
        // refused.
        if (options.sf2.empty() || ! options.positional.empty())
            return fail ("--list needs --sf2 BANK.sf2 and nothing else");
        input = options.sf2;
        return listPresets (options.sf2);
    }
    const bool sf2 = ! options.sf2.empty();
    // The SF2 route needs exactly one positional argument, OUT, plus --preset. The others need an
    // input and an output and refuse --preset.
    if (options.positional.size() != (sf2 ? 1u : 2u) || (sf2 && options.preset.empty()) || (! sf2 && ! options.preset.empty()))
    {
        std::fputs (usage, stderr);
        return 1;
    }
    const std::string& output = options.positional.back();
    input = sf2 ? options.sf2 : options.positional[0];

    std::vector<ZoneSource> zones;
    int kind = 0;
    std::string summary;
    // The route is chosen by the extension, case-insensitively; any other input is read as a
    // manifest.
    if (sf2 || endsWith (options.positional[0], ".sfz"))
    {
        ImportResult result;
        const std::string problem = importInstrument (options, output, result);
        if (! problem.empty())
            return fail (problem);
        for (const std::string& note : result.notes)
            std::printf ("%s\n", note.c_str());
        zones = std::move (result.zones);
        // The same kind importInstrument wrote, repeated here for the summary line.
        kind = options.hasKind ? options.kind : 1;
        summary = result.summary;
    }
    else
    {
        Manifest manifest;
        manifest.path = options.positional[0];
        const std::string problem = readManifest (manifest);
        if (! problem.empty())
            return fail (problem);
        // --kind wins over the manifest's "kind" line, which wins over 0.
        kind = options.hasKind ? options.kind : manifest.kind;
        // --decay overrides both decay= and the measured decay. Unlooped zones stay at 0.
        if (options.hasDecay)
            for (ZoneSource& zone : manifest.zones)
                zone.loopDecay = zone.looped ? uint32_t (options.decay) : 0u;
        // Written before the zones are moved out for the summary.
        const std::string writeProblem = writeSetFile (output, manifest.zones, kind);
        if (! writeProblem.empty())
            return fail (output + ": " + writeProblem);
        zones = std::move (manifest.zones);
        unsigned long long samples = 0;
        for (const ZoneSource& zone : zones)
            samples += zone.samples.size();
        summary = std::to_string (zones.size()) + " zones, " + std::to_string (samples) + " samples";
    }

    // Runs after the set is written, so the warning never stops the output.
    for (const ZoneSource& zone : zones)
        if (zone.looped && zone.loopDecay == 0)
        {
            std::fprintf (stderr, "tolvek-pack: %s\n", decayZeroWarning);
            break;
        }
    std::printf ("%s: %s, kind %d\n", output.c_str(), summary.c_str(), kind);
    return 0;
}
} // namespace

// run returns the exit status; input starts empty and is filled once the arguments name a file.
int main (int argc, char** argv)
{
    std::string input;
    return endInOneLine ("tolvek-pack", input, [&] { return run (argc, argv, input); });
}
