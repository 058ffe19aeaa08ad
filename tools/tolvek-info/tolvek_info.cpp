// tolvek-info: prints a sample set's header and zone table, and can write
// every zone back to a WAV file.
//
//   tolvek-info SET.rks [--extract DIR]
//
// Extracted zones are 16-bit mono, named zone_NNN_rootRR_velVVV.wav, with a
// 'smpl' loop for looped zones; only the samples that play are written.

#include "samples/SampleSet.h"
#include "samples/WavFile.h"

#include "ToolMain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
const char* const usage = "usage: tolvek-info SET.rks [--extract DIR]\n";

const char* const help =
    "Prints a Tolvek sample set's header and zone table (root, velocity, rate,\n"
    "length, loop, loop gain, blocks and bit widths); --extract DIR writes every\n"
    "zone as a 16-bit WAV file with its loop, which an SFZ file or a manifest can\n"
    "pack again.\n"
    "\n"
    "example:\n"
    "  tolvek-info ~/.local/share/tolvek/samples/\"Tolvek Stage.rks\"\n"
    "  tolvek-info \"FluidR3 EP.rks\" --extract ep-zones\n"
    "  ls ep-zones    # zone_000_root24_vel064.wav ...\n";

// Makes the folder unless it is there; empty on success, else the reason.
std::string makeFolder (const std::string& path)
{
    // stat comes first so an existing folder is reused as it is, while a file already standing at
    // that path is refused rather than written into; mkdir makes a single level, so a missing
    // parent fails with the system's reason.
    struct stat info;
    if (::stat (path.c_str(), &info) == 0)
        return S_ISDIR (info.st_mode) ? "" : "exists and is not a folder";
    if (::mkdir (path.c_str(), 0755) != 0)
        return std::strerror (errno);
    return {};
}

// setPath is the caller's string, so once an argument fills it, an exception thrown later in this
// body ends in a line that names the set.
int run (int argc, char** argv, std::string& setPath)
{
    std::string extractFolder;
    bool extract = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--extract")
        {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "tolvek-info: --extract needs a folder\n");
                return 1;
            }
            extract = true;
            // The word after --extract is always taken as the folder, even one starting with '-';
            // a second --extract replaces the first.
            extractFolder = argv[++i];
        }
        else if (arg == "-h" || arg == "--help")
        {
            std::printf ("%s\n%s", usage, help);
            return 0;
        }
        else if (arg.size() > 1 && arg[0] == '-')
        {
            std::fprintf (stderr, "tolvek-info: unknown option %s\n%s", arg.c_str(), usage);
            return 1;
        }
        else if (setPath.empty())
            setPath = arg;
        else
        {
            std::fputs (usage, stderr);
            return 1;
        }
    }
    if (setPath.empty())
    {
        std::fputs (usage, stderr);
        return 1;
    }

    SetFileReader reader;
    SetFileHeader header;
    if (! reader.open (setPath.c_str()))
    {
        std::fprintf (stderr, "tolvek-info: %s: cannot open (not a regular file?)\n", setPath.c_str());
        return 1;
    }
    if (! reader.readHeader (header))
    {
        std::fprintf (stderr, "tolvek-info: %s: shorter than a set header (16 bytes)\n", setPath.c_str());
        return 1;
    }

    std::printf ("set: %s\nzones: %d\ntotal samples: %u\nkind: %d\n", setPath.c_str(), header.zoneCount,
                 header.totalSamples, header.kind);

    DecodedSet set;
    // One ZoneStreamInfo per zone the header declares, filled by decode; both loops below index it
    // by zone number.
    std::vector<ZoneStreamInfo> details (size_t (header.zoneCount));
    const SetDecodeStatus status = reader.decode (header, set, details.data());
    // An empty set is tested before the general failure: it exits 0 without a table, and nothing
    // is extracted even with --extract.
    if (status == SetDecodeStatus::empty)
    {
        std::printf ("empty set: nothing to play\n");
        return 0;
    }
    if (status != SetDecodeStatus::ok)
    {
        std::fprintf (stderr, "tolvek-info: %s: malformed or truncated set, refused\n", setPath.c_str());
        return 1;
    }

    std::printf ("%5s %4s %4s %7s %9s %6s %9s %18s %7s %5s %5s\n", "zone", "root", "vel", "rate", "length",
                 "looped", "loop_len", "loop_gain", "blocks", "min_w", "max_w");
    for (int z = 0; z < set.zoneCount; ++z)
    {
        const tableDataType& zone = set.table[z];
        const ZoneStreamInfo& info = details[size_t (z)];
        // Unlooped zones print a loop length of 0 and a gain of 1.0 rather than whatever their
        // fields hold.
        std::printf ("%5d %4u %4u %7u %9u %6s %9u %18.16f %7u %5d %5d\n", z, unsigned (zone.rootNote),
                     unsigned (zone.velocity), info.sampleRate, zone.length, zone.looped ? "yes" : "no",
                     zone.looped ? zone.loopLength : 0u, zone.looped ? zone.loopGain : 1.0, info.blockCount,
                     info.minWidth, info.maxWidth);
    }

    if (! extract)
        return 0;
    // The folder is made only after the set has decoded, so a refused set leaves no folder behind.
    const std::string folderProblem = makeFolder (extractFolder);
    if (! folderProblem.empty())
    {
        std::fprintf (stderr, "tolvek-info: %s: cannot create the folder: %s\n", extractFolder.c_str(),
                      folderProblem.c_str());
        return 1;
    }
    for (int z = 0; z < set.zoneCount; ++z)
    {
        const tableDataType& zone = set.table[z];
        char name[64];
        // %03d only pads: zone 5, root 60, velocity 100 gives zone_005_root60_vel100.wav, and
        // larger numbers widen the name.
        std::snprintf (name, sizeof (name), "zone_%03d_root%02u_vel%03u.wav", z, unsigned (zone.rootNote),
                       unsigned (zone.velocity));
        const std::string path = extractFolder + "/" + name;
        // Only the zone's first `length` samples are copied, the ones that play.
        const std::vector<int16_t> samples (zone.data, zone.data + zone.length);
        // The loop is the zone's last loopLength samples: length 48000 with loopLength 1000 gives
        // start 47000 and end 48000; unlooped zones pass 0 and 0.
        const std::string problem = writeWavFile16 (path, samples, details[size_t (z)].sampleRate, zone.looped,
                                                    zone.looped ? zone.length - zone.loopLength : 0u,
                                                    zone.looped ? zone.length : 0u, zone.rootNote);
        // The first failed write stops the run with status 1; files already written stay in the
        // folder.
        if (! problem.empty())
        {
            std::fprintf (stderr, "tolvek-info: %s\n", problem.c_str());
            return 1;
        }
    }
    std::printf ("extracted %d zones to %s\n", int (set.zoneCount), extractFolder.c_str());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string setPath;
    // The lambda captures setPath by reference, so the path run fills in is the subject
    // endInOneLine prints if anything throws.
    return endInOneLine ("tolvek-info", setPath, [&] { return run (argc, argv, setPath); });
}
