/*
 * Turns a MIDI file's timed events into a plan of sample positions and a total length, then cuts
 * that plan into blocks for the render loop. planRender must run first. BlockCutter keeps a
 * reference to the plan's events and, when splitting, reorders them in its constructor, so the
 * plan must outlive the cutter and event indices are valid only from then on. Each next call hands
 * out the block after the previous one, advancing the start sample and the first unused event
 * together.
 */
#include "RenderPlan.h"

#include <algorithm>
#include <cmath>

bool planRender (const std::vector<MidiFileEvent>& fileEvents, const juce::String& shownName, double sampleRate,
                 double tailSeconds, RenderPlan& plan, juce::String& error)
{
    plan = {};
    // The tail is rounded once to whole samples: 3 s at 48000 Hz gives 144000. The last event may
    // sit no later than 2^53 minus the tail, so its sample plus the tail stays within
    // maxRenderSamples.
    const int64_t tailSamples = (int64_t) std::llround (tailSeconds * sampleRate);
    const double lastPlaceable = (double) (maxRenderSamples - tailSamples);
    for (const MidiFileEvent& e : fileEvents)
    {
        const double position = e.seconds * sampleRate;
        // A NaN position makes every comparison false, so the isfinite test is what refuses it. A
        // negative time is tested on the seconds themselves.
        if (! std::isfinite (position) || e.seconds < 0 || position > lastPlaceable)
        {
            error = "cannot place an event of MIDI file " + shownName + " at "
                + (std::isfinite (e.seconds) ? juce::String (e.seconds, 3) + " s" : juce::String ("a time that is no number"))
                + (e.seconds < 0 ? ": before the start" : ": past the longest render, 2^53 samples");
            return false;
        }
        // Rounded to the nearest sample: 1.5 s at 48000 Hz lands on sample 72000. Rounding keeps
        // the time order of the sorted input.
        plan.events.push_back ({ (int64_t) std::llround (position), e.message });
    }
    // The events arrive in time order, so back() is the latest one. With no events, the render is
    // only the tail.
    plan.totalSamples = (plan.events.empty() ? 0 : plan.events.back().sample) + tailSamples;
    return true;
}

//==============================================================================
BlockCutter::BlockCutter (RenderPlan& plan, int length, bool split)
    : events (plan.events), totalSamples (plan.totalSamples), blockSize (length), splitAtEvents (split)
{
    // Without splitting, the events keep the order the file gave them.
    if (! splitAtEvents)
        return;
    for (auto first = plan.events.begin(); first != plan.events.end();)
    {
        // Finds the run of events that share the first one's sample. This relies on the events
        // being sorted by sample.
        const auto end = std::find_if (first, plan.events.end(), [first] (const TimedEvent& e) { return e.sample != first->sample; });
        // Program changes move to the front of their run, each group keeping its own order. next
        // can then hand them out in a zero-length block ahead of the notes on that sample.
        std::stable_partition (first, end, [] (const TimedEvent& e) { return e.message.isProgramChange(); });
        first = end;
    }
}

bool BlockCutter::next (RenderBlock& block)
{
    // A total of 0 samples yields no blocks at all.
    if (start >= totalSamples)
        return false;
    block.start = start;
    block.firstEvent = nextEvent;
    size_t end = nextEvent;
    // Each unused event at or before the current start belongs to a block that begins here.
    auto startsHere = [this] (size_t i) { return i < events.size() && events[i].sample <= start; };

    // A zero-length block carries only the program changes at this sample. The start does not
    // move, so the next call delivers the rest of that sample's events in an ordinary block.
    if (splitAtEvents && startsHere (end) && events[end].message.isProgramChange())
    {
        while (startsHere (end) && events[end].message.isProgramChange())
            ++end;
        block.length = 0;
        block.endEvent = nextEvent = end;
        return true;
    }

    // Capped by the block size and by the samples that remain.
    int64_t length = std::min<int64_t> (blockSize, totalSamples - start);
    if (splitAtEvents)
    {
        // Takes every event at the start. The block then ends at the next event's sample: from
        // start 100, with the next event at 130 and blocks of 512, the length is 30. Because that
        // event lies past the start, the length is always positive.
        while (startsHere (end))
            ++end;
        if (end < events.size())
            length = std::min (length, events[end].sample - start);
    }
    else
    {
        // Without splitting, a block takes the events whose samples fall in [start, start +
        // length).
        while (end < events.size() && events[end].sample < start + length)
            ++end;
    }
    // The cast fits because length never exceeds blockSize, which is an int.
    block.length = (int) length;
    block.endEvent = nextEvent = end;
    start += length;
    return true;
}
