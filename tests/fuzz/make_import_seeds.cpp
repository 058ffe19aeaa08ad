// Writes starting corpora for the SFZ and SF2 reader fuzz targets.

#include "Sf2Fixtures.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

// Takes the SFZ and SF2 corpus folders, which must already exist. It writes four .sfz seeds and
// one .sf2 seed.
int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: make_import_seeds SFZ_FOLDER SF2_FOLDER\n");
        return 1;
    }
    const std::string sfz = argv[1], sf2 = argv[2];

    // The three instruments cover headers, defines, comments, escaped paths, note names, an
    // include and loop and offset opcodes.
    const char* const instruments[] = {
        "<control> default_path=Samples\\\n<global> loop_mode=no_loop\n<group> lovel=1 hivel=100\n"
        "<region> sample=C 4.wav key=c4 tune=-12\n<region> sample=d4.wav lokey=61 hikey=63 pitch_keycenter=d#4\n",
        "#define $V 64\n/* a comment */ <master> volume=-3 <group> hivel=$V\n<region> sample=a.flac key=60 // end\n"
        "<region> sample=b.wav trigger=release\n<region> sample=b.wav seq_position=2 lorand=0.5\n",
        "#include \"other.sfz\"\n<region> sample=x.wav loop_mode=loop_continuous loop_start=10 loop_end=99 offset=5 end=200\n",
    };
    int index = 0;
    for (const char* text : instruments)
        std::ofstream (sfz + "/seed_" + std::to_string (index++) + ".sfz") << text;
    // Files that include the next one four times each, as parts split by zero bytes.
    std::string fanOut;
    // Fourteen zero-separated parts, each including the next level's name four times. Since the
    // target maps each new name to the next unused part, the chain reaches the final part, which
    // holds the only region.
    for (int level = 0; level < 14; ++level)
    {
        for (int i = 0; i < 4; ++i)
            fanOut += "#include \"f" + std::to_string (level + 1) + ".sfz\"\n";
        fanOut += '\0';
    }
    fanOut += "<region> sample=a.wav\n";
    // Binary mode writes the zero-byte separators as they are.
    std::ofstream (sfz + "/seed_" + std::to_string (index++) + ".sfz", std::ios::binary) << fanOut;

    using namespace sf2fixtures;
    Sf2Builder bank;
    std::vector<int16_t> left, right, mono;
    // Each sample holds 200 values: two phase-shifted sines and a ramp from -5000 to 4950.
    for (int i = 0; i < 200; ++i)
    {
        left.push_back (int16_t (8000 * std::sin (0.1 * i)));
        right.push_back (int16_t (6000 * std::sin (0.1 * i + 0.5)));
        mono.push_back (int16_t (i * 50 - 5000));
    }
    const uint32_t l = bank.addData (left), r = bank.addData (right), m = bank.addData (mono);
    // Each sample's offsets are counted from where addData placed its data, with loop points
    // inside its 200 values.
    bank.samples = { { "L", l, l + 200, l + 100, l + 180, 44100, 60, 5, 0, 4 },
                     { "R", r, r + 200, r + 100, r + 180, 44100, 60, 5, 0, 2 },
                     { "M", m, m + 200, m + 50, m + 150, 22050, 48, -3, 0, 1 } };
    bank.instruments = { { "stereo", { { { 54, 1 } }, { { 43, range (40, 80) }, { 53, 0 } }, { { 43, range (40, 80) }, { 53, 1 } } } },
                         { "mono", { { { 43, range (0, 39) }, { 44, range (1, 64) }, { 51, 2 }, { 0, 10 }, { 53, 2 } }, { { 43, range (0, 39) }, { 44, range (65, 127) }, { 58, 50 }, { 54, 1 }, { 53, 2 } } } } };
    bank.presets = { { "both", { { { 52, 7 } }, { { 41, 0 } }, { { 43, range (0, 50) }, { 41, 1 } } }, 0, 0 },
                     { "mono", { { { 41, 1 } } }, 1, 8 } };
    // The whole bank is written as one binary file.
    std::ofstream (sf2 + "/seed_0.sf2", std::ios::binary) << bank.bytes();
    return 0;
}
