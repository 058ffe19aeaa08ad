#pragma once

#include "MidiFileEvents.h"

#include <cstdint>
#include <vector>

// One channel event of a MIDI file, placed on its sample.
struct TimedEvent
{
    int64_t sample;
    juce::MidiMessage message;
};

// What a render of a MIDI file will play: its channel events (meta events and
// SysEx left out), every track merged in time order, each on its sample, and
// the length: the last event's sample plus the tail. Known before anything is
// rendered, so the output's header can be written first.
struct RenderPlan
{
    std::vector<TimedEvent> events;
    int64_t totalSamples = 0;
};

// The longest render: every sample position is exact as a double.
constexpr int64_t maxRenderSamples = int64_t (1) << 53;

// Places the events of the MIDI file `shownName` at `sampleRate`. False with
// one line naming the file when a time is no sample of a render (not a number,
// before the start, or past the longest render).
bool planRender (const std::vector<MidiFileEvent>& fileEvents, const juce::String& shownName, double sampleRate,
                 double tailSeconds, RenderPlan& plan, juce::String& error);

// One block of a render: `length` samples from `start`, carrying the events
// [firstEvent, endEvent). A block of length 0 carries only program changes:
// the set they choose is loaded after it, before the notes of its sample.
struct RenderBlock
{
    int64_t start = 0;
    int length = 0;
    size_t firstEvent = 0, endEvent = 0;
};

// Cuts a render into blocks of at most `blockSize` samples. Split at events
// (the default), a block ends at the next event, so every event acts at its own
// sample, and program changes come first on theirs. Without splitting, blocks
// have the fixed length, as a host with that buffer size gives them, and every
// event acts at the start of the block that holds it.
class BlockCutter
{
public:
    // Reorders `plan`'s events of one sample for splitting: program changes first.
    BlockCutter (RenderPlan& plan, int blockSize, bool splitAtEvents);

    // The next block; false after the last.
    bool next (RenderBlock& block);

    // Where the next block starts.
    int64_t position() const { return start; }

private:
    const std::vector<TimedEvent>& events;
    const int64_t totalSamples;
    const int blockSize;
    const bool splitAtEvents;
    int64_t start = 0;
    size_t nextEvent = 0;
};
