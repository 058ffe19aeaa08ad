/*
 * Turns a list of imported instrument regions into a set, in which each zone is one recording with
 * a root note and one stored velocity. For a key and velocity, the set plays the zone with the
 * nearest root, then the nearest velocity. buildSet tunes every region, merges regions that play
 * identical audio the same way, and sorts by root and velocity. It leaves out layers that earlier
 * ranges fully cover and, above maxSetZones, whole roots, then has chooseVelocities pick stored
 * velocities so that nearest-velocity choice follows the instrument's ranges. Finally it removes
 * zones no key reaches, compares what the set plays with what the instrument names, and writes
 * notes and a summary; an error is returned as a message.
 */
#include "ImportSet.h"

#include "ImportAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace
{
// Also sizes the velocity tables in chooseVelocities, whose prefix sums have one more entry.
constexpr int velocities = 128; // stored velocities 0..127 keep the nearest root first

// The zone a set plays for (key, velocity), as the voice engine chooses it.
int nearestZone (const std::vector<ZoneSource>& zones, int key, int velocity)
{
    // A semitone weighs 128, more than any velocity gap, so the nearest root always wins and
    // velocity only breaks ties. For example, for key 62 at velocity 100, root 60 at velocity 100
    // (256) beats root 64 at velocity 50 (306). Equal distances keep the earlier zone.
    int best = 0, bestDistance = 129 * 128;
    for (size_t z = 0; z < zones.size(); ++z)
    {
        const int distance = std::abs (key - zones[z].rootNote) * 128 + std::abs (velocity - zones[z].velocity);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = int (z);
        }
    }
    return best;
}

struct RegionRange
{
    int loKey, hiKey, loVel, hiVel;
};

// The region an instrument plays for (key, velocity): the first that holds it.
int namedRegion (const std::vector<RegionRange>& regions, int key, int velocity)
{
    for (size_t z = 0; z < regions.size(); ++z)
        if (key >= regions[z].loKey && key <= regions[z].hiKey && velocity >= regions[z].loVel && velocity <= regions[z].hiVel)
            return int (z);
    return -1;
}
} // namespace

// Collapses runs of consecutive values. For example, {1, 2, 3, 7, 9, 10} gives "1-3, 7, 9-10".
// Runs follow the given order, so unsorted input prints more pieces.
std::string describeRanges (const std::vector<int>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size();)
    {
        size_t j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
            ++j;
        if (! text.empty())
            text += ", ";
        text += std::to_string (values[i]);
        if (j > i)
            text += "-" + std::to_string (values[j]);
        i = j + 1;
    }
    return text;
}

namespace
{
// A key of audio values: equal values give equal keys (both zeros alike); a
// value that equals nothing (not a number) gives 0, which matches no zone.
class AudioKey
{
public:
    // The count is mixed into the starting value, so audio of different lengths starts from
    // different keys.
    explicit AudioKey (size_t count) : key (0xcbf29ce484222325ull ^ count) {}

    void add (double x)
    {
        // True only for NaN. Once one is seen, the key matches nothing.
        if (x != x)
            comparable = false;
        uint64_t bits;
        // −0.0 is folded into 0.0, so both zeros give the same bits.
        const double value = x == 0.0 ? 0.0 : x;
        std::memcpy (&bits, &value, sizeof (bits));
        // Each value is mixed in turn, so equal keys need the same values in the same order.
        key = (key ^ bits) * 0x100000001b3ull;
        key ^= key >> 29;
    }

    uint64_t value() const
    {
        if (! comparable)
            return 0;
        // 0 is reserved for incomparable audio, so a real key of 0 is moved to 1.
        return key == 0 ? 1 : key;
    }

private:
    uint64_t key;
    bool comparable = true;
};
} // namespace

void setZoneAudio (ImportZone& zone, const std::vector<double>& audio)
{
    // A new Dither per zone means the same audio always gives the same samples, which the sample
    // comparison in buildSet relies on.
    Dither dither;
    AudioKey key (audio.size());
    zone.samples.resize (audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
    {
        zone.samples[i] = dither.next (audio[i]);
        // The key is built from the values before dithering.
        key.add (audio[i]);
    }
    zone.audioKey = key.value();
}

void setZoneAudio (ImportZone& zone, const AudioClip& clip, ChannelChoice channel, size_t first, size_t count, double gain)
{
    Dither dither;
    AudioKey key (framesFrom (clip, first, count));
    zone.samples.resize (framesFrom (clip, first, count));
    // Fills the samples and the key in a single pass over the clip.
    forChannel (clip, channel, first, zone.samples.size(), gain, [&] (size_t i, double value)
                {
                    zone.samples[i] = dither.next (value);
                    key.add (value); });
    zone.audioKey = key.value();
}

std::string tuneZone (const ImportZone& zone, int& root, uint32_t& rate)
{
    // Cents split into whole semitones, which move the root, and a rest within ±50 cents, which
    // scales the rate. For example, key 60 with +130 cents gives root 59, a rest of +30, and 44100
    // × 2^(30/1200) ≈ 44871 Hz.
    const double semitones = std::round (zone.cents / 100.0);
    const double rest = zone.cents - 100.0 * semitones;
    const double rootValue = double (zone.unshiftedKey) - semitones;
    // The negated test also refuses a NaN root from bad cents.
    if (! (rootValue >= 0.0 && rootValue <= 127.0))
        return "tuned root note " + std::to_string (int (rootValue)) + " lies outside 0..127";
    root = int (rootValue);
    const double tuned = std::round (double (zone.sampleRate) * std::pow (2.0, rest / 1200.0));
    if (! (tuned >= 1.0 && tuned <= double (maxZoneRate)))
        return "tuned sample rate " + std::to_string (long (tuned)) + " Hz lies outside 1.."
            + std::to_string (maxZoneRate);
    rate = uint32_t (tuned);
    return {};
}

std::vector<int> chooseVelocities (const std::vector<std::pair<int, int>>& ranges, std::vector<int>* wrong)
{
    const int n = int (ranges.size());
    if (n == 0)
        return {};
    // target[v]: the range a velocity should play (the first one holding it), -1 for none.
    std::vector<int> target (velocities, -1);
    // Filled from the last range back, so the first range holding a velocity overwrites later
    // ones.
    for (int i = n - 1; i >= 0; --i)
        for (int v = std::max (1, ranges[size_t (i)].first); v <= std::min (127, ranges[size_t (i)].second); ++v)
            target[size_t (v)] = i;
    // hits[i][v]: velocities below v that range i should play.
    std::vector<std::vector<int>> hits (size_t (n), std::vector<int> (velocities + 1, 0));
    for (int i = 0; i < n; ++i)
        for (int v = 0; v < velocities; ++v)
            hits[size_t (i)][size_t (v + 1)] = hits[size_t (i)][size_t (v)] + (target[size_t (v)] == i ? 1 : 0);
    // wanted[v] counts the velocities below v that some range should play.
    std::vector<int> wanted (velocities + 1, 0);
    for (int v = 0; v < velocities; ++v)
        wanted[size_t (v + 1)] = wanted[size_t (v)] + (target[size_t (v)] >= 0 ? 1 : 0);
    auto misses = [&] (int range, int from, int to) // velocities [from, to) given to `range`
    {
        if (to <= from)
            return 0;
        // Counts the velocities in [from, to) that should sound but would not play `range`, as the
        // difference of two prefix-sum spans.
        return (wanted[size_t (to)] - wanted[size_t (from)]) - (hits[size_t (range)][size_t (to)] - hits[size_t (range)][size_t (from)]);
    };
    // Misses count first; among equal choices, stored values near their range's middle.
    auto penalty = [&] (int range, int stored)
    { return (long long) std::abs (2 * stored - ranges[size_t (range)].first - ranges[size_t (range)].second); };
    // Large enough that misses dominate the middle penalties.
    constexpr long long missWeight = 1000000;
    // Marks unreachable states, with headroom so that adding costs cannot overflow.
    constexpr long long none = std::numeric_limits<long long>::max() / 4;

    // cost[i][s]: velocities below s handled, with range i stored at s.
    std::vector<std::vector<long long>> cost (size_t (n), std::vector<long long> (velocities, none));
    std::vector<std::vector<int>> from (size_t (n), std::vector<int> (velocities, -1));
    // The first range, stored at s, takes every velocity below s.
    for (int s = 0; s < velocities; ++s)
        cost[0][size_t (s)] = misses (0, 0, s) * missWeight + penalty (0, s);
    // Stored values strictly rise with the range index, so range i needs at least i values below
    // it, and t starts at i.
    for (int i = 1; i < n; ++i)
        for (int t = i; t < velocities; ++t)
            for (int s = i - 1; s < t; ++s)
            {
                if (cost[size_t (i - 1)][size_t (s)] >= none)
                    continue;
                // Between s and t a velocity v goes to the lower range when 2v <= s + t.
                const int split = (s + t) / 2 + 1;
                const long long c = cost[size_t (i - 1)][size_t (s)]
                    + (misses (i - 1, s, split) + misses (i, split, t)) * missWeight + penalty (i, t);
                if (c < cost[size_t (i)][size_t (t)])
                {
                    cost[size_t (i)][size_t (t)] = c;
                    from[size_t (i)][size_t (t)] = s;
                }
            }
    int bestLast = -1;
    long long bestCost = none;
    for (int s = 0; s < velocities; ++s)
    {
        if (cost[size_t (n - 1)][size_t (s)] >= none)
            continue;
        // The last range also takes every velocity from its stored value up to 127.
        const long long c = cost[size_t (n - 1)][size_t (s)] + misses (n - 1, s, velocities) * missWeight;
        if (c < bestCost)
        {
            bestCost = c;
            bestLast = s;
        }
    }
    std::vector<int> stored (size_t (n), 0);
    // No chain fits when there are more ranges than stored values.
    if (bestLast < 0)
    {
        // More ranges than stored values: the extra ones are never played.
        for (int i = 0; i < n; ++i)
            stored[size_t (i)] = std::min (i, 127);
    }
    else
    {
        stored[size_t (n - 1)] = bestLast;
        // Walks back through `from` to recover each earlier range's stored value.
        for (int i = n - 1; i > 0; --i)
            stored[size_t (i - 1)] = from[size_t (i)][size_t (stored[size_t (i)])];
    }
    // Applies the nearest-stored rule (ties to the lower index) to every velocity 1..127 that some
    // range holds, and lists those landing on a range other than the first that holds them.
    if (wrong != nullptr)
        for (int v = 1; v < velocities; ++v)
        {
            if (target[size_t (v)] < 0)
                continue;
            int chosen = 0;
            for (int i = 1; i < n; ++i)
                if (std::abs (v - stored[size_t (i)]) < std::abs (v - stored[size_t (chosen)]))
                    chosen = i;
            if (chosen != target[size_t (v)])
                wrong->push_back (v);
        }
    return stored;
}

std::string buildSet (std::vector<ImportZone> zones, const ImportCounts& counts, ImportResult& result)
{
    result = ImportResult();
    if (zones.empty())
        return "no regions to import";
    // Indexed by instrument region, before any merging or reordering.
    std::vector<RegionRange> named; // what the instrument plays, for the reports
    for (const ImportZone& zone : zones)
        named.push_back ({ zone.loKey, zone.hiKey, zone.loVel, zone.hiVel });

    // Tune every zone first: the root is what the rest is arranged by.
    std::vector<int> roots (zones.size());
    std::vector<uint32_t> rates (zones.size());
    for (size_t z = 0; z < zones.size(); ++z)
    {
        // One region out of range stops the whole import.
        const std::string problem = tuneZone (zones[z], roots[z], rates[z]);
        if (! problem.empty())
            return zones[z].source + ": " + problem;
    }

    // Regions that play the same recording the same way over other keys are one zone.
    std::vector<size_t> sameAs (zones.size());
    // Each region points at the earliest unmerged region with equal tuning, velocity range, loop,
    // decay and audio; the key ranges may differ. The audio key screens pairs before the costly
    // sample comparison. Key 0 never merges.
    for (size_t z = 0; z < zones.size(); ++z)
    {
        sameAs[z] = z;
        for (size_t y = 0; y < z && sameAs[z] == z; ++y)
            if (sameAs[y] == y && roots[y] == roots[z] && rates[y] == rates[z] && zones[y].loVel == zones[z].loVel
                && zones[y].hiVel == zones[z].hiVel && zones[y].looped == zones[z].looped
                && zones[y].loopStart == zones[z].loopStart && zones[y].hasDecay == zones[z].hasDecay
                && zones[y].decay == zones[z].decay && zones[y].audioKey != 0
                && zones[y].audioKey == zones[z].audioKey && zones[y].samples == zones[z].samples)
                sameAs[z] = y;
    }

    // Order: by root, then by velocity range.
    std::vector<size_t> order;
    for (size_t z = 0; z < zones.size(); ++z)
        if (sameAs[z] == z)
            order.push_back (z);
    // Stable, so regions with equal root and velocity range keep their input order.
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b)
                      {
                          if (roots[a] != roots[b])
                              return roots[a] < roots[b];
                          if (zones[a].loVel != zones[b].loVel)
                              return zones[a].loVel < zones[b].loVel;
                          return zones[a].hiVel < zones[b].hiVel; });

    // A range whose every velocity an earlier one of its root holds is a layer that
    // sounds together with another; a set plays one zone a note, so it is left out.
    std::map<int, std::vector<int>> unreached; // root -> velocities of the layers left out
    std::vector<size_t> layered;
    std::vector<bool> held (velocities, false);
    // `held` marks velocities already covered at the current root, and it is cleared when the root
    // changes.
    for (size_t k = 0; k < order.size(); ++k)
    {
        const ImportZone& zone = zones[order[k]];
        if (k == 0 || roots[order[k]] != roots[order[k - 1]])
            held.assign (velocities, false);
        bool own = false;
        // A zone stays if it adds at least one velocity. For example, at one root 1..127 then
        // 64..127, the second adds nothing and is recorded as left out under its low velocity.
        for (int v = std::max (1, zone.loVel); v <= std::min (127, zone.hiVel); ++v)
        {
            own = own || ! held[size_t (v)];
            held[size_t (v)] = true;
        }
        if (own)
            layered.push_back (order[k]);
        else
            unreached[roots[order[k]]].push_back (zone.loVel);
    }

    // Too many zones: drop whole roots, each time the one whose neighbours lie closest.
    std::map<int, int> zonesPerRoot;
    for (size_t z : layered)
        ++zonesPerRoot[roots[z]];
    std::vector<int> dropped;
    int total = int (layered.size());
    // Each round removes every zone of one root.
    while (total > maxSetZones)
    {
        std::vector<int> keys;
        for (const auto& entry : zonesPerRoot)
            keys.push_back (entry.first);
        // The lowest and highest roots are never dropped, so fewer than three roots cannot be
        // reduced.
        if (keys.size() < 3)
            return std::to_string (total) + " zones on " + std::to_string (keys.size())
                + " roots: a set holds at most " + std::to_string (maxSetZones);
        // Picks the inner root whose two neighbours lie closest together, the first on ties. For
        // example, with roots 36, 40, 43 and 60, the gap across 40 is 7 and across 43 is 20, so 40
        // goes.
        size_t densest = 1;
        for (size_t i = 2; i + 1 < keys.size(); ++i)
            if (keys[i + 1] - keys[i - 1] < keys[densest + 1] - keys[densest - 1])
                densest = i;
        dropped.push_back (keys[densest]);
        total -= zonesPerRoot[keys[densest]];
        zonesPerRoot.erase (keys[densest]);
    }
    // Keeps only zones whose root survived.
    layered.erase (std::remove_if (layered.begin(), layered.end(), [&] (size_t z)
                                   { return zonesPerRoot.count (roots[z]) == 0; }),
                   layered.end());
    // Zones the set will not hold give their samples back before it is built.
    std::vector<bool> inSet (zones.size(), false);
    for (size_t z : layered)
        inSet[z] = true;
    // Samples of merged, left-out and dropped regions are freed here; kept zones move theirs into
    // the set below.
    for (size_t z = 0; z < zones.size(); ++z)
        if (! inSet[z])
            std::vector<int16_t>().swap (zones[z].samples);

    // One stored velocity per zone, root by root.
    std::vector<int> zoneOf (zones.size(), -1); // instrument region -> set zone
    int mostLayers = 0, fewestLayers = 1000;
    // `layered` is still in root order, so each root's zones form one run [first, last).
    for (size_t first = 0; first < layered.size();)
    {
        size_t last = first;
        while (last < layered.size() && roots[layered[last]] == roots[layered[first]])
            ++last;
        std::vector<std::pair<int, int>> ranges;
        for (size_t k = first; k < last; ++k)
            ranges.emplace_back (zones[layered[k]].loVel, zones[layered[k]].hiVel);
        // Ranges arrive sorted by low, then high velocity, and the stored values rise along the
        // run.
        const std::vector<int> stored = chooseVelocities (ranges);
        for (size_t k = first; k < last; ++k)
        {
            ImportZone& zone = zones[layered[k]];
            ZoneSource out;
            // Moved out, so the region's own samples are empty afterwards.
            out.samples = std::move (zone.samples);
            out.rootNote = roots[layered[k]];
            out.velocity = stored[k - first];
            out.sampleRate = rates[layered[k]];
            if (zone.looped)
            {
                out.looped = true;
                // The loop runs from loopStart to the last sample.
                out.loopLength = uint32_t (out.samples.size()) - zone.loopStart;
                // A decay given with the region wins; otherwise it is measured from the audio
                // before the loop.
                out.loopDecay = zone.hasDecay ? zone.decay : measureLoopDecay (out.samples, out.loopLength, out.sampleRate);
            }
            // Each zone is checked before it joins the set, and the first problem ends the import.
            const std::string problem = checkZoneSource (out);
            if (! problem.empty())
                return zone.source + ": " + problem;
            // This index is from before unreachable zones are removed; newIndex translates it
            // below.
            zoneOf[layered[k]] = int (result.zones.size());
            result.zones.push_back (std::move (out));
        }
        first = last;
    }

    // A zone no key and velocity reaches (a layer that sounds together with another
    // in the instrument) only takes memory: leave it out; no other choice changes.
    std::vector<bool> reached (result.zones.size(), false);
    // Probes every key and every velocity 1..127 and marks the zone that would play it.
    for (int key = 0; key < 128; ++key)
        for (int velocity = 1; velocity < 128; ++velocity)
            reached[size_t (nearestZone (result.zones, key, velocity))] = true;
    std::vector<int> newIndex (result.zones.size(), -1);
    std::vector<ZoneSource> kept;
    for (size_t z = 0; z < result.zones.size(); ++z)
    {
        if (! reached[z])
        {
            // Recorded under its root with its stored velocity, counted with the layers left out
            // earlier.
            unreached[result.zones[z].rootNote].push_back (result.zones[z].velocity);
            continue;
        }
        newIndex[z] = int (kept.size());
        kept.push_back (std::move (result.zones[z]));
    }
    result.zones = std::move (kept);
    // Into a new table: a region that shares an earlier one's recording reads that
    // region's index from before the zones left out moved it.
    std::vector<int> keptZoneOf (zones.size(), -1);
    for (size_t z = 0; z < zones.size(); ++z)
        if (zoneOf[sameAs[z]] >= 0)
            keptZoneOf[z] = newIndex[size_t (zoneOf[sameAs[z]])];
    zoneOf = std::move (keptZoneOf);
    std::map<int, int> layers;
    for (const ZoneSource& zone : result.zones)
        ++layers[zone.rootNote];
    for (const auto& entry : layers)
    {
        mostLayers = std::max (mostLayers, entry.second);
        fewestLayers = std::min (fewestLayers, entry.second);
    }

    // Where the set plays another region than the instrument names.
    std::vector<int> otherKeys;
    std::map<int, std::vector<int>> otherVelocities; // root -> velocities
    int farthest = 0;
    // For each key and velocity the instrument covers, compares the zone the set plays with the
    // zone made from the named region.
    for (int key = 0; key < 128; ++key)
    {
        bool keyDiffers = false, covered = false;
        for (int velocity = 1; velocity < 128; ++velocity)
        {
            const int region = namedRegion (named, key, velocity);
            if (region < 0)
                continue;
            covered = true;
            const int zone = nearestZone (result.zones, key, velocity);
            // A region left out has zoneOf −1, so all its velocities count as played by another
            // zone.
            if (zoneOf[size_t (region)] == zone)
                continue;
            // A different root marks the key. The same root with another layer records the
            // velocity under that root.
            if (roots[size_t (region)] != result.zones[size_t (zone)].rootNote)
                keyDiffers = true;
            else
                otherVelocities[result.zones[size_t (zone)].rootNote].push_back (velocity);
        }
        if (keyDiffers)
            otherKeys.push_back (key);
        // The distance from a covered key to the root that plays it at velocity 64.
        if (covered)
            farthest = std::max (farthest, std::abs (key - result.zones[size_t (nearestZone (result.zones, key, 64))].rootNote));
    }
    if (! otherKeys.empty())
        result.notes.push_back ("keys played by a zone of another root than the instrument names (the nearest root plays): "
                                + describeRanges (otherKeys));
    for (auto& entry : otherVelocities)
    {
        std::vector<int>& list = entry.second;
        // The same velocity can be added once per key, so duplicates are removed before printing.
        std::sort (list.begin(), list.end());
        list.erase (std::unique (list.begin(), list.end()), list.end());
        result.notes.push_back ("root " + std::to_string (entry.first)
                                + ": velocities that play another layer than the instrument names (ranges overlap or are too narrow): "
                                + describeRanges (list));
    }
    if (! unreached.empty())
    {
        std::string list;
        int count = 0;
        for (const auto& entry : unreached)
        {
            list += (list.empty() ? "" : ", ") + std::to_string (entry.first);
            // Counts left-out zones, while `list` names each root only once.
            count += int (entry.second.size());
        }
        result.notes.push_back (std::to_string (count) + " zone" + (count == 1 ? "" : "s")
                                + " that no velocity would play (layers sounding together) left out, at the roots " + list);
    }
    if (! dropped.empty())
    {
        std::sort (dropped.begin(), dropped.end());
        result.notes.push_back ("more than " + std::to_string (maxSetZones) + " zones: dropped the roots "
                                + describeRanges (dropped));
    }

    // Sample memory in 64-sample blocks, rounded up per zone, at two bytes a sample. For example,
    // 100 samples take 2 blocks, which is 256 bytes.
    unsigned long long blocks = 0;
    for (const ZoneSource& zone : result.zones)
        blocks += (zone.samples.size() + 63) / 64;
    int unreachedCount = 0;
    for (const auto& entry : unreached)
        unreachedCount += int (entry.second.size());
    const std::string layersText = fewestLayers == mostLayers ? std::to_string (mostLayers)
                                                              : std::to_string (fewestLayers) + "-" + std::to_string (mostLayers);
    char summary[400];
    // snprintf cuts the text to fit the 400-byte buffer.
    std::snprintf (summary, sizeof (summary),
                   "%zu zones, %zu roots, %s layer%s per root, keys up to %d semitone%s from their root, left out: "
                   "%d release and %d round-robin region%s, %d layer%s sounding together, %zu dropped root%s; "
                   "%.1f MB decoded",
                   result.zones.size(), layers.size(), layersText.c_str(), mostLayers == 1 ? "" : "s", farthest,
                   farthest == 1 ? "" : "s", counts.releaseRegions, counts.roundRobinRegions,
                   counts.roundRobinRegions == 1 ? "" : "s", unreachedCount, unreachedCount == 1 ? "" : "s",
                   dropped.size(), dropped.size() == 1 ? "" : "s", double (blocks) * 64.0 * 2.0 / 1e6);
    result.summary = summary;
    return {};
}
