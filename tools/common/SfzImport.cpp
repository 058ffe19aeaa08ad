/*
 * Turns the regions of a parsed SFZ instrument into import zones in two passes. The first pass
 * reads each region's opcodes through RegionReader, skips release-triggered and round-robin
 * regions while counting them, and builds a zone with keys, velocities and tuning. Beside each
 * zone it stores a Cut holding the positions that only the audio file can check; zones and cuts
 * grow together, so index z of one belongs to index z of the other. The second pass groups zones
 * by sample path, reads each file once, checks each Cut against the file's length, and hands the
 * chosen frames, loop and gain to setZoneAudio.
 */
#include "SfzImport.h"

#include "ImportAudio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
// Prefix "FILE:LINE: " locating the opcode a message is about.
std::string where (const SfzValue& value) { return value.file + ":" + std::to_string (value.line) + ": "; }

// Accepts only a base-10 whole number that fills the whole text and lies within lowest..highest.
// errno catches values too big for long long, and the end check refuses trailing text such as
// "12abc".
bool parseInteger (const std::string& text, long long lowest, long long highest, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll (text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= lowest && value <= highest;
}

// Like parseInteger but for decimals: the whole text must be read, and infinities and NaN are
// refused, including an overflow that strtod turns into infinity.
bool parseNumber (const std::string& text, double lowest, double highest, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return *end == '\0' && std::isfinite (value) && value >= lowest && value <= highest;
}

// Reads the named opcodes of one region, each checked, with SFZ's defaults.
struct RegionReader
{
    const SfzRegion& region;
    // Keeps only the first failure. Once it is set, later lookups return their fallbacks
    // unchecked, so callers read a batch of opcodes and then test problem once.
    std::string problem;

    long long integer (const char* name, long long fallback, long long lowest, long long highest)
    {
        const SfzValue* v = region.find (name);
        long long value = fallback;
        if (v != nullptr && problem.empty() && ! parseInteger (v->text, lowest, highest, value))
            problem = where (*v) + name + "=" + v->text + ": expected a whole number in " + std::to_string (lowest)
                + ".." + std::to_string (highest);
        return value;
    }
    double number (const char* name, double fallback, double lowest, double highest)
    {
        const SfzValue* v = region.find (name);
        double value = fallback;
        // The message prints the bounds cut to whole numbers, so lorand's 0.0..1.0 reads as 0..1.
        if (v != nullptr && problem.empty() && ! parseNumber (v->text, lowest, highest, value))
            problem = where (*v) + name + "=" + v->text + ": expected a number in " + std::to_string (int (lowest))
                + ".." + std::to_string (int (highest));
        return value;
    }
    int note (const char* name, int fallback)
    {
        const SfzValue* v = region.find (name);
        int value = fallback;
        if (v != nullptr && problem.empty() && ! parseNote (v->text, value))
            problem = where (*v) + name + "=" + v->text + ": expected a note, 0..127 or a name such as c4";
        return value;
    }
    // Unchecked; an opcode given with an empty value returns the empty text, not the fallback.
    std::string text (const char* name, const std::string& fallback)
    {
        const SfzValue* v = region.find (name);
        return v != nullptr ? v->text : fallback;
    }
};
} // namespace

std::string sfzToZones (const SfzInstrument& instrument, const std::string& sfzPath, std::vector<ImportZone>& zones,
                        ImportCounts& counts)
{
    // Both outputs are reset first, so nothing from an earlier call remains.
    zones.clear();
    counts = ImportCounts();
    const std::string folder = folderOf (sfzPath);

    // First every region's opcodes; then the recordings, each file read once and
    // let go before the next, so an import holds one file as read at a time.
    struct Cut
    {
        // Location prefix of the region, for messages raised once its file is read; in the fields
        // below, -1 means the opcode was not given.
        std::string at;
        long long offset, endSample, loopStart, loopEnd;
        std::string loopMode;
        double volume;
    };
    // Parallel to zones: a region skipped before its zone is pushed adds no cut either.
    std::vector<Cut> cuts;
    for (const SfzRegion& region : instrument.regions)
    {
        const std::string at = region.file + ":" + std::to_string (region.line) + ": ";
        RegionReader read { region, {} };

        const std::string trigger = read.text ("trigger", "attack");
        if (trigger == "release" || trigger == "release_key")
        {
            ++counts.releaseRegions;
            continue;
        }
        // Reached only with an explicit trigger opcode, since the default "attack" passes, so
        // region.find cannot return null here.
        if (trigger != "attack" && trigger != "first" && trigger != "legato")
            return where (*region.find ("trigger")) + "trigger=" + trigger + ": expected attack, release, first, legato or release_key";
        const long long sequence = read.integer ("seq_position", 1, 1, 1000000);
        const double loRandom = read.number ("lorand", 0.0, 0.0, 1.0);
        // Checked before the values are used, because a failed read leaves the fallback in place.
        if (! read.problem.empty())
            return read.problem;
        // Only the first step of a sequence and the first random slice are kept; seq_position=2 or
        // lorand=0.5 marks a repeat.
        if (sequence > 1 || loRandom > 0.0)
        {
            ++counts.roundRobinRegions;
            continue;
        }

        const SfzValue* sample = region.find ("sample");
        if (sample == nullptr || sample->text.empty())
            return at + "region without a sample";
        if (sample->text[0] == '*')
            return where (*sample) + "sample=" + sample->text + ": built-in generators are not recordings";
        // default_path is prefixed as plain text and backslashes become slashes. A name not
        // starting with '/' is taken from the SFZ file's folder. name is never empty here because
        // the sample's text is not.
        std::string name = instrument.defaultPath + sample->text;
        std::replace (name.begin(), name.end(), '\\', '/');
        const std::string path = name[0] == '/' ? name : folder + "/" + name;

        ImportZone zone;
        zone.source = path;
        // key sets the default of lokey, hikey and pitch_keycenter, and each may still be given on
        // its own: key=60 with lokey=58 gives keys 58..60 centred on 60.
        const int key = read.note ("key", -1);
        zone.loKey = read.note ("lokey", key >= 0 ? key : 0);
        zone.hiKey = read.note ("hikey", key >= 0 ? key : 127);
        const int keyCenter = read.note ("pitch_keycenter", key >= 0 ? key : 60);
        // lovel=0 is raised to 1; a region with hivel=0 then has loVel above hiVel and is dropped
        // below.
        zone.loVel = int (std::max (1LL, read.integer ("lovel", 1, 0, 127)));
        zone.hiVel = int (read.integer ("hivel", 127, 0, 127));
        const long long transpose = read.integer ("transpose", 0, -127, 127);
        const double tune = read.number ("tune", 0.0, -9600.0, 9600.0);
        // Offset 0, with the end and loop points unset until the opcodes below fill them.
        Cut cut { at, 0, -1, -1, -1, {}, 0.0 };
        cut.volume = read.number ("volume", 0.0, -144.0, 48.0);
        cut.offset = read.integer ("offset", 0, 0, 0xffffffffLL);
        cut.endSample = read.integer ("end", -1, -1, 0xffffffffLL);
        cut.loopStart = read.integer ("loop_start", -1, 0, 0xffffffffLL);
        cut.loopEnd = read.integer ("loop_end", -1, 0, 0xffffffffLL);
        cut.loopMode = read.text ("loop_mode", "");
        if (! read.problem.empty())
            return read.problem;
        const std::string& loopMode = cut.loopMode;
        if (loopMode != "" && loopMode != "no_loop" && loopMode != "one_shot" && loopMode != "loop_continuous"
            && loopMode != "loop_sustain")
            return where (*region.find ("loop_mode")) + "loop_mode=" + loopMode
                + ": expected no_loop, one_shot, loop_continuous or loop_sustain";
        // Such regions are dropped without being counted.
        if (zone.loKey > zone.hiKey || zone.loVel > zone.hiVel)
            continue; // a region no key or velocity reaches
        zone.unshiftedKey = keyCenter;
        // Total detune in cents: transpose=-2 with tune=30 gives -170.
        zone.cents = tune + 100.0 * double (transpose);
        zones.push_back (std::move (zone));
        cuts.push_back (std::move (cut));
    }

    // Files in the order regions first name them, each with its regions in order.
    std::vector<std::vector<size_t>> regionsOfFile;
    // Maps each path to its slot in regionsOfFile; the slots keep first-appearance order, which
    // the map's own order would not.
    std::map<std::string, size_t> fileIndex;
    for (size_t z = 0; z < zones.size(); ++z)
    {
        // emplace keeps an existing entry, so entry.second is true only for a path seen for the
        // first time.
        const auto entry = fileIndex.emplace (zones[z].source, regionsOfFile.size());
        if (entry.second)
            regionsOfFile.emplace_back();
        regionsOfFile[entry.first->second].push_back (z);
    }
    for (const std::vector<size_t>& regions : regionsOfFile)
    {
        const std::string path = zones[regions.front()].source;
        // Local to this pass of the loop, so each file's audio is released before the next file is
        // read.
        AudioClip clip;
        const std::string problem = readAudioFile (path, clip);
        if (! problem.empty())
            return path + ": " + problem;
        for (size_t z : regions)
        {
            ImportZone& zone = zones[z];
            const Cut& cut = cuts[z];
            const uint32_t frames = uint32_t (clip.frameCount());
            zone.sampleRate = clip.sampleRate;

            // Sample positions as the file counts them; end and loop_end name the last sample.
            const long long last = cut.endSample >= 0 ? std::min<long long> (cut.endSample, frames - 1) : frames - 1;
            if (cut.offset > last)
                return cut.at + path + ": offset " + std::to_string (cut.offset) + " lies past the sample's end at "
                    + std::to_string (last);
            // no_loop and one_shot never loop; without loop_mode, the file's own loop decides.
            zone.looped = cut.loopMode == "loop_continuous" || cut.loopMode == "loop_sustain"
                || (cut.loopMode.empty() && clip.hasLoop);
            // Loop start comes from loop_start, else from the file's loop, else from the cut's
            // offset.
            long long loopStart = cut.loopStart >= 0 ? cut.loopStart : clip.hasLoop ? clip.loopStart
                                                                                    : cut.offset;
            // loop_end is inclusive and becomes one past it, so loop_end=899 gives 900. The file's
            // loopEnd is used as already exclusive. With neither, the loop runs to the last played
            // frame.
            long long loopEnd = cut.loopEnd >= 0 ? cut.loopEnd + 1 : clip.hasLoop ? clip.loopEnd
                                                                                  : last + 1;
            // Only looped zones are checked, and their loop must lie within offset..last.
            if (zone.looped && (loopStart < cut.offset || loopEnd > last + 1 || loopEnd <= loopStart))
                return cut.at + path + ": loop " + std::to_string (loopStart) + ".." + std::to_string (loopEnd - 1)
                    + " lies outside the played samples " + std::to_string (cut.offset) + ".." + std::to_string (last);
            const long long playEnd = zone.looped ? loopEnd : last + 1; // a looped zone ends with its loop
            // Channels are mixed to one, and volume in dB becomes a gain factor, so -6 dB gives
            // about 0.501. Frames run from offset to playEnd; for example, offset 100 and loop end
            // 900 give 800 frames.
            setZoneAudio (zone, clip, ChannelChoice::mix, size_t (cut.offset), size_t (playEnd - cut.offset), std::pow (10.0, cut.volume / 20.0));
            // Stored relative to the cut: a loop start of 400 with offset 100 gives 300.
            zone.loopStart = uint32_t (loopStart - cut.offset);
        }
    }
    return {};
}
