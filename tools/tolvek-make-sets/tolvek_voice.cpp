// tolvek-voice: voices one set from the tine piano model, starting from the
// voicing of a default set and moved by a few controls a player understands.
// With no control moved it writes the default set itself, byte for byte.

#include "EpianoSets.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// One figure of the sound probe (tools/sound-report) and how far it moves at
// least when a control goes from the low end of its range to the high end.
struct Claim
{
    const char* figure; // as the sound report names it
    // The key the figure is measured on, printed by --help as "at key N".
    int key;
    double change; // high end against low end
    // Printed after the amount, "dB" or "s".
    const char* unit;
};

// An option "--<option>" whose apply changes fields of the voicing. The amount is checked against
// low and high, both inclusive, before apply sees it. The claims are only printed by --help;
// nothing here checks them.
struct Control
{
    const char* option;
    double low, high; // the range; 1 (0 for touch) leaves the voicing as it is
    // Only shown by --help as the default. Giving a control at this amount still counts as moving
    // it, so it cannot then be given a second time.
    double neutral;
    const char* meaning;
    // Changes the voicing in place. main applies controls in the order they were given.
    void (*apply) (EpianoVoicing&, double);
    std::vector<Claim> claims;
};

// A function-local static, built on first call. The parser keeps pointers into this table, and
// they stay valid until the program ends.
const std::vector<Control>& controls()
{
    // Hardness divides contactScale, so a harder felt gives a smaller contact scale. Touch moves
    // hammerSpeedFloor that share of the way toward 1: a floor of 0.2 with touch 0.5 becomes 0.2 +
    // 0.5 × 0.8 = 0.6, and touch 0 leaves it as it is.
    static const std::vector<Control> all = {
        { "pickup-distance", 0.7, 1.4, 1.0, "every pickup's distance from its tine's axis, times the voicing's own: nearer is\n"
                                            "richer and barks less, further is rounder and barks more",
          [] (EpianoVoicing& v, double x) {
              // Both offsets are scaled, so treble-pickup multiplies on top of this.
              // --pickup-distance 1.4 with --treble-pickup 0.5 leaves poleOffsetAtTop at 0.7 times
              // the voicing's own, in either order.
              v.poleOffset *= x;
              v.poleOffsetAtTop *= x;
          },
          { { "richness", 36, -4.0, "dB" }, { "richness", 60, -8.0, "dB" }, { "bark", 36, 3.0, "dB" } } },
        { "swing", 0.5, 1.5, 1.0, "how far a hard blow swings the tines past their pickups, times the voicing's own:\n"
                                  "more growl and bark",
          [] (EpianoVoicing& v, double x) { v.swingInBass *= x; },
          { { "richness", 36, 9.0, "dB" }, { "richness", 60, 6.0, "dB" }, { "bark", 36, 2.0, "dB" } } },
        { "hardness", 0.7, 1.4, 1.0, "the hammer felt's hardness, times the voicing's own: a harder felt strikes a\n"
                                     "shorter blow, with a brighter attack and a stronger bell",
          [] (EpianoVoicing& v, double x) { v.contactScale /= x; },
          { { "attack", 60, 15.0, "dB" }, { "bell", 60, 15.0, "dB" } } },
        { "damping", 0.5, 2.0, 1.0, "the tines' losses, times the voicing's own: more damping, shorter sustain", [] (EpianoVoicing& v, double x) {
             // Both losses move together. At 2.0, tineQ halves and airLoss doubles; at 0.5, tineQ
             // doubles and airLoss halves.
             v.tineQ /= x;
             v.airLoss *= x;
         },
          { { "T60", 36, -30.0, "s" }, { "T60", 60, -12.0, "s" } } },
        { "touch", 0.0, 0.5, 0.0, "the share of the hammer's full speed that the softest blow keeps: more touch, less\n"
                                  "difference in bark and level between soft and hard playing",
          [] (EpianoVoicing& v, double x) { v.hammerSpeedFloor += x * (1.0 - v.hammerSpeedFloor); },
          { { "bark", 36, -7.0, "dB" }, { "level range", 60, -3.5, "dB" } } },
        { "treble-pickup", 0.5, 2.0, 1.0, "the top keys' pickups' distance from their tines' axis, times the voicing's own\n"
                                          "(and --pickup-distance): the top octaves' richness, from key 82 up",
          [] (EpianoVoicing& v, double x) { v.poleOffsetAtTop *= x; },
          { { "richness", 96, -4.0, "dB" } } },
    };
    return all;
}

// A voicing to begin from: the function that makes it, and the kind its default set uses when
// --kind is absent.
struct Start
{
    const char* name;
    const char* character;
    const char* setName; // the default set it makes unmoved
    int kind;
    EpianoVoicing (*voicing)();
};

// VOICING on the command line is matched against name, and --help lists the starts in this order.
const Start starts[] = {
    { "suitcase", "bright and barking", "Tolvek Suitcase", 2, suitcaseVoicing },
    { "stage", "rounder", "Tolvek Stage", 0, stageVoicing },
};

// Prints the usage, the starts, the figures the claims refer to, then each control with its range,
// default, meaning and claims.
void printHelp()
{
    std::printf (
        "usage: tolvek-voice VOICING NAME [--folder DIR] [--kind 0|2] [--CONTROL AMOUNT ...]\n"
        "\n"
        "Voices one sample set from Tolvek's tine piano model and writes it as DIR/NAME.rks\n"
        "(DIR defaults to the current folder). VOICING is where the voicing starts:\n");
    for (const Start& start : starts)
        std::printf ("  %-10s %s; kind %d (\"%s\")\n", start.name, start.character, start.kind, start.setName);
    std::printf (
        "With no control given, or every control at its default, the set is that default\n"
        "set itself, byte for byte.\n"
        "\n"
        "--kind 0 makes a set that plays alone, --kind 2 one that plays the sample folder's\n"
        "tine layer (\"tines.tin\", which this tool does not write); the default is the\n"
        "starting voicing's kind.\n"
        "\n"
        "Controls, each a relative amount. Each names the figures it moves, as the sound\n"
        "probe of tools/sound-report measures them on keys played alone at velocity 100:\n"
        "  richness     harmonics 2 to 8 against the fundamental, 0.3 to 1 s (dB)\n"
        "  bark         how much richness rises from velocity 30 to 127 (dB)\n"
        "  level range  how much the peak level rises from velocity 30 to 127 (dB)\n"
        "  attack       energy from 2 to 11 kHz against all of it, first 30 ms (dB)\n"
        "  bell         the strike's partial at 15 to 22 times f0, first 100 ms (dB)\n"
        "  T60          seconds to fall by 60 dB\n"
        "From the low end of a control's range to its high end, starting from \"stage\",\n"
        "each figure listed moves at least as far as stated (most move about twice as\n"
        "far); the mechanics couple them, so others may move too.\n");
    for (const Control& c : controls())
    {
        std::printf ("\n  --%s AMOUNT   %g to %g, default %g\n", c.option, c.low, c.high, c.neutral);
        std::string meaning = c.meaning;
        // Indents a meaning's continuation lines: each '\n' becomes '\n' followed by four spaces.
        // The search resumes 5 characters on, past the inserted text, so the same newline is never
        // found twice.
        for (size_t at = 0; (at = meaning.find ('\n', at)) != std::string::npos; at += 5)
            meaning.replace (at, 1, "\n    ");
        std::printf ("    %s\n", meaning.c_str());
        for (const Claim& claim : c.claims)
            std::printf ("      %s at key %d %s by %g %s or more\n", claim.figure, claim.key,
                         claim.change > 0.0 ? "rises" : "falls", std::fabs (claim.change), claim.unit);
    }
    std::printf (
        "\n"
        "example: a clean, bell-like piano with a long sustain, and a growling one, into the\n"
        "sample folder of an installed Tolvek (where \"Growl\", of kind 2, finds tines.tin):\n"
        "  tolvek-voice stage \"Bell Stage\" --folder ~/.local/share/tolvek/samples \\\n"
        "      --pickup-distance 1.4 --swing 0.7 --hardness 1.4 --damping 0.6\n"
        "  tolvek-voice suitcase \"Growl\" --folder ~/.local/share/tolvek/samples \\\n"
        "      --swing 1.5 --hardness 0.8 --damping 1.3\n"
        "A set's place in Tolvek's set list follows the folder's listing order: adding a\n"
        "set can move the others, and a saved session holds a place in that list.\n");
}

// One line on standard error; the exit status to return.
int fail (const std::string& message, int status = 2)
{
    std::fprintf (stderr, "tolvek-voice: %s\n", message.c_str());
    return status;
}

// %g keeps amounts short: 0.7 prints "0.7" and 2.0 prints "2".
std::string formatted (double x)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", x);
    return text;
}

// True only when strtod consumed the whole text and the result is finite. "1.5" passes; "1.5x" and
// "" fail. "inf" and "nan" parse but are rejected by isfinite.
bool parseNumber (const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod (text, &end);
    return end != text && *end == '\0' && std::isfinite (value);
}

} // namespace

int main (int argc, char** argv)
{
    // "-h" is recognised only as the first argument. Anywhere else it does not start with "--", so
    // the loop below takes it as a positional argument.
    if (argc >= 2 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0))
    {
        printHelp();
        return 0;
    }

    std::vector<std::string> positional;
    std::string folder = ".";
    int kind = -1;
    // The controls given, in command-line order, each with its amount; a control appears at most
    // once.
    std::vector<std::pair<const Control*, double>> moved;
    auto alreadyMoved = [&moved] (const Control* control) {
        for (const auto& m : moved)
            if (m.first == control)
                return true;
        return false;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Anything not starting with "--" is positional, including a lone "-" or a negative
        // number.
        if (arg.rfind ("--", 0) != 0)
        {
            positional.push_back (arg);
            continue;
        }
        if (arg == "--help")
        {
            printHelp();
            return 0;
        }
        // Every option except --help takes the next argument as its value, even when that argument
        // itself starts with "--".
        if (i + 1 >= argc)
            return fail (arg + ": needs a value (see --help)");
        const char* value = argv[++i];
        if (arg == "--folder")
        {
            folder = value;
            continue;
        }
        double number = 0.0;
        if (! parseNumber (value, number))
            return fail (arg + " " + value + ": not a number");
        if (arg == "--kind")
        {
            // The kind is compared as a double, so "2.0" passes and becomes 2, while "1" and "0.5"
            // fail.
            if (number != 0.0 && number != 2.0)
                return fail (arg + " " + value + ": a set's kind is 0 (plays alone) or 2 (with tines.tin)");
            kind = (int) number;
            continue;
        }
        // Matches "--" + option for each control; control stays nullptr when none matches.
        const Control* control = nullptr;
        for (const Control& c : controls())
            if (arg == std::string ("--") + c.option)
                control = &c;
        if (control == nullptr)
            return fail ("unknown option " + arg + " (see --help)");
        if (alreadyMoved (control))
            return fail (arg + " given twice");
        // Bounds are inclusive, so --swing 0.5 and 1.5 are both accepted. parseNumber has already
        // rejected NaN and infinities.
        if (! (number >= control->low && number <= control->high))
            return fail (arg + " " + value + ": out of range " + formatted (control->low) + " to "
                         + formatted (control->high));
        moved.emplace_back (control, number);
    }
    // Exactly two positional arguments: VOICING and NAME, in that order.
    if (positional.size() != 2)
        return fail ("usage: tolvek-voice VOICING NAME [--folder DIR] [--kind 0|2] [--CONTROL AMOUNT ...] (see --help)");

    const Start* start = nullptr;
    for (const Start& s : starts)
        if (positional[0] == s.name)
            start = &s;
    if (start == nullptr)
        return fail ("unknown voicing \"" + positional[0] + "\": choose suitcase or stage");
    std::string name = positional[1];
    // Strips ".rks" only from a longer name, so "Bell Stage.rks" becomes "Bell Stage". A name of
    // exactly ".rks" stays as it is and then fails the leading-'.' test.
    if (name.size() > 4 && name.compare (name.size() - 4, 4, ".rks") == 0)
        name.resize (name.size() - 4);
    // Keeps the result a single file name directly inside the folder, one that does not begin with
    // a dot.
    if (name.empty() || name.find ('/') != std::string::npos || name[0] == '.')
        return fail ("set name \"" + name + "\": a file name without '/', not starting with '.'");

    // A fresh copy of the starting voicing, changed by each moved control in turn. With none moved
    // it is the starting voicing itself.
    EpianoVoicing voicing = start->voicing();
    for (const auto& [control, amount] : moved)
        control->apply (voicing, amount);

    const auto began = std::chrono::steady_clock::now();
    SetStats stats;
    // Always a sustained set; this tool never writes the tine layer.
    const std::vector<ZoneSource> zones = makeSustainSet (voicing, stats);
    const std::string path = folder + "/" + name + ".rks";
    // kind stays -1 unless --kind was given, and then the start's own kind is used.
    const int setKind = kind < 0 ? start->kind : kind;
    const std::string problem = writeSetFile (path, zones, setKind);
    if (! problem.empty())
        return fail (path + ": " + problem, 1);
    // The time covers synthesis and writing, not argument parsing.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    std::printf ("%s: kind %d, %zu zones, %zu samples, voiced in %.2f s\n", path.c_str(), setKind, zones.size(),
                 stats.samples, seconds);
    return 0;
}
