// Importing instruments: SFZ text and regions, SF2 banks, the audio formats,
// stored velocities, dropped roots and the reports, run through tolvek-pack
// end to end. Every instrument here is made by the test itself.

#include "ImportAudio.h"
#include "ImportSet.h"
#include "SetFixtures.h"
#include "Sf2Fixtures.h"
#include "Sf2Reader.h"
#include "SfzReader.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <map>

using namespace setfixtures;
using namespace toolrun;
using namespace sf2fixtures;

namespace
{
// Audio written through libsndfile in any format, values in 16-bit units.
void writeAudio (const std::string& path, int format, int channels, int rate, const std::vector<double>& frames,
                 int loopStart = -1, int loopEnd = -1)
{
    // Zeroed so that every field the code does not set reaches sf_open as 0.
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void helper only returns from the helper; the test goes on and fails later on
    // the missing file.
    ASSERT_NE (file, nullptr) << path << ": " << sf_strerror (nullptr);
    // The file gets an instrument chunk only when loop points are given. It holds one forward loop
    // from loopStart to loopEnd, base note 60, and the full key and velocity range.
    if (loopStart >= 0)
    {
        SF_INSTRUMENT instrument {};
        instrument.basenote = 60;
        instrument.velocity_hi = 127;
        instrument.key_hi = 127;
        instrument.loop_count = 1;
        instrument.loops[0].mode = SF_LOOP_FORWARD;
        instrument.loops[0].start = uint32_t (loopStart);
        instrument.loops[0].end = uint32_t (loopEnd);
        instrument.loops[0].count = 0;
        EXPECT_EQ (sf_command (file, SFC_SET_INSTRUMENT, &instrument, sizeof (instrument)), SF_TRUE);
    }
    // frames is interleaved, with channels values per frame, in 16-bit units. Dividing by 32768
    // maps them into the -1..1 range that SFC_SET_NORM_DOUBLE makes libsndfile expect. Clipping is
    // on, so 32767 and above saturate instead of wrapping.
    std::vector<double> scaled (frames);
    for (double& x : scaled)
        x /= 32768.0;
    sf_command (file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    sf_command (file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The frame count is the value count divided by channels, and a short write fails the test.
    EXPECT_EQ (sf_writef_double (file, scaled.data(), sf_count_t (frames.size()) / channels),
               sf_count_t (frames.size()) / channels);
    sf_close (file);
}

// A 16-bit mono AIFF with a sustain loop in its instrument chunk, written
// byte by byte (libsndfile reads such loops but does not write them).
void writeAiffWithLoop (const std::string& path, const std::vector<double>& samples, uint32_t loopStart, uint32_t loopEnd)
{
    // Appends value big-endian in the given number of bytes, as AIFF requires. For 6 or 8 bytes,
    // the leading bytes beyond the fourth are zero.
    auto big = [] (std::string& out, uint32_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i) // bytes past the fourth are zero
            out.push_back (i < 4 ? char (uint8_t (value >> (8 * i))) : '\0');
    };
    std::string comm, mark, inst, ssnd;
    // The COMM chunk holds one channel, the frame count and 16 bits per sample, followed by the
    // rate.
    big (comm, 1, 2);
    big (comm, uint32_t (samples.size()), 4);
    big (comm, 16, 2);
    comm += std::string ("\x40\x0e\xac\x44\0\0\0\0\0\0", 10); // 44100 as an 80-bit extended number
    // The MARK chunk holds two markers: id 1 at loopStart and id 2 at loopEnd, each with an empty,
    // padded name.
    big (mark, 2, 2);
    for (uint32_t id : { 1u, 2u })
    {
        big (mark, id, 2);
        big (mark, id == 1 ? loopStart : loopEnd, 4);
        mark += std::string ("\0\0", 2); // an empty name, padded
    }
    inst = std::string ("\x3c\0\0\x7f\x01\x7f", 6);
    big (inst, 0, 2); // gain
    big (inst, 1, 2); // sustain loop: forward, from marker 1 to marker 2
    big (inst, 1, 2);
    big (inst, 2, 2);
    big (inst, 0, 6); // no release loop
    // The SSND chunk begins with 8 zero bytes (offset and block size) ahead of the big-endian
    // samples.
    big (ssnd, 0, 8);
    for (double x : samples)
        big (ssnd, uint32_t (int32_t (x)) & 0xffffu, 2);
    std::string body = "AIFF";
    // Chunks go out in this order, each as its id, a 4-byte size and its data. Every chunk here
    // has an even size, so none needs the AIFF pad byte.
    for (const auto& [id, chunk] : { std::pair<const char*, std::string*> { "COMM", &comm }, { "MARK", &mark }, { "INST", &inst }, { "SSND", &ssnd } })
    {
        body += id;
        big (body, uint32_t (chunk->size()), 4);
        body += *chunk;
    }
    std::string file = "FORM";
    // The FORM size counts the whole body, including the AIFF type.
    big (file, uint32_t (body.size()), 4);
    std::ofstream (path, std::ios::binary) << file + body;
}

// A decaying sine with a distinct level per call, so every zone can be told apart.
std::vector<double> tone (size_t length, double frequency, double level, double rate = 44100.0, double perSecond = 0.5)
{
    // Each value is level * perSecond^(seconds) * sin(...), rounded to a whole number so that a
    // 16-bit write keeps it exactly. With the default of 0.5, the level halves every second.
    std::vector<double> out (length);
    for (size_t i = 0; i < length; ++i)
        out[i] = std::round (level * std::pow (perSecond, double (i) / rate) * std::sin (2.0 * M_PI * frequency * double (i) / rate));
    return out;
}

// Returns the samples that the zone's length covers: padding included for an unlooped zone,
// stopping at the source length for a looped one.
std::vector<int16_t> played (const tableDataType& zone) { return std::vector<int16_t> (zone.data, zone.data + zone.length); }

// The zone the voice engine picks for (key, velocity).
int pick (const DecodedSet& set, int key, int velocity)
{
    // The distance weighs keys by 128, and a velocity difference is at most 127, so a nearer root
    // always wins before velocity counts. The start value, 129 * 128, is larger than any possible
    // distance, and the strict < leaves ties to the earliest zone.
    int best = 0, bestDistance = 129 * 128;
    for (int z = 0; z < set.zoneCount; ++z)
    {
        const int d = std::abs (key - set.table[z].rootNote) * 128 + std::abs (velocity - set.table[z].velocity);
        if (d < bestDistance)
            bestDistance = d, best = z;
    }
    return best;
}

// Wraps a path in single quotes for a shell command line.
std::string quoted (const std::string& path) { return "'" + path + "'"; }

// Sanitizer builds reserve far more address space than they use, so they run
// the tools without a limit on it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVEK_LIMIT_ADDRESS_SPACE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVEK_LIMIT_ADDRESS_SPACE 0
#endif
#endif
#ifndef TOLVEK_LIMIT_ADDRESS_SPACE
// Every other build runs the tools under an address-space limit.
#define TOLVEK_LIMIT_ADDRESS_SPACE 1
#endif

// The shell prefix that limits a tool's address space (ulimit -v, in kB).
std::string addressSpaceLimit (long megabytes)
{
    // 80 MB gives the prefix "ulimit -v 81920; " ahead of the tool's command. Without a limit the
    // prefix is empty and the command runs as it is.
    return TOLVEK_LIMIT_ADDRESS_SPACE ? "ulimit -v " + std::to_string (megabytes * 1024) + "; " : "";
}

class SamplesImport : public ::testing::Test
{
protected:
    // Every test in this fixture runs the packing tool, so a missing binary stops each test at
    // once with a hint.
    void SetUp() override { ASSERT_TRUE (exists (packTool)) << "build the tolvek-pack target: " << packTool; }

    std::string file (const std::string& name) const { return folder.file (name); }
    void writeText (const std::string& name, const std::string& text) const { std::ofstream (file (name)) << text; }
    // Runs the tool from the test's temporary folder with the given argument string.
    ToolRun pack (const std::string& arguments) const { return runTool (folder.path, packTool, arguments); }
    // tolvek-pack with at most `megabytes` of address space.
    ToolRun packWithin (long megabytes, const std::string& arguments) const
    {
        return runTool (folder.path, addressSpaceLimit (megabytes) + packTool, arguments);
    }

    // Each test gets its own temporary folder, which holds every instrument and output the test
    // writes.
    TempFolder folder;
};
} // namespace

TEST (SamplesSfz, NotesByNumberAndName)
{
    // Names count c4 as 60, so c-1 is 0 and g9 is 127, and a sharp or flat shifts by one. g#9
    // (which would be 128), c-2 and a bare -1 fall outside 0..127 and must fail.
    const std::pair<const char*, int> good[] = { { "60", 60 }, { "c4", 60 }, { "C4", 60 }, { "c#4", 61 }, { "db4", 61 }, { "a0", 21 }, { "c-1", 0 }, { "g9", 127 }, { "b3", 59 }, { "0", 0 } };
    for (const auto& [text, note] : good)
    {
        int value = -1;
        EXPECT_TRUE (parseNote (text, value)) << text;
        EXPECT_EQ (value, note) << text;
    }
    for (const char* bad : { "", "128", "h4", "c", "g#9", "c-2", "4c", "c4x", "-1" })
    {
        int value;
        // value is never read here; only the refusal counts.
        EXPECT_FALSE (parseNote (bad, value)) << bad;
    }
}

TEST (SamplesSfz, HeadersInheritDefinesIncludesAndComments)
{
    // The main file starts with a byte-order mark, mixes line and block comments, uses a define
    // and includes a file from a subfolder, whose path is taken relative to the including file.
    const std::map<std::string, std::string> files = {
        { "dir/piano.sfz",
          "\xEF\xBB\xBF// a piano, with a byte-order mark\n"
          "#define $LOUD 100\n"
          "<control> default_path=Samples\\Piano\\  /* block\n"
          "comment */ <global> volume=-3 loop_mode=no_loop\n"
          "<master> tune=10\n"
          "<group> lovel=1 hivel=$LOUD\n"
          "<region> sample=C 4 soft.wav key=c4 // note name\n"
          "<region> sample=D4.wav lokey=61 hikey=63 pitch_keycenter=62 tune=-5\n"
          "#include \"more/loud.sfz\"\n" },
        { "dir/more/loud.sfz", "<group> lovel=$LOUD hivel=127\n<region>sample=C4 loud.wav key=60 transpose=-12\n" },
    };
    // Serves files from the map by exact path; any other path reads as missing.
    auto load = [&files] (const std::string& path, std::string& text)
    {
        const auto it = files.find (path);
        if (it == files.end())
            return false;
        text = it->second;
        return true;
    };
    SfzInstrument instrument;
    ASSERT_EQ (parseSfz ("dir/piano.sfz", load, instrument), "");
    // Backslashes become slashes, and the spaces before the block comment are dropped.
    EXPECT_EQ (instrument.defaultPath, "Samples/Piano/");
    ASSERT_EQ (instrument.regions.size(), 3u);
    auto value = [&] (size_t region, const char* name)
    {
        const SfzValue* v = instrument.regions[region].find (name);
        return v == nullptr ? std::string ("(none)") : v->text;
    };
    // A sample value may hold spaces; it runs up to the next opcode.
    EXPECT_EQ (value (0, "sample"), "C 4 soft.wav");
    EXPECT_EQ (value (0, "key"), "c4");
    EXPECT_EQ (value (0, "volume"), "-3");
    EXPECT_EQ (value (0, "tune"), "10");
    // $LOUD is replaced by its defined value.
    EXPECT_EQ (value (0, "hivel"), "100");
    EXPECT_EQ (value (1, "tune"), "-5");
    EXPECT_EQ (value (1, "loop_mode"), "no_loop");
    EXPECT_EQ (value (2, "sample"), "C4 loud.wav");
    // The included file's <group> replaces the earlier group's velocity range.
    EXPECT_EQ (value (2, "lovel"), "100");
    EXPECT_EQ (value (2, "tune"), "10"); // the <master> still holds
    EXPECT_EQ (instrument.regions[2].file, "dir/more/loud.sfz");
    EXPECT_EQ (instrument.regions[2].line, 2);
    EXPECT_EQ (instrument.regions[1].line, 8);

    struct Bad
    {
        const char* text;
        const char* mentions;
    };
    // Each refusal names the file and line. The last case includes itself until the nesting limit
    // stops it.
    const Bad bad[] = {
        { "<region> sample=a.wav\n<regon> key=60\n", "x.sfz:2: unknown header <regon>" },
        { "<region sample=a.wav\n", "x.sfz:1: header without '>'" },
        { "<region> sample=a.wav\nkey 60\n", "x.sfz:2: expected" },
        { "key=60\n", "x.sfz:1: opcode 'key' before any header" },
        { "\n#include \"none.sfz\"\n", "x.sfz:2: ./none.sfz: cannot read" },
        { "#include \"x.sfz\"\n", "nested more than" },
    };
    for (const Bad& b : bad)
    {
        auto one = [&b] (const std::string& path, std::string& text)
        {
            // The text is served as both x.sfz and ./x.sfz, because an include from x.sfz is
            // looked up relative to its folder, here ./.
            if (path != "x.sfz" && path != "./x.sfz")
                return false;
            text = b.text;
            return true;
        };
        // The same instrument is passed to every case, and only the problem text is checked.
        const std::string problem = parseSfz ("x.sfz", one, instrument);
        EXPECT_NE (problem.find (b.mentions), std::string::npos) << b.text << " -> " << problem;
    }
}

TEST (SamplesSfz, IncludesStopAtTheLimitsOfFilesTextAndRegions)
{
    // Files in memory; a file included four times is read four times.
    std::map<std::string, std::string> files;
    // Files are found by the part of the path after its last slash, so every include reaches the
    // map whatever folder it resolves to.
    auto load = [&files] (const std::string& path, std::string& text)
    {
        const auto it = files.find (path.substr (path.rfind ('/') + 1));
        if (it == files.end())
            return false;
        text = it->second;
        return true;
    };
    // Builds a file of times lines, each one including name.
    auto includes = [] (const std::string& name, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += "#include \"" + name + "\"\n";
        return text;
    };
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> files;
        std::string mentions;
    };
    // Seven levels of four includes each: 21,844 files read, 16,384 regions, a few kB of text.
    std::map<std::string, std::string> fanOut { { "7.sfz", "<region> sample=a.wav\n" } };
    // Level n includes level n + 1 four times, and level 7 holds the single region, so the tree
    // multiplies out to 4^7 = 16,384 regions.
    for (int level = 0; level < 7; ++level)
        fanOut[std::to_string (level) + ".sfz"] = includes (std::to_string (level + 1) + ".sfz", 4);
    std::string regions;
    for (int i = 0; i < 1000; ++i)
        regions += "<region> sample=a.wav key=" + std::to_string (i % 128) + "\n";
    // Seventy includes of a 1 MiB comment ask for about 70 MiB of text, and 60 includes of 1000
    // regions ask for 60,000 regions. Each case crosses the limit its message names.
    const Case cases[] = {
        { "included files", fanOut, "included files" },
        { "text", { { "0.sfz", includes ("big.sfz", 70) }, { "big.sfz", "// " + std::string (1 << 20, 'x') + "\n" } }, "of text" },
        { "regions", { { "0.sfz", includes ("r.sfz", 60) }, { "r.sfz", regions } }, "regions" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        files = c.files;
        SfzInstrument instrument;
        const std::string problem = parseSfz ("0.sfz", load, instrument);
        EXPECT_NE (problem.find (c.mentions), std::string::npos) << problem;
        // Every limit is reported as one line containing "more than".
        EXPECT_NE (problem.find ("more than"), std::string::npos) << problem;
        EXPECT_EQ (problem.find ('\n'), std::string::npos) << problem;
    }
}

TEST (SamplesImportVelocities, EveryVelocityPlaysItsLayerWherePossible)
{
    struct Case
    {
        std::vector<std::pair<int, int>> ranges;
        std::vector<int> wrong; // velocities no choice can serve
    };
    const Case cases[] = {
        { { { 1, 127 } }, {} },
        { { { 1, 63 }, { 64, 127 } }, {} },
        { { { 1, 100 }, { 101, 127 } }, {} }, // the midpoints 50 and 114 would give 82..100 to the loud layer
        { { { 1, 10 }, { 11, 127 } }, {} },
        { { { 1, 40 }, { 41, 80 }, { 81, 110 }, { 111, 127 } }, {} },
        { { { 1, 100 }, { 101, 101 }, { 102, 127 } }, {} },
        // Both edges cannot hold (stored sums 40 or 41 and 240 or 241 ask for a middle value of 113 and 20 at once):
        // the fewest velocities lost is 36.
        { { { 1, 20 }, { 21, 120 }, { 121, 127 } }, std::vector<int> (36) },
        { { { 64, 127 } }, {} }, // velocities below 64 are in no range: any layer will do
    };
    for (const Case& c : cases)
    {
        std::vector<int> wrong;
        // Gives one stored velocity per named range. wrong receives the velocities that the chosen
        // values still send to another layer.
        const std::vector<int> stored = chooseVelocities (c.ranges, &wrong);
        ASSERT_EQ (stored.size(), c.ranges.size());
        // Check with the engine's own rule, independently of the report.
        std::vector<int> missed;
        for (int v = 1; v <= 127; ++v)
        {
            // The last range holding v is the layer v should play, so with overlapping ranges the
            // later ones win here.
            int want = -1;
            for (size_t i = 0; i < c.ranges.size(); ++i)
                if (v >= c.ranges[i].first && v <= c.ranges[i].second)
                    want = int (i);
            // The engine plays the nearest stored velocity, and the strict < leaves ties to the
            // lower index.
            int got = 0;
            for (size_t i = 1; i < stored.size(); ++i)
                if (std::abs (v - stored[i]) < std::abs (v - stored[size_t (got)]))
                    got = int (i);
            // Velocities that no range names may play any layer, so they are not counted.
            if (want >= 0 && got != want)
                missed.push_back (v);
        }
        // The report must list exactly the velocities this check finds missed, in rising order.
        EXPECT_EQ (missed, wrong) << describeRanges (stored);
        EXPECT_EQ (wrong.size(), c.wrong.size()) << describeRanges (wrong);
        for (int s : stored)
            EXPECT_TRUE (s >= 0 && s <= 127);
    }
}

TEST (SamplesImportReport, NamesTheLayersOfARecordingSharedAfterAZoneIsLeftOut)
{
    // One root whose best stored velocities (0, 1, 70, 126) leave the first layer
    // unplayed, and a recording played over two key ranges: the second region is
    // the zone of the first, whose index moves when the unplayed zone goes.
    auto zone = [] (double level, int loKey, int hiKey, int loVel, int hiVel)
    {
        ImportZone z;
        z.source = "level " + std::to_string (int (level));
        setZoneAudio (z, std::vector<double> (64, level));
        z.loKey = loKey, z.hiKey = hiKey, z.loVel = loVel, z.hiVel = hiVel;
        return z;
    };
    // The levels tell the zones apart. The second level-300 zone is the same recording over keys
    // 66..70.
    std::vector<ImportZone> zones = { zone (100, 55, 65, 9, 10), zone (200, 55, 65, 14, 26), zone (300, 55, 65, 34, 106),
                                      zone (400, 55, 65, 70, 120), zone (300, 66, 70, 34, 106) };
    ImportResult result;
    // Five regions give three zones: the level-100 layer is left out, and the two level-300
    // regions share one zone.
    ASSERT_EQ (buildSet (zones, {}, result), "");
    ASSERT_EQ (result.zones.size(), 3u);
    // Index 1 now holds the shared recording, moved down by the zone that was left out, with
    // stored velocity 70.
    EXPECT_EQ (result.zones[1].samples, std::vector<int16_t> (64, 300));
    EXPECT_EQ (result.zones[1].velocity, 70);

    // Velocities 9-10 name the zone left out, 34-35 and 99-106 lie nearer other
    // layers; keys 66-70 play the shared recording for 36-98 as named.
    const std::vector<std::string> expected = {
        "root 60: velocities that play another layer than the instrument names (ranges overlap or are too narrow): 9-10, 34-35, 99-106",
        "1 zone that no velocity would play (layers sounding together) left out, at the roots 60",
    };
    EXPECT_EQ (result.notes, expected);
}

TEST_F (SamplesImport, SfzRegionsBecomeTheZonesTheyName)
{
    // default_path points into this folder.
    ASSERT_EQ (::mkdir (file ("Samples").c_str(), 0755), 0);
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::vector<double> soft = tone (9000, 131.0, 4000), hard = tone (9000, 131.0, 16000);
    writeAudio (file ("Samples/C3 soft.wav"), wav16, 1, 44100, soft);
    writeAudio (file ("Samples/C3 hard.wav"), wav16, 1, 44100, hard);
    const std::vector<double> fileLoop = tone (12000, 262.0, 10000);
    writeAudio (file ("Samples/C4.wav"), wav16, 1, 44100, fileLoop, 8000, 10000); // loop in the file
    std::vector<double> stereo;
    for (double x : tone (6000, 523.0, 8000))
        stereo.push_back (x), stereo.push_back (std::round (x / 3));
    writeAudio (file ("Samples/C5 stereo.wav"), wav16, 2, 48000, stereo);
    const std::vector<double> tuned = tone (5000, 1046.0, 9000);
    writeAudio (file ("Samples/tuned.wav"), wav16, 1, 44100, tuned);
    writeAudio (file ("Samples/rel.wav"), wav16, 1, 44100, tone (3000, 131.0, 500));

    // There are eight regions. The release region and the two round-robin regions (seq_position,
    // lorand/hirand) are counted but not packed, which leaves five zones on the roots 48, 60, 72
    // and 107.
    writeText ("inst.sfz",
               "#define $DIR Samples\\\n"
               "<control> default_path=$DIR\n"
               "<group> lokey=36 hikey=53 pitch_keycenter=c3\n"
               "<region> sample=C3 soft.wav hivel=100 offset=100 end=8099\n"
               "<region> sample=C3 hard.wav lovel=101 volume=-6.0206\n"
               "<region> sample=C3 soft.wav trigger=release\n"
               "<region> sample=rel.wav seq_position=2\n"
               "<region> sample=rel.wav lorand=0.5 hirand=1\n"
               "<group>\n"
               "<region> sample=C4.wav lokey=54 hikey=65 pitch_keycenter=60\n"
               "<region> sample=C5 stereo.wav lokey=66 hikey=77 pitch_keycenter=72 loop_mode=loop_continuous loop_start=1000 loop_end=4999\n"
               "<region> sample=tuned.wav lokey=78 hikey=127 pitch_keycenter=96 transpose=-12 tune=130\n");
    const ToolRun run = pack (file ("inst.sfz") + " " + file ("out.rks"));
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_EQ (run.err, "");
    // Five zones over four roots, with one or two velocity layers per root.
    EXPECT_NE (run.out.find ("out.rks: 5 zones, 4 roots, 1-2 layers per root"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("1 release and 2 round-robin regions"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("kind 1"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("MB decoded"), std::string::npos) << run.out;

    DecodedSet set;
    SetFileHeader header;
    ASSERT_EQ (decodeFile (file ("out.rks"), set, &header), SetDecodeStatus::ok);
    EXPECT_EQ (header.kind, 1);
    ASSERT_EQ (set.zoneCount, 5);
    // Sorted by root, then velocity.
    const tableDataType &c3soft = set.table[0], &c3hard = set.table[1], &c4 = set.table[2], &c5 = set.table[3],
                        &top = set.table[4];
    EXPECT_EQ (c3soft.rootNote, 48);
    EXPECT_EQ (c3hard.rootNote, 48);
    for (int v = 1; v <= 127; ++v)
        EXPECT_EQ (pick (set, 48, v), v <= 100 ? 0 : 1) << v;

    // offset and end (inclusive) cut the soft sample; exact 16-bit values pass untouched.
    EXPECT_FALSE (c3soft.looped);
    // offset 100 to end 8099, inclusive, keeps 8000 samples: source indices 100..8099.
    EXPECT_EQ (std::vector<int16_t> (c3soft.data, c3soft.data + 8000),
               std::vector<int16_t> (soft.begin() + 100, soft.begin() + 8100));
    // volume -6.0206 dB halves the samples (dithered where odd).
    for (size_t i = 0; i < 9000; ++i)
        ASSERT_NEAR (c3hard.data[i], hard[i] / 2, 1.0) << i;

    // The file's loop, cut after its end, decay measured.
    EXPECT_TRUE (c4.looped);
    EXPECT_EQ (c4.rootNote, 60);
    // The file's loop runs from 8000 to 10000, so the zone stops at 10000 with a 2000-sample loop.
    EXPECT_EQ (c4.length, 10000u);
    EXPECT_EQ (c4.loopLength, 2000u);
    EXPECT_EQ (played (c4), std::vector<int16_t> (fileLoop.begin(), fileLoop.begin() + 10000));
    // The sine falls by half a second per second: 2000 samples lose 1 - 0.5^(2000/44100).
    EXPECT_NEAR (1.0 - c4.loopGain, 1.0 - std::pow (0.5, 2000.0 / 44100.0), 0.002);

    // The SFZ's loop (loop_end inclusive); stereo mixed.
    EXPECT_TRUE (c5.looped);
    // loop_start 1000 to loop_end 4999, inclusive, so the zone ends at 5000 and loops 4000
    // samples. The 48 kHz rate passes through unchanged.
    EXPECT_EQ (c5.length, 5000u);
    EXPECT_EQ (c5.loopLength, 4000u);
    EXPECT_EQ (c5.samplePeriod, 1.0 / 48000.0);
    for (size_t i = 0; i < 5000; ++i)
        ASSERT_NEAR (c5.data[i], (stereo[2 * i] + stereo[2 * i + 1]) / 2, 1.0) << i;

    // transpose -12 and tune +130 cents: sounds unshifted at 96 + 12 - 1 = 107, the 30 cents left in the rate.
    EXPECT_EQ (top.rootNote, 107);
    // 2^(30/1200) is about 1.01748, so the stored rate is 44100 * 1.01748 rounded, which is 44,871
    // Hz.
    EXPECT_EQ (top.samplePeriod, 1.0 / std::round (44100.0 * std::pow (2.0, 30.0 / 1200.0)));

    // Keys 54..59 name the C4 region but the nearest root (48 or 60) differs for 54 only.
    EXPECT_NE (run.out.find ("keys played by a zone of another root than the instrument names"), std::string::npos) << run.out;
}

TEST_F (SamplesImport, FlacAiffAndOggGiveTheZonesOfAWav)
{
    // Every format carries the same 20000 rounded samples, with a loop from 12000 to 18000
    // wherever the format's writer keeps one.
    const std::vector<double> audio = tone (20000, 220.0, 12000);
    writeAudio (file ("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, audio, 12000, 18000);
    writeAudio (file ("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 44100, audio);
    writeAiffWithLoop (file ("a.aiff"), audio, 12000, 18000);
    // 24 bits: the same values plus a fraction of a 16-bit step.
    std::vector<double> fine (audio);
    for (size_t i = 0; i < fine.size(); ++i)
        fine[i] += double ((i * 37) % 256) / 256.0;
    writeAudio (file ("a24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, fine, 12000, 18000);
    // Ogg Vorbis is lossy, so only its length and loop are compared.
    writeAudio (file ("a.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 44100, audio);
    // A float WAV at 192 kHz with its own loop from 30000 to 38000.
    writeAudio (file ("a192.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 192000, tone (40000, 880.0, 12000, 192000.0), 30000, 38000);

    // loop_end is inclusive, so 17999 names the same loop as the files' 12000..18000.
    const char* loop = " loop_mode=loop_continuous loop_start=12000 loop_end=17999";
    for (const char* name : { "a.wav", "a.flac", "a.aiff", "a24.wav", "a.ogg", "a192.wav" })
    {
        // The AIFF's loop comes from its instrument data, the 192 kHz file's from its 'smpl' chunk.
        const std::string extra = std::string (name) == "a192.wav" || std::string (name) == "a.aiff" ? "" : loop;
        writeText (std::string (name) + ".sfz", std::string ("<region> sample=") + name + extra + "\n");
        const ToolRun run = pack (file (std::string (name) + ".sfz") + " " + file (std::string (name) + ".rks"));
        ASSERT_EQ (run.status, 0) << name << ": " << run.err;
    }
    // The lossless formats must produce sets that are byte for byte the same as the WAV's.
    EXPECT_EQ (readText (file ("a.flac.rks")), readText (file ("a.wav.rks")));
    EXPECT_EQ (readText (file ("a.aiff.rks")), readText (file ("a.wav.rks")));

    DecodedSet wav, deep, ogg, fast;
    ASSERT_EQ (decodeFile (file ("a.wav.rks"), wav), SetDecodeStatus::ok);
    ASSERT_EQ (decodeFile (file ("a24.wav.rks"), deep), SetDecodeStatus::ok);
    ASSERT_EQ (decodeFile (file ("a.ogg.rks"), ogg), SetDecodeStatus::ok);
    ASSERT_EQ (wav.table[0].length, deep.table[0].length);
    int moved = 0;
    // Each added fraction is below 1, so after rounding and dither a 24-bit value may sit from 1
    // below to 2 above its 16-bit twin.
    for (uint32_t i = 0; i < wav.table[0].length; ++i)
    {
        // The 24-bit values lie within one step above; dither adds at most one more either way.
        ASSERT_GE (deep.table[0].data[i] - wav.table[0].data[i], -1) << i;
        ASSERT_LE (deep.table[0].data[i] - wav.table[0].data[i], 2) << i;
        moved += deep.table[0].data[i] != wav.table[0].data[i];
    }
    EXPECT_GT (moved, 1000); // the fractions were not simply cut off
    EXPECT_EQ (ogg.table[0].length, 18000u); // lossy, but the same length and loop
    EXPECT_EQ (ogg.table[0].loopLength, 6000u);

    // 192 kHz: converted to 96 kHz, loop points halved.
    ASSERT_EQ (decodeFile (file ("a192.wav.rks"), fast), SetDecodeStatus::ok);
    EXPECT_EQ (fast.table[0].samplePeriod, 1.0 / 96000.0);
    // Halving 38000 gives the cut at 19000, and the loop 15000..19000 is 4000 samples.
    EXPECT_EQ (fast.table[0].length, 19000u);
    EXPECT_EQ (fast.table[0].loopLength, 4000u);
}

TEST_F (SamplesImport, MoreThan255RegionsDropEveryOtherRootOfTheDensestPart)
{
    writeAudio (file ("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone (200, 440.0, 3000));
    // Keys 21..108 with three layers each (264 regions), plus a sparse low part.
    std::string text = "<group> sample=s.wav\n";
    // 88 keys with three layers each make 264 regions, nine more than 255 zones allow, so three
    // roots of three layers each must go.
    for (int key = 21; key <= 108; ++key)
        for (const char* layer : { "lovel=1 hivel=50", "lovel=51 hivel=100", "lovel=101 hivel=127" })
            text += "<region> key=" + std::to_string (key) + " " + layer + "\n";
    writeText ("many.sfz", text);
    const ToolRun run = pack (file ("many.sfz") + " " + file ("many.rks"));
    ASSERT_EQ (run.status, 0) << run.err;
    // 85 roots of 3 layers make exactly 255 zones.
    EXPECT_NE (run.out.find ("255 zones, 85 roots, 3 layers per root"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("3 dropped roots"), std::string::npos) << run.out;
    // Every other root from the low end is dropped: 22, 24 and 26.
    EXPECT_NE (run.out.find ("dropped the roots 22, 24, 26"), std::string::npos) << run.out;
    DecodedSet set;
    ASSERT_EQ (decodeFile (file ("many.rks"), set), SetDecodeStatus::ok);
    EXPECT_EQ (set.zoneCount, 255);
}

TEST_F (SamplesImport, OneRecordingOverTwoKeyRangesIsOneZoneAndLayersSoundingTogetherAreLeftOut)
{
    writeAudio (file ("s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone (3000, 440.0, 3000));
    writeAudio (file ("t.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone (3000, 440.0, 3001));
    // s.wav covers keys 40..50 and 70..80 around root 60, and t.wav covers keys 51..69 around root
    // 62. At key 90 both files sound for every velocity.
    writeText ("two.sfz", "<group> sample=s.wav pitch_keycenter=60\n<region> lokey=40 hikey=50\n<region> lokey=70 hikey=80\n"
                          "<region> sample=t.wav lokey=51 hikey=69 pitch_keycenter=62\n"
                          "<group> key=90\n<region> sample=t.wav\n<region> sample=s.wav\n"); // two layers sounding together
    const ToolRun run = pack (file ("two.sfz") + " " + file ("two.rks"));
    ASSERT_EQ (run.status, 0) << run.err;
    DecodedSet set;
    ASSERT_EQ (decodeFile (file ("two.rks"), set), SetDecodeStatus::ok);
    // s.wav's two ranges make one zone and t.wav makes one, and one of the two zones at key 90 is
    // left out, giving three zones.
    EXPECT_EQ (set.zoneCount, 3);
    EXPECT_NE (run.out.find ("1 layer sounding together"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("1 zone that no velocity would play (layers sounding together) left out, at the roots 90"), std::string::npos) << run.out;
    // Two zones of root 60 would have split the velocities between them; one zone leaves
    // only the keys nearer the other root to report.
    EXPECT_EQ (run.out.find ("velocities that play another layer"), std::string::npos) << run.out;
    // Keys 51..61 name t.wav (root 62) but are no farther from 60. Keys 70..80 name s.wav but lie
    // nearer 62 or 90.
    EXPECT_NE (run.out.find ("another root than the instrument names (the nearest root plays): 51-61, 70-80"), std::string::npos) << run.out;
}

TEST_F (SamplesImport, DecayIsMeasuredGivenOrZeroWithAWarning)
{
    // perSecond 1.0 gives a level that never falls. The loop runs from 40000 to 44000, which is
    // 4000 samples.
    writeAudio (file ("flat.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone (44100, 441.0, 10000, 44100.0, 1.0), 40000, 44000);
    writeText ("flat.sfz", "<region> sample=flat.wav\n");
    // With no option the decay is measured, --decay 2000 sets 2000 millionths, and --decay 0 sets
    // no decay but warns.
    for (const auto& [options, warns] : std::vector<std::pair<std::string, bool>> { { "", false }, { "--decay 2000 ", false }, { "--decay 0 ", true } })
    {
        const ToolRun run = pack (options + file ("flat.sfz") + " " + file ("flat.rks"));
        ASSERT_EQ (run.status, 0) << run.err;
        EXPECT_EQ (run.err.find ("warning: decay 0") != std::string::npos, warns) << run.err;
        DecodedSet set;
        ASSERT_EQ (decodeFile (file ("flat.rks"), set), SetDecodeStatus::ok);
        // The floor loses 60 dB, a factor of 0.001, over 30 seconds. Per 4000-sample loop that is
        // 1 - 0.001^(4000 / 1323000), about 0.020669 once rounded up to millionths, so the gain is
        // near 0.979331.
        const double expected = options.empty() ? 1.0 - std::ceil ((1.0 - std::pow (0.001, 4000.0 / (30.0 * 44100.0))) * 1e6) / 1e6
            : warns                             ? 1.0
                                                : 0.998;
        // A level that does not fall gets the floor: 60 dB in 30 seconds.
        EXPECT_NEAR (set.table[0].loopGain, expected, 1e-6) << options;
    }
}

TEST_F (SamplesImport, BadInstrumentsAreRefusedInOneLineAndWriteNothing)
{
    writeAudio (file ("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone (1000, 440.0, 3000));
    // A file that starts like RIFF but holds nothing else readable.
    std::ofstream (file ("junk.wav")) << "RIFF junk";
    struct Case
    {
        const char* what;
        std::string sfz;
        std::string mentions;
    };
    // The root note of -7 comes from pitch_keycenter 5 minus transpose 12, the same rule that
    // turned keycenter 96 with transpose -12 into 108 above.
    const Case cases[] = {
        { "missing sample", "<region> sample=none.wav\n", "none.wav: cannot read" },
        { "unreadable sample", "<region> sample=junk.wav\n", "junk.wav: cannot read" },
        { "syntax error", "<region> sample=ok.wav\n<region> sample=ok.wav\nkey 60\n", "bad.sfz:3: expected" },
        { "bad key", "<region> sample=ok.wav key=h9\n", "bad.sfz:1: key=h9" },
        { "bad velocity", "<region> sample=ok.wav hivel=300\n", "bad.sfz:1: hivel=300" },
        { "loop outside", "<region> sample=ok.wav loop_mode=loop_continuous loop_start=10 loop_end=1000\n", "bad.sfz:1:" },
        { "offset past the end", "<region> sample=ok.wav offset=5000\n", "offset 5000" },
        { "no sample", "<region> key=60\n", "without a sample" },
        { "bad loop mode", "<region> sample=ok.wav loop_mode=sometimes\n", "loop_mode=sometimes" },
        { "missing include", "#include \"gone.sfz\"\n", "gone.sfz: cannot read" },
        { "root out of range", "<region> sample=ok.wav pitch_keycenter=5 transpose=12\n", "root note -7" },
        { "no regions", "<group> key=60\n", "no regions" },
    };
    const std::string output = file ("out.rks");
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeText ("bad.sfz", c.sfz);
        const ToolRun run = pack (file ("bad.sfz") + " " + output);
        EXPECT_EQ (run.status, 1);
        EXPECT_NE (run.err.find (c.mentions), std::string::npos) << run.err;
        // Exactly one newline, meaning one line of error, and the output file is never created.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE (exists (output));
    }
    // An instrument file that does not exist also makes the tool exit with status 1.
    EXPECT_EQ (pack (file ("missing.sfz") + " " + output).status, 1);
    EXPECT_FALSE (exists (output));
}

TEST_F (SamplesImport, IncludeFanOutEndsInOneLineWithinAGigabyte)
{
    // Fifteen files of four includes each, 4^14 regions if nothing stopped them.
    writeAudio (file ("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, tone (100, 440.0, 3000));
    // f0..f13 each include the next level four times, and f14 holds one region, which multiplies
    // out to 4^14, about 268 million regions.
    for (int level = 0; level < 14; ++level)
    {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += "#include \"f" + std::to_string (level + 1) + ".sfz\"\n";
        writeText ("f" + std::to_string (level) + ".sfz", text);
    }
    writeText ("f14.sfz", "<region> sample=a.wav\n");
    // Under the 1024 MB limit, the include limit must stop the run long before that many regions
    // are held.
    const ToolRun run = packWithin (1024, file ("f0.sfz") + " " + file ("out.rks"));
    EXPECT_EQ (run.status, 1) << run.err;
    EXPECT_NE (run.err.find ("more than"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("included files"), std::string::npos) << run.err;
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE (exists (file ("out.rks")));
}

// A FLAC file of 42 bytes, its header alone, claiming 2^28 stereo frames.
std::string lyingFlac()
{
    std::string bytes = "fLaC";
    bytes += std::string ("\x80\0\0\x22", 4); // the last metadata block: STREAMINFO, 34 bytes
    bytes += std::string ("\x10\0\x10\0\0\0\0\0\0\0", 10); // block sizes 4096, frame sizes unknown
    // Packed in the FLAC STREAMINFO layout: 20 bits of rate (44100), 3 bits of channels minus one
    // (1, so stereo), 5 bits of bits per sample minus one (15, so 16 bits) and 36 bits of total
    // samples (2^28).
    const uint64_t format = (uint64_t (44100) << 44) | (uint64_t (1) << 41) | (uint64_t (15) << 36) | (uint64_t (1) << 28);
    for (int i = 7; i >= 0; --i)
        bytes.push_back (char (uint8_t (format >> (8 * i))));
    // 4 + 4 + 10 + 8 + 16 bytes make up the 42.
    return bytes + std::string (16, '\0'); // no MD5 signature
}

TEST_F (SamplesImport, AudioThatLiesOrDoesNotFitEndsInOneLine)
{
    std::ofstream (file ("lying.flac"), std::ios::binary) << lyingFlac();
    ASSERT_EQ (readText (file ("lying.flac")).size(), 42u);
    writeText ("lying.sfz", "<region> sample=lying.flac\n");
    // The same lying file, reached through a manifest line instead of an SFZ.
    writeText ("lying.txt", "lying.flac 60 100 channel=mix\n");
    // 24M frames: 48 MB as a file and 48 MB as a zone, more than 80 MB allow.
    writeAudio (file ("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, std::vector<double> (24 << 20, 1000.0));
    writeText ("long.sfz", "<region> sample=long.wav\n");
    struct Case
    {
        const char* what;
        std::string instrument;
        long megabytes;
        std::string mentions;
    };
    const Case cases[] = {
        { "SFZ naming a lying file", "lying.sfz", 1024, "lying.flac: the file ends after 0 of the 268435456 frames its header claims" },
        { "manifest naming a lying file", "lying.txt", 1024, "lying.flac: the file ends after 0 of the 268435456 frames its header claims" },
        { "too little memory", "long.sfz", 80, "out of memory" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Sanitizer builds run without an address-space limit, so the memory case cannot fail
        // there and is skipped.
        if (! TOLVEK_LIMIT_ADDRESS_SPACE && c.megabytes < 1024)
            continue; // without a limit the import fits
        const ToolRun run = packWithin (c.megabytes, file (c.instrument) + " " + file ("out.rks"));
        EXPECT_EQ (run.status, 1) << run.err;
        EXPECT_NE (run.err.find (c.mentions), std::string::npos) << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE (exists (file ("out.rks")));
    }
}

TEST_F (SamplesImport, MemoryFollowsTheSetNotTheFiles)
{
    // Eight files of 2M frames: a set of 32 MB decoded. Holding every file as read
    // (8 bytes a sample) and every zone before dither would take 256 MB.
    std::string text;
    for (int i = 0; i < 8; ++i)
    {
        const std::string name = "s" + std::to_string (i) + ".wav";
        // 2 << 20 is 2,097,152 frames per file. Each file holds its own constant, 100 * (i + 1),
        // on its own key, 40 + 4i.
        writeAudio (file (name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, std::vector<double> (2 << 20, 100.0 * (i + 1)));
        text += "<region> sample=" + name + " key=" + std::to_string (40 + 4 * i) + "\n";
    }
    writeText ("big.sfz", text);
    // Runs the pack under a 200 MB address-space limit.
    const ToolRun run = packWithin (200, file ("big.sfz") + " " + file ("big.rks"));
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_NE (run.out.find ("8 zones"), std::string::npos) << run.out;
    DecodedSet set;
    ASSERT_EQ (decodeFile (file ("big.rks"), set), SetDecodeStatus::ok);
    // Zones sort by root and the keys rise with i, so zone z must hold file z's constant,
    // unchanged, at any sample.
    for (int z = 0; z < set.zoneCount; ++z)
        EXPECT_EQ (set.table[z].data[12345], 100 * (z + 1)) << z;
}

// A bank with a stereo piano (the links point at sample 0, as in real banks),
// a mono bass and a preset zone that narrows and retunes the instrument.
Sf2Builder testBank (std::vector<int16_t>& left, std::vector<int16_t>& right, std::vector<int16_t>& bass)
{
    Sf2Builder bank;
    // 6000 samples per channel. The right channel is a quieter, phase-shifted sine, so the mix
    // differs from either side.
    for (size_t i = 0; i < 6000; ++i)
    {
        left.push_back (int16_t (9000 * std::sin (0.05 * double (i))));
        right.push_back (int16_t (7001 * std::sin (0.05 * double (i) + 0.3)));
        bass.push_back (int16_t (5000 * std::sin (0.01 * double (i))));
    }
    // addData returns where each array starts in the bank's sample data, and the sample headers
    // below count positions from there.
    const uint32_t l = bank.addData (left), r = bank.addData (right), b = bank.addData (bass);
    // The bass is type 1 (mono), and the piano pair are types 4 and 2 (left and right) with a
    // correction of 10. The bass loops from +4000 to +5000, the piano from +3000 to +5500.
    bank.samples = {
        { "bass", b, b + 6000, b + 4000, b + 5000, 22050, 36, 0, 0, 1 },
        { "pianoL", l, l + 6000, l + 3000, l + 5500, 44100, 60, 10, 0, 4 },
        { "pianoR", r, r + 6000, r + 3000, r + 5500, 44100, 60, 10, 0, 2 },
    };
    // Instrument 0: global zone loops; the right zone comes first; two velocity
    // ranges play the same samples.
    bank.instruments.push_back ({ "piano",
                                  {
                                      { { 54, 1 } },
                                      { { 43, range (50, 80) }, { 44, range (1, 90) }, { 53, 2 } },
                                      { { 43, range (50, 80) }, { 44, range (1, 90) }, { 53, 1 } },
                                      { { 43, range (50, 80) }, { 44, range (91, 127) }, { 53, 2 } },
                                      { { 43, range (50, 80) }, { 44, range (91, 127) }, { 53, 1 } },
                                  } });
    // Generator numbers follow SoundFont 2: 43 is key range, 44 velocity range, 53 sample and 54
    // sample modes (1 loops), as in the piano above. The bass adds 58 overriding root key 40, 51
    // coarse tune -1, 0 start offset 100 and 2 loop-start offset 10.
    bank.instruments.push_back ({ "bass",
                                  {
                                      { { 43, range (20, 49) }, { 58, 40 }, { 51, uint16_t (-1) }, { 0, 100 }, { 54, 1 }, { 2, 10 }, { 53, 0 } },
                                  } });
    // The Keys preset has a global zone with fine tune (52) of -20, a zone that narrows instrument
    // 0 to keys 0..70 with coarse tune +2, and a zone that adds instrument 1 as it is.
    bank.presets.push_back ({ "Keys", { { { 52, uint16_t (-20) } }, { { 43, range (0, 70) }, { 51, 2 }, { 41, 0 } }, { { 41, 1 } } }, 4, 0 });
    bank.presets.push_back ({ "Other", { { { 41, 1 } } }, 0, 1 });
    return bank;
}

TEST_F (SamplesImport, Sf2PresetsCombineGeneratorsAndMixStereoPairs)
{
    std::vector<int16_t> left, right, bass;
    const std::string bytes = testBank (left, right, bass).bytes();
    std::ofstream (file ("bank.sf2"), std::ios::binary) << bytes;

    const ToolRun list = pack ("--sf2 " + file ("bank.sf2") + " --list");
    ASSERT_EQ (list.status, 0) << list.err;
    // --list prints each preset's two numbers and its name, one preset per line.
    EXPECT_EQ (list.out, "0:4 Keys\n1:0 Other\n");

    const ToolRun run = pack ("--sf2 " + file ("bank.sf2") + " --preset 0:4 " + file ("keys.rks"));
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_NE (run.out.find ("2 zones, 2 roots, 1 layer per root"), std::string::npos) << run.out;
    DecodedSet set;
    ASSERT_EQ (decodeFile (file ("keys.rks"), set), SetDecodeStatus::ok);
    ASSERT_EQ (set.zoneCount, 2);

    // Bass: overridingRootKey 40, coarse -1 (instrument) + 0: sounds unshifted at 41; fine -20 cents from the
    // preset's global zone. Start offset 100, loop start +10: the zone runs from 100 to the loop end at 5000.
    const tableDataType& low = set.table[0];
    EXPECT_EQ (low.rootNote, 41);
    EXPECT_EQ (low.samplePeriod, 1.0 / std::round (22050.0 * std::pow (2.0, -20.0 / 1200.0)));
    EXPECT_TRUE (low.looped);
    // From start offset 100 to loop end 5000 is 4900 samples, and from loop start 4000 + 10 to
    // 5000 is 990.
    EXPECT_EQ (low.length, 4900u);
    EXPECT_EQ (low.loopLength, 990u);
    EXPECT_EQ (played (low), std::vector<int16_t> (bass.begin() + 100, bass.begin() + 5000));

    // Piano: keys 50..70 after the preset's range; coarse +2, fine -20 + correction 10 = 190 cents:
    // root 60 - 2 = 58, the -10 cents in the rate. Left and right mixed; both velocity ranges one layer.
    const tableDataType& piano = set.table[1];
    EXPECT_EQ (piano.rootNote, 58);
    EXPECT_EQ (piano.samplePeriod, 1.0 / std::round (44100.0 * std::pow (2.0, -10.0 / 1200.0)));
    // The zone ends at the loop end, 5500, and loops from 3000, which is 2500 samples.
    EXPECT_EQ (piano.length, 5500u);
    EXPECT_EQ (piano.loopLength, 2500u);
    for (size_t i = 0; i < 5500; ++i)
        ASSERT_NEAR (piano.data[i], (left[i] + right[i]) / 2.0, 1.0) << i;
}

TEST_F (SamplesImport, BadBanksAreRefused)
{
    std::vector<int16_t> left, right, bass;
    const Sf2Builder good = testBank (left, right, bass);
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string preset;
        std::string mentions;
    };
    Sf2Builder sf3 = good;
    sf3.versionMajor = 3;
    Sf2Builder badLoop = good;
    badLoop.samples[1].loopEnd = badLoop.samples[1].end + 5;
    Sf2Builder rom = good;
    // 0x8001 sets the ROM flag on a mono sample.
    rom.samples[0].type = 0x8001;
    std::string lying = good.bytes();
    const size_t smpl = lying.find ("smpl");
    // A chunk's size is little-endian in the four bytes after its id. Setting the top byte makes
    // it claim far more than the file holds.
    lying[smpl + 7] = 0x7f; // a size far past the file
    // The last two cases reach the preset lookup: a preset the bank lacks, and a preset name
    // missing one of its two numbers.
    const Case cases[] = {
        { "SF3", sf3.bytes(), "0:4", "SF3" },
        { "loop outside", badLoop.bytes(), "0:4", "loop" },
        { "ROM sample", rom.bytes(), "0:4", "ROM" },
        { "lying chunk", lying, "0:4", "chunk 'smpl' in 'sdta' claims" },
        { "cut short", good.bytes().substr (0, 300), "0:4", "claims" },
        { "not a bank", "RIFF\x04\0\0\0WAVE", "0:4", "not a SoundFont" },
        { "no such preset", good.bytes(), "2:4", "no preset 2:4" },
        { "bad preset name", good.bytes(), "4", "--preset 4" },
    };
    const std::string output = file ("out.rks");
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::ofstream (file ("bad.sf2"), std::ios::binary) << c.bytes;
        const ToolRun run = pack ("--sf2 " + file ("bad.sf2") + " --preset " + c.preset + " " + output);
        EXPECT_EQ (run.status, 1);
        EXPECT_NE (run.err.find (c.mentions), std::string::npos) << run.err;
        // Each refusal is a single line, and no output file appears.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE (exists (output));
    }
}

// The real bank no one here wrote: Debian's fluid-soundfont-gm (MIT licence).
const std::string fluidBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

TEST_F (SamplesImport, FluidR3ElectricPianoComesOutWhole)
{
    // The test needs the bank installed at fluidBank.
    ASSERT_TRUE (exists (fluidBank)) << "scripts/install-deps.sh installs fluid-soundfont-gm";
    const ToolRun run = pack ("--sf2 " + fluidBank + " --preset 0:4 " + file ("ep.rks"));
    ASSERT_EQ (run.status, 0) << run.err;
    // The tool's report is copied to the test's own output as well.
    std::printf ("%s", run.out.c_str());
    EXPECT_NE (run.out.find ("13 zones, 13 roots, 1 layer per root"), std::string::npos) << run.out;

    DecodedSet set;
    ASSERT_EQ (decodeFile (file ("ep.rks"), set), SetDecodeStatus::ok);
    ASSERT_EQ (set.zoneCount, 13);

    // Each zone is some left sample and the right sample of its name mixed, cut
    // at the bank's own loop end, with the bank's loop.
    Sf2Bank bank;
    ASSERT_EQ (readSf2File (fluidBank, bank), "");
    for (int z = 0; z < set.zoneCount; ++z)
    {
        const tableDataType& zone = set.table[z];
        bool found = false;
        for (const Sf2Sample& l : bank.samples)
        {
            // A candidate left sample must match both the zone's length, from the sample's start
            // to its loop end, and the zone's loop length.
            if (l.type != 4 || l.loopEnd - l.start != zone.length || l.loopEnd - l.loopStart != zone.loopLength)
                continue;
            // The right partner has the same name, with its last L replaced by R.
            std::string rightName = l.name;
            const size_t mark = rightName.rfind ('L');
            if (mark == std::string::npos)
                continue;
            rightName[mark] = 'R';
            for (const Sf2Sample& r : bank.samples)
            {
                if (r.type != 2 || r.name != rightName)
                    continue;
                bool same = true;
                // Every sample must lie within one step of the average of the left and right
                // samples, over the whole zone.
                for (uint32_t i = 0; i < zone.length && same; ++i)
                    same = std::abs (zone.data[i] - (bank.data[l.start + i] + bank.data[r.start + i]) / 2.0) <= 1.0;
                found = found || same;
            }
        }
        EXPECT_TRUE (found) << "zone " << z << " root " << int (zone.rootNote);
        EXPECT_TRUE (zone.looped);
        EXPECT_LT (zone.loopGain, 1.0);
        // A single layer is stored at velocity 64.
        EXPECT_EQ (zone.velocity, 64);
    }

    // Extracted zones, listed in an SFZ, give the same set to the byte.
    const ToolRun extract = runTool (folder.path, infoTool, file ("ep.rks") + " --extract " + file ("zones"));
    ASSERT_EQ (extract.status, 0) << extract.err;
    // loop_mode is set but no loop points are given, so the loops come from the extracted files.
    // Repacking must reproduce ep.rks byte for byte.
    std::string sfz = "// the zones of ep.rks\n<group> loop_mode=loop_continuous\n";
    for (int z = 0; z < set.zoneCount; ++z)
    {
        char name[64];
        std::snprintf (name, sizeof (name), "zone_%03d_root%02u_vel%03u.wav", z, unsigned (set.table[z].rootNote),
                       unsigned (set.table[z].velocity));
        sfz += "<region> sample=zones/" + std::string (name) + " pitch_keycenter=" + std::to_string (set.table[z].rootNote) + "\n";
    }
    writeText ("again.sfz", sfz);
    const ToolRun again = pack (file ("again.sfz") + " " + file ("again.rks"));
    ASSERT_EQ (again.status, 0) << again.err;
    EXPECT_EQ (readText (file ("again.rks")), readText (file ("ep.rks")));
}
