// tolvek-make-sets: synthesises Tolvek's default sample sets from the tine piano
// model in EpianoModel and writes them as set files.
//
//   tolvek-make-sets OUTPUT_DIR [--wav WAV_DIR]
//
// Writes "Tolvek Suitcase.rks" (kind 2, played with "tines.tin"), "tines.tin" and
// "Tolvek Stage.rks" (kind 0). --wav also writes every zone as a WAV file with
// its loop, for listening and plotting. The output depends on nothing but this
// program: the same bytes on every run.

#include "EpianoSets.h"
#include "samples/SetEncoder.h"
#include "samples/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// Names each file "<prefix>_rRRR_vVVV.wav", with root and velocity padded to three digits: prefix
// "stage", root 22 and velocity 100 give "stage_r022_v100.wav". The loop is taken as the zone's
// last loopLength samples, from size - loopLength up to size. The loop stops at the first file
// that fails, prints its problem and returns false.
bool writeWavs (const std::string& dir, const std::string& prefix, const std::vector<ZoneSource>& zones)
{
    for (const auto& z : zones)
    {
        char name[64];
        std::snprintf (name, sizeof (name), "%s_r%03d_v%03d.wav", prefix.c_str(), z.rootNote, z.velocity);
        const uint32_t size = (uint32_t) z.samples.size();
        const std::string problem = writeWavFile16 (dir + "/" + name, z.samples, z.sampleRate, z.looped,
                                                    z.looped ? size - z.loopLength : 0, size, z.rootNote);
        if (! problem.empty())
        {
            std::fprintf (stderr, "tolvek-make-sets: %s: %s\n", name, problem.c_str());
            return false;
        }
    }
    return true;
}

// The file's size in bytes, or -1 when stat fails; used only on the summary line.
long long fileSize (const std::string& path)
{
    struct stat st;
    return stat (path.c_str(), &st) == 0 ? (long long) st.st_size : -1;
}

} // namespace

int main (int argc, char** argv)
{
    std::string outputDir, wavDir;
    // "--wav" takes the argument after it. The first argument not starting with '-' is the output
    // folder. Anything else, such as a second folder, a "--wav" with nothing after it or any other
    // option, prints the usage and exits with status 2.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--wav") == 0 && i + 1 < argc)
            wavDir = argv[++i];
        else if (outputDir.empty() && argv[i][0] != '-')
            outputDir = argv[i];
        else
        {
            std::fprintf (stderr, "usage: tolvek-make-sets OUTPUT_DIR [--wav WAV_DIR]\n");
            return 2;
        }
    }
    if (outputDir.empty())
    {
        std::fprintf (stderr, "usage: tolvek-make-sets OUTPUT_DIR [--wav WAV_DIR]\n");
        return 2;
    }

    // One set to write: tines chooses makeTineSet over makeSustainSet, and kind goes to
    // writeSetFile. Each voicing is made once, when the table is built.
    struct Job
    {
        const char* fileName;
        const char* wavPrefix;
        int kind;
        bool tines;
        EpianoVoicing voicing;
    };
    const Job jobs[] = {
        { "Tolvek Suitcase.rks", "suitcase", 2, false, suitcaseVoicing() },
        { "tines.tin", "tines", 0, true, tineVoicing() },
        { "Tolvek Stage.rks", "stage", 0, false, stageVoicing() },
    };

    const auto started = std::chrono::steady_clock::now();
    // Sets are made and written in table order. A write failure exits with status 1 and keeps the
    // files already written.
    for (const Job& job : jobs)
    {
        SetStats stats;
        const std::vector<ZoneSource> zones = job.tines ? makeTineSet (job.voicing, stats)
                                                        : makeSustainSet (job.voicing, stats);
        const std::string path = outputDir + "/" + job.fileName;
        const std::string problem = writeSetFile (path, zones, job.kind);
        if (! problem.empty())
        {
            std::fprintf (stderr, "tolvek-make-sets: %s: %s\n", path.c_str(), problem.c_str());
            return 1;
        }
        if (! wavDir.empty() && ! writeWavs (wavDir, job.wavPrefix, zones))
            return 1;

        // The byte count is read back with stat after writing, so a file that cannot be read back
        // shows -1. Only sustained sets print the worst loop error from their stats.
        std::printf ("%-20s kind %d, %zu zones, %zu samples, %lld bytes", job.fileName, job.kind, zones.size(),
                     stats.samples, fileSize (path));
        if (! job.tines)
            std::printf (", loops within %.3f cents", stats.worstLoopCents);
        std::printf ("\n");
    }
    // One steady-clock span covers every job, synthesis and writing together.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::printf ("made in %.2f s\n", seconds);
    return 0;
}
