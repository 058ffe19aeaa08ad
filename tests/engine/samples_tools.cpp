// The set tools end to end (tolvek-pack, tolvek-info) and the audio reader and
// WAV writer under them. WAV inputs are written here byte by byte,
// independently of the code under test.

#include "ImportAudio.h"
#include "SetFixtures.h"
#include "ToolRun.h"
#include "samples/WavFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace setfixtures;

namespace
{
using namespace toolrun;

// Appends the low `bytes` bytes of value, least significant first, so put (s, 0x0102, 2) appends
// 0x02 then 0x01. Higher bytes are dropped: put (s, 0x123456, 2) appends only 0x56 0x34. This is
// how codes are cut to their sample width below.
void put (std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (char (uint8_t (value >> (8 * i))));
}

// A WAV file from raw sample codes (already in the file's encoding).
struct WavSpec
{
    int format = 1; // 1 PCM, 3 float, 0xfffe extensible
    // Read only when format is 0xfffe, where it is written into the extension ahead of the fixed
    // 14 bytes; 3 there gives float samples, as format 3 does.
    int subFormat = 1;
    int channels = 1;
    int bits = 16;
    uint32_t rate = 44100;
    // Each code is written in bits / 8 bytes, so a negative value must already be in its two's
    // complement bit pattern, as mono16 and the 24-bit stereo test build it.
    std::vector<uint32_t> codes; // interleaved
    bool loop = false;
    // loopLastSample goes into the smpl chunk as the loop's last sample, inclusive; the reader
    // reports loopEnd one past it (89 gives 90).
    uint32_t loopStart = 0, loopLastSample = 0;
    // Puts a LIST chunk of odd size 3 before "fmt ", with its pad byte, so the reader has to skip
    // unknown chunks and honour the padding to find the rest.
    bool junkChunk = false;
};

// The chunks are assembled in body first because the RIFF header's size field needs the body's
// final length. The order is the optional LIST chunk, "fmt ", the optional "smpl", then "data".
void writeWav (const std::string& path, const WavSpec& wav)
{
    std::string body = "WAVE";
    if (wav.junkChunk)
    {
        body += "LIST";
        put (body, 3, 4);
        body += "abc";
        body.push_back ('\0'); // pad byte of an odd-sized chunk
    }
    // Bytes per frame, by integer division: 2 channels of 24 bits give 6, and mono 8-bit gives 1.
    const int blockAlign = wav.channels * wav.bits / 8;
    body += "fmt ";
    // The fmt chunk is 16 bytes of base fields, or 40 when extensible: the 16, a 2-byte extension
    // size, then 22 bytes of extension.
    put (body, wav.format == 0xfffe ? 40 : 16, 4);
    put (body, uint32_t (wav.format), 2);
    put (body, uint32_t (wav.channels), 2);
    put (body, wav.rate, 4);
    // Byte rate is rate times blockAlign, for example 44100 × 2 = 88200 for mono 16-bit.
    put (body, wav.rate * uint32_t (blockAlign), 4);
    put (body, uint32_t (blockAlign), 2);
    put (body, uint32_t (wav.bits), 2);
    if (wav.format == 0xfffe)
    {
        // The 22 extension bytes are valid bits (2), a zero channel mask (4), and a 16-byte
        // subformat made of the 2 bytes from subFormat and the 14 constant bytes.
        put (body, 22, 2);
        put (body, uint32_t (wav.bits), 2);
        put (body, 0, 4);
        put (body, uint32_t (wav.subFormat), 2);
        body += std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    if (wav.loop)
    {
        body += "smpl";
        // Size 60 breaks down as seven zeroed header words and a loop count of 1. Then come a zero
        // word and one 24-byte loop record whose third and fourth words hold the loop's start and
        // last sample.
        put (body, 60, 4);
        for (int i = 0; i < 7; ++i)
            put (body, 0, 4);
        put (body, 1, 4);
        put (body, 0, 4);
        put (body, 0, 4);
        put (body, 0, 4);
        put (body, wav.loopStart, 4);
        put (body, wav.loopLastSample, 4);
        put (body, 0, 4);
        put (body, 0, 4);
    }
    body += "data";
    // Data size is the number of codes times the bytes per code. For a stereo file this counts
    // both channels' codes.
    put (body, uint32_t (wav.codes.size()) * uint32_t (wav.bits / 8), 4);
    for (uint32_t code : wav.codes)
        put (body, code, wav.bits / 8);

    std::string file = "RIFF";
    // The RIFF size counts everything after its own field, from "WAVE" on, but not the 8 bytes of
    // "RIFF" and the size.
    put (file, uint32_t (body.size()), 4);
    file += body;
    // The temporary stream is flushed and closed at the end of this statement; a failed open or
    // write is not reported.
    std::ofstream (path, std::ios::binary) << file;
}

// Each sample is kept as its 16-bit two's complement pattern, so -1 becomes 0xffff.
WavSpec mono16 (const std::vector<int16_t>& samples, uint32_t rate = 44100)
{
    WavSpec wav;
    wav.rate = rate;
    for (int16_t s : samples)
        wav.codes.push_back (uint16_t (s));
    return wav;
}

// memcpy takes the float's bit pattern without breaking aliasing rules. put then writes that
// pattern least significant byte first, whatever the host order.
uint32_t floatCode (float f)
{
    uint32_t code;
    std::memcpy (&code, &f, 4);
    return code;
}

void writeManifest (const std::string& path, const std::string& text)
{
    std::ofstream (path) << text;
}
} // namespace

// Every encoding comes back as doubles in 16-bit units. For 8-bit that is (code - 128) × 256, so
// 255 gives 32512. For 24-bit it is the signed code / 256, so 0xffff80 gives -0.5, and for 32-bit
// the signed code / 65536. Float is multiplied by 32768 with no clipping, so 2.0 gives 65536. A
// stereo mix averages left and right: (100 + 201) / 2 = 150.5.
TEST (SamplesWav, ReadsEveryEncodingIn16BitUnits)
{
    struct Case
    {
        const char* what;
        WavSpec wav;
        ChannelChoice channel;
        std::vector<double> expected;
    };
    auto wav = [] (int format, int bits, int channels, std::vector<uint32_t> codes) {
        WavSpec s;
        s.format = format;
        s.bits = bits;
        s.channels = channels;
        s.codes = std::move (codes);
        return s;
    };
    WavSpec extensible = wav (0xfffe, 24, 1, { 0x000100, 0xffff00 });
    WavSpec extensibleFloat = wav (0xfffe, 32, 1, { floatCode (0.25f) });
    // Without subFormat 3 this file would read as extensible integer samples, not float.
    extensibleFloat.subFormat = 3;
    const Case cases[] = {
        { "8-bit", wav (1, 8, 1, { 0, 128, 255, 129 }), ChannelChoice::mix, { -32768, 0, 32512, 256 } },
        { "16-bit", wav (1, 16, 1, { 0x8000, 0x7fff, 1, 0xffff }), ChannelChoice::mix, { -32768, 32767, 1, -1 } },
        { "24-bit", wav (1, 24, 1, { 0x7fffff, 0x800000, 0x000080, 0xffff80, 0x00017f }), ChannelChoice::mix, { 8388607 / 256.0, -32768, 0.5, -0.5, 383 / 256.0 } },
        { "32-bit", wav (1, 32, 1, { 0x7fffffff, 0x80000000, 0x00008000, 0x00017fff }), ChannelChoice::mix, { 2147483647 / 65536.0, -32768, 0.5, 98303 / 65536.0 } },
        { "float", wav (3, 32, 1, { floatCode (1.0f), floatCode (-1.0f), floatCode (2.0f), floatCode (0.25f) }), ChannelChoice::mix, { 32768, -32768, 65536, 8192 } },
        { "extensible 24-bit", extensible, ChannelChoice::mix, { 1, -1 } },
        { "extensible float", extensibleFloat, ChannelChoice::mix, { 8192 } },
        { "stereo left", wav (1, 16, 2, { 100, 200, 0xffff, 3 }), ChannelChoice::left, { 100, -1 } },
        { "stereo right", wav (1, 16, 2, { 100, 200, 0xffff, 3 }), ChannelChoice::right, { 200, 3 } },
        { "stereo mix", wav (1, 16, 2, { 100, 201, 0xffff, 4, 0x8000, 0x8000 }), ChannelChoice::mix, { 150.5, 1.5, -32768 } },
        { "mono ignores the channel", wav (1, 16, 1, { 5 }), ChannelChoice::right, { 5 } },
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case rewrites the same file, so nothing carries over from the case before.
        writeWav (folder.file ("in.wav"), c.wav);
        AudioClip clip;
        ASSERT_EQ (readAudioFile (folder.file ("in.wav"), clip), "");
        EXPECT_EQ (clip.channels, c.wav.channels);
        EXPECT_EQ (clip.sampleRate, 44100u);
        // Each clip is far shorter than 1000 frames, and the expected vectors hold every frame, so
        // asking for 1000 returns the whole clip.
        EXPECT_EQ (takeChannel (clip, c.channel, 0, 1000), c.expected);
    }
}

TEST (SamplesWav, DitherKeepsWhatIs16BitAndIsReproducible)
{
    // Values on the 16-bit grid stay exact (clipped); others move by less than
    // the dither's reach of one step either side, around the right mean.
    EXPECT_EQ (ditherTo16Bit ({ -40000, -32768, -1, 0, 7, 32767, 32768, 65536 }),
               (std::vector<int16_t> { -32768, -32768, -1, 0, 7, 32767, 32767, 32767 }));
    // Fractions run 1000.25, 1000.375, … 1001.0 in a cycle of seven; 1001.0 is on the grid and the
    // other six are between steps.
    std::vector<double> fractions (20000);
    for (size_t i = 0; i < fractions.size(); ++i)
        fractions[i] = 1000.25 + double (i % 7) * 0.125;
    const std::vector<int16_t> dithered = ditherTo16Bit (fractions);
    // The dither gives the same output for the same input, twice in one process.
    EXPECT_EQ (dithered, ditherTo16Bit (fractions));
    double meanError = 0.0;
    for (size_t i = 0; i < fractions.size(); ++i)
    {
        ASSERT_LE (std::abs (dithered[i] - fractions[i]), 1.5) << i;
        meanError += dithered[i] - fractions[i];
    }
    // With 20000 samples the mean signed error has to average out to within 0.02 of zero, so the
    // rounding must not lean up or down.
    EXPECT_NEAR (meanError / double (fractions.size()), 0.0, 0.02);
}

TEST (SamplesWav, ReadsTheLoopAndSkipsOtherChunks)
{
    TempFolder folder;
    WavSpec wav = mono16 (std::vector<int16_t> (100, 7), 22050);
    wav.loop = true;
    wav.loopStart = 10;
    wav.loopLastSample = 89;
    // The junk chunk sits before "fmt ", so the loop, rate and frame count can only come out right
    // if it is skipped.
    wav.junkChunk = true;
    writeWav (folder.file ("loop.wav"), wav);
    AudioClip audio;
    ASSERT_EQ (readAudioFile (folder.file ("loop.wav"), audio), "");
    EXPECT_TRUE (audio.hasLoop);
    EXPECT_EQ (audio.loopStart, 10u);
    EXPECT_EQ (audio.loopEnd, 90u);
    EXPECT_EQ (audio.frameCount(), 100u);
    EXPECT_EQ (audio.sampleRate, 22050u);
}

TEST (SamplesWav, RefusesWhatItCannotRead)
{
    TempFolder folder;
    AudioClip audio;
    EXPECT_NE (readAudioFile (folder.file ("missing.wav"), audio), "");
    std::ofstream (folder.file ("text.wav")) << "not a wav file at all";
    EXPECT_NE (readAudioFile (folder.file ("text.wav"), audio), "");
    WavSpec wav = mono16 ({ 1, 2 });
    // Three codes make one whole 3-channel frame, so the refusal has to come from the channel
    // count and not from a partial frame.
    wav.channels = 3;
    wav.codes.push_back (3);
    writeWav (folder.file ("three.wav"), wav);
    EXPECT_NE (readAudioFile (folder.file ("three.wav"), audio).find ("channels"), std::string::npos);
    wav = mono16 ({ 1, 2 });
    wav.loop = true;
    wav.loopStart = 1;
    // Two frames with a loop ending at sample 5 put the loop outside the audio, and the error must
    // say "outside".
    wav.loopLastSample = 5;
    writeWav (folder.file ("loop past the end.wav"), wav);
    EXPECT_NE (readAudioFile (folder.file ("loop past the end.wav"), audio).find ("outside"), std::string::npos);
}

TEST (SamplesWav, WriterRoundTripsThroughTheReader)
{
    TempFolder folder;
    const std::vector<int16_t> samples = noiseZone (0, 0, 1001, 5).samples;
    // The loop end here is exclusive: 1001 with 1001 samples is accepted and read back as loopEnd
    // 1001, while 1002 is refused.
    ASSERT_EQ (writeWavFile16 (folder.file ("out.wav"), samples, 96000, true, 400, 1001, 61), "");
    AudioClip audio;
    ASSERT_EQ (readAudioFile (folder.file ("out.wav"), audio), "");
    EXPECT_EQ (audio.sampleRate, 96000u);
    // Values already on the 16-bit grid pass through ditherTo16Bit exactly, so the comparison with
    // the written samples can be exact.
    EXPECT_EQ (ditherTo16Bit (takeChannel (audio, ChannelChoice::mix, 0, samples.size())), samples);
    EXPECT_TRUE (audio.hasLoop);
    EXPECT_EQ (audio.loopStart, 400u);
    EXPECT_EQ (audio.loopEnd, 1001u);
    EXPECT_NE (writeWavFile16 (folder.file ("bad.wav"), samples, 96000, true, 400, 1002), "");
}

class SamplesTools : public ::testing::Test
{
protected:
    // The tool binaries must already be built. mkdir returns 0 only if "wav" did not yet exist in
    // this test's TempFolder.
    void SetUp() override
    {
        ASSERT_TRUE (exists (packTool)) << "build the tolvek-pack target: " << packTool;
        ASSERT_TRUE (exists (infoTool)) << "build the tolvek-info target: " << infoTool;
        ASSERT_EQ (::mkdir (folder.file ("wav").c_str(), 0755), 0);
    }

    TempFolder folder;
};

TEST_F (SamplesTools, PackInfoAndExtractRoundTrip)
{
    const std::vector<int16_t> low = sineZone (0, 0, 5000, 110.0, 20000.0).samples;
    const std::vector<int16_t> high = noiseZone (0, 0, 3000, 9, 4000).samples;
    writeWav (folder.file ("wav/low.wav"), mono16 (low, 44100));
    WavSpec looped = mono16 (high, 48000);
    looped.loop = true;
    // A loop of samples 1000 to 2499 inclusive is 1500 frames; the packed zone is cut at 2500,
    // right after it.
    looped.loopStart = 1000;
    looped.loopLastSample = 2499;
    writeWav (folder.file ("wav/high loop.wav"), looped);

    // Stereo 24-bit: the right channel is taken, rounded to 16 bits.
    WavSpec stereo;
    stereo.channels = 2;
    stereo.bits = 24;
    stereo.rate = 96000;
    std::vector<int16_t> right;
    for (int i = 0; i < 700; ++i)
    {
        // The left channel is one constant, so with channel=right any leak of the left channel
        // would show in the data.
        stereo.codes.push_back (0x123456);
        const int value = (i * 977) % 60000 - 30000;
        // The reader sees value + 127/256, so value + 0.496. For example i = 0 gives value -30000
        // and code 0x8ad07f after the 24-bit mask.
        stereo.codes.push_back (uint32_t (value * 256 + 127) & 0xffffffu);
        right.push_back (int16_t (value));
    }
    writeWav (folder.file ("wav/stereo.wav"), stereo);

    // The manifest exercises a kind line, a comment, a blank line, a quoted name with a space, a
    // trailing comment, the loop taken from the smpl chunk, and an explicit loop. In loop=100:600
    // the end is exclusive: length 600, loop 500.
    writeManifest (folder.file ("set.txt"),
                   "# a test set\n"
                   "kind 2\n"
                   "\n"
                   "wav/low.wav 45 64\n"
                   "\"wav/high loop.wav\" 81 127 loop=wav decay=5000   # from the smpl chunk\n"
                   "wav/stereo.wav 93 30 channel=right loop=100:600\n");

    const std::string output = folder.file ("out.rks");
    const ToolRun pack = runTool (folder.path, packTool, folder.file ("set.txt") + " " + output);
    ASSERT_EQ (pack.status, 0) << pack.err;
    EXPECT_EQ (pack.err, "");

    DecodedSet set;
    SetFileHeader header;
    ASSERT_EQ (decodeFile (output, set, &header), SetDecodeStatus::ok);
    EXPECT_EQ (header.kind, 2);
    ASSERT_EQ (set.zoneCount, 3);

    const tableDataType& zoneLow = set.table[0];
    EXPECT_EQ (zoneLow.rootNote, 45);
    EXPECT_EQ (zoneLow.velocity, 64);
    EXPECT_FALSE (zoneLow.looped);
    EXPECT_EQ (zoneLow.samplePeriod, 1.0 / 44100.0);
    EXPECT_EQ (std::vector<int16_t> (zoneLow.data, zoneLow.data + low.size()), low);

    // Cut right after the loop's end.
    const tableDataType& zoneHigh = set.table[1];
    EXPECT_TRUE (zoneHigh.looped);
    EXPECT_EQ (zoneHigh.length, 2500u);
    EXPECT_EQ (zoneHigh.loopLength, 1500u);
    // The gain is stored as a float: this double is 0.995f widened, so the exact comparison holds.
    EXPECT_EQ (zoneHigh.loopGain, 0.9950000047683716);
    EXPECT_EQ (std::vector<int16_t> (zoneHigh.data, zoneHigh.data + 2500),
               std::vector<int16_t> (high.begin(), high.begin() + 2500));

    // No decay given: measured, and never 0 (a held note ends).
    const tableDataType& zoneStereo = set.table[2];
    EXPECT_EQ (zoneStereo.length, 600u);
    EXPECT_EQ (zoneStereo.loopLength, 500u);
    EXPECT_LT (zoneStereo.loopGain, 1.0);
    EXPECT_GT (zoneStereo.loopGain, 0.99);
    EXPECT_EQ (zoneStereo.samplePeriod, 1.0 / 96000.0);
    for (size_t i = 0; i < 600; ++i) // 24 bits to 16: the value plus 0.496, dithered
        ASSERT_NEAR (zoneStereo.data[i], right[i], 1) << i;

    // --kind overrides the manifest.
    const ToolRun kind0 = runTool (folder.path, packTool, "--kind 0 " + folder.file ("set.txt") + " " + folder.file ("k0.rks"));
    ASSERT_EQ (kind0.status, 0) << kind0.err;
    ASSERT_EQ (decodeFile (folder.file ("k0.rks"), set, &header), SetDecodeStatus::ok);
    EXPECT_EQ (header.kind, 0);

    // The listing.
    const ToolRun info = runTool (folder.path, infoTool, output);
    ASSERT_EQ (info.status, 0) << info.err;
    EXPECT_NE (info.out.find ("zones: 3"), std::string::npos) << info.out;
    // Each zone is counted in whole blocks of 64 samples. The 5000-sample zone takes 79 blocks
    // (5056), the 2500-sample zone 40 blocks (2560), and the 600-sample zone 10 blocks (640),
    // which add up to 8256.
    EXPECT_NE (info.out.find ("total samples: 8256"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("kind: 2"), std::string::npos) << info.out;
    std::istringstream lines (info.out);
    std::string line;
    std::vector<std::vector<std::string>> rows;
    while (std::getline (lines, line))
    {
        std::istringstream words (line);
        std::vector<std::string> fields;
        std::string word;
        while (words >> word)
            fields.push_back (word);
        // Zone rows are picked out as lines of exactly 11 whitespace-separated fields; the heading
        // row, which starts with "zone", is left out.
        if (fields.size() == 11 && fields[0] != "zone")
            rows.push_back (fields);
    }
    ASSERT_EQ (rows.size(), 3u) << info.out;
    // Columns 9 and 10 are copied from the row itself, so they always match; only their order is
    // checked, just below.
    EXPECT_EQ (rows[1], (std::vector<std::string> { "1", "81", "127", "48000", "2500", "yes", "1500", "0.9950000047683716", "40", rows[1][9], rows[1][10] }));
    EXPECT_EQ (rows[0][4], "5056"); // unlooped: whole blocks play
    // 79 is the block count behind the 5056 samples.
    EXPECT_EQ (rows[0][8], "79");
    EXPECT_LE (std::stoi (rows[1][9]), std::stoi (rows[1][10]));
    EXPECT_EQ (rows[2][3], "96000");

    // Extract and read back.
    const ToolRun extract = runTool (folder.path, infoTool, output + " --extract " + folder.file ("zones"));
    ASSERT_EQ (extract.status, 0) << extract.err;
    AudioClip audio;
    ASSERT_EQ (readAudioFile (folder.file ("zones/zone_000_root45_vel064.wav"), audio), "");
    EXPECT_EQ (audio.sampleRate, 44100u);
    EXPECT_EQ (audio.channels, 1);
    EXPECT_FALSE (audio.hasLoop);
    const std::vector<int16_t> lowBack = ditherTo16Bit (takeChannel (audio, ChannelChoice::mix, 0, 100000));
    // The unlooped zone comes out at its padded 5056 samples: the first 5000 are the original, and
    // the rest are the padding.
    ASSERT_EQ (lowBack.size(), 5056u);
    EXPECT_EQ (std::vector<int16_t> (lowBack.begin(), lowBack.begin() + 5000), low);

    ASSERT_EQ (readAudioFile (folder.file ("zones/zone_001_root81_vel127.wav"), audio), "");
    EXPECT_TRUE (audio.hasLoop);
    EXPECT_EQ (audio.loopStart, 1000u);
    EXPECT_EQ (audio.loopEnd, 2500u);
    // A looped zone is extracted at its length of 2500, not at its padded 2560.
    EXPECT_EQ (ditherTo16Bit (takeChannel (audio, ChannelChoice::mix, 0, 100000)), std::vector<int16_t> (high.begin(), high.begin() + 2500));
    EXPECT_TRUE (exists (folder.file ("zones/zone_002_root93_vel030.wav")));

    // The extracted zones pack again into the same samples.
    writeManifest (folder.file ("again.txt"), "zones/zone_001_root81_vel127.wav 81 127 loop=wav decay=5000\n");
    ASSERT_EQ (runTool (folder.path, packTool, folder.file ("again.txt") + " " + folder.file ("again.rks")).status, 0);
    DecodedSet again;
    ASSERT_EQ (decodeFile (folder.file ("again.rks"), again), SetDecodeStatus::ok);
    DecodedSet original;
    ASSERT_EQ (decodeFile (output, original), SetDecodeStatus::ok);
    // 2560 samples are compared, so the padding after the loop must come out the same from the
    // re-packed file too.
    EXPECT_EQ (std::vector<int16_t> (again.table[0].data, again.table[0].data + 2560),
               std::vector<int16_t> (original.table[1].data, original.table[1].data + 2560));
}

TEST_F (SamplesTools, PackRefusesBadManifestsAndWritesNothing)
{
    writeWav (folder.file ("wav/mono.wav"), mono16 (std::vector<int16_t> (500, 3)));
    WavSpec stereo = mono16 (std::vector<int16_t> (500, 3));
    stereo.channels = 2;
    writeWav (folder.file ("wav/stereo.wav"), stereo);
    // 600000 frames hold a loop of 0:524288, so that case fails on the loop length cap and not on
    // the file's end.
    writeWav (folder.file ("wav/long.wav"), mono16 (std::vector<int16_t> (600000, -3)));

    struct Case
    {
        const char* what;
        std::string manifest;
        std::string mentions;
    };
    std::string tooMany;
    for (int i = 0; i < 256; ++i)
        tooMany += "wav/mono.wav 60 100\n";
    // Each case gives the text the single error line must contain; ":N:" after the manifest name
    // gives the manifest line at fault.
    const Case cases[] = {
        { "stereo without channel", "wav/mono.wav 60 100\nwav/stereo.wav 61 100\n", ":2: wav/stereo.wav: stereo" },
        { "missing WAV", "wav/none.wav 60 100\n", ":1: wav/none.wav" },
        { "no loop in the file", "wav/mono.wav 60 100 loop=file\n", "has no loop" },
        { "loop past the end", "wav/mono.wav 60 100 loop=10:501\n", "501" },
        { "loop backwards", "wav/mono.wav 60 100 loop=10:10\n", ":1:" },
        { "loop too long", "wav/long.wav 60 100 loop=0:524288\n", ":1: wav/long.wav: loop length 524288" },
        { "decay without loop", "wav/mono.wav 60 100 decay=5\n", "decay" },
        { "decay too large", "wav/mono.wav 60 100 loop=0:10 decay=1048576\n", "decay" },
        { "bad root", "wav/mono.wav 256 100\n", "root" },
        { "bad velocity", "wav/mono.wav 60 x\n", "velocity" },
        { "bad channel", "wav/stereo.wav 60 100 channel=both\n", "channel" },
        { "unknown field", "wav/mono.wav 60 100 speed=2\n", "speed=2" },
        { "too few fields", "wav/mono.wav 60\n", ":1:" },
        { "bad kind", "kind 300\nwav/mono.wav 60 100\n", ":1: kind" },
        { "unclosed quote", "\"wav/mono.wav 60 100\n", "quote" },
        { "no zones", "# nothing\n", "no zones" },
        { "256 zones", tooMany, ":256: more than 255 zones" },
    };
    const std::string output = folder.file ("out.rks");
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeManifest (folder.file ("bad.txt"), c.manifest);
        const ToolRun run = runTool (folder.path, packTool, folder.file ("bad.txt") + " " + output);
        EXPECT_EQ (run.status, 1);
        EXPECT_NE (run.err.find (c.mentions), std::string::npos) << run.err;
        EXPECT_NE (run.err.find ("bad.txt"), std::string::npos) << run.err;
        // Exactly one newline means one error line, ending at the first fault.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // output is never written by any case here, so its absence means each failed run left
        // nothing behind.
        EXPECT_FALSE (exists (output));
    }

    // A good pack, then a bad one to the same name: the old file stays whole.
    writeManifest (folder.file ("good.txt"), "wav/mono.wav 60 100\n");
    ASSERT_EQ (runTool (folder.path, packTool, folder.file ("good.txt") + " " + output).status, 0);
    const std::string before = readText (output);
    writeManifest (folder.file ("bad.txt"), "wav/mono.wav 60 100\nwav/stereo.wav 61 100\n");
    EXPECT_EQ (runTool (folder.path, packTool, folder.file ("bad.txt") + " " + output).status, 1);
    // Refusing a manifest leaves an existing output file byte for byte unchanged.
    EXPECT_EQ (readText (output), before);

    EXPECT_EQ (runTool (folder.path, packTool, "").status, 1);
    // Here --kind is followed by a path instead of a number, so only one more argument remains and
    // the run is refused.
    EXPECT_EQ (runTool (folder.path, packTool, "--kind " + folder.file ("good.txt") + " " + output).status, 1);
}

TEST_F (SamplesTools, InfoRefusesWhatTheDecoderRefuses)
{
    const std::vector<uint8_t> whole = encode ({ sineZone (60, 100, 1000) });
    // Dropping the last 10 bytes must make the decoder, and so tolvek-info, refuse the file.
    std::vector<uint8_t> cut (whole.begin(), whole.end() - 10);
    ASSERT_TRUE (writeBytes (folder.file ("cut.rks"), cut));
    const ToolRun truncated = runTool (folder.path, infoTool, folder.file ("cut.rks"));
    EXPECT_EQ (truncated.status, 1);
    EXPECT_NE (truncated.err.find ("cut.rks"), std::string::npos);

    // An encoded set with no zones is valid: listed with exit status 0 and "zones: 0".
    ASSERT_TRUE (writeBytes (folder.file ("empty.rks"), encode ({})));
    const ToolRun empty = runTool (folder.path, infoTool, folder.file ("empty.rks"));
    EXPECT_EQ (empty.status, 0);
    EXPECT_NE (empty.out.find ("zones: 0"), std::string::npos);

    EXPECT_EQ (runTool (folder.path, infoTool, folder.path).status, 1);
    EXPECT_EQ (runTool (folder.path, infoTool, folder.file ("none.rks")).status, 1);

    // A folder for --extract that cannot be made: the reason is the real one, and nothing is touched.
    ASSERT_TRUE (writeBytes (folder.file ("good.rks"), whole));
    ASSERT_TRUE (writeBytes (folder.file ("plain file"), { 'x' }));
    struct Case
    {
        std::string target;
        std::string reason;
    };
    // The last two reasons are the C library's error texts for an ENOTDIR and an ENOENT failure,
    // passed on unchanged.
    const Case cases[] = {
        { folder.file ("plain file"), "exists and is not a folder" },
        { folder.file ("plain file/zones"), "Not a directory" },
        { folder.file ("none/zones"), "No such file or directory" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.target);
        // The target is single-quoted because "plain file" holds a space.
        const ToolRun run = runTool (folder.path, infoTool, folder.file ("good.rks") + " --extract '" + c.target + "'");
        EXPECT_EQ (run.status, 1);
        EXPECT_NE (run.err.find (c.target + ": cannot create the folder: " + c.reason), std::string::npos) << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // After a failed --extract, the file that stood in for a folder still holds its one byte.
    EXPECT_EQ (readText (folder.file ("plain file")), "x");
}
