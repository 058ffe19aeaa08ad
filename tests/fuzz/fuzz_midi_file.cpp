// tolvek-render's MIDI-file path: the bytes as a MIDI file are parsed, their
// events placed on samples at three rates, the WAV header planned for the
// length, and the render cut into blocks, split at events and not, without
// rendering. Whatever the bytes, the tool either refuses them with a reason
// or plans a render whose blocks carry every event once, in order, each at a
// sample the block holds (at its start when split).
//
// Input: the whole input is the file. Times far apart are brought closer for
// the cutting (gaps kept longer than a block), so cutting stays quick.

#include "FuzzRequire.h"
#include "RenderPlan.h"
#include "samples/WavFile.h"

#include <algorithm>
#include <cstdint>

namespace
{
// The same events with every gap longer than `longest` shortened to it: the
// blocks around each event are cut as in the full plan.
RenderPlan closedUp (const RenderPlan& plan, int64_t longest)
{
    RenderPlan near;
    int64_t previous = 0, placed = 0;
    for (const TimedEvent& e : plan.events)
    {
        placed += std::min (e.sample - previous, longest);
        previous = e.sample;
        near.events.push_back ({ placed, e.message });
    }
    near.totalSamples = placed + std::min (plan.totalSamples - previous, longest);
    return near;
}

void checkBlocks (RenderPlan plan, int blockSize, bool split)
{
    BlockCutter cutter (plan, blockSize, split);
    RenderBlock block;
    int64_t position = 0;
    size_t nextEvent = 0;
    while (cutter.next (block))
    {
        require (block.start == position);
        require (block.length >= 0 && block.length <= blockSize);
        require (block.firstEvent == nextEvent && block.endEvent >= block.firstEvent && block.endEvent <= plan.events.size());
        for (size_t e = block.firstEvent; e < block.endEvent; ++e)
        {
            const int64_t sample = plan.events[e].sample;
            require (split ? sample == block.start : sample >= block.start && sample < block.start + block.length);
            require (block.length > 0 || plan.events[e].message.isProgramChange());
        }
        require (block.length > 0 || (split && block.endEvent > block.firstEvent));
        nextEvent = block.endEvent;
        position += block.length;
    }
    require (position == plan.totalSamples);
    // Every event inside the render was carried.
    for (size_t e = nextEvent; e < plan.events.size(); ++e)
        require (plan.events[e].sample >= plan.totalSamples);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<MidiFileEvent> fileEvents;
    juce::String error;
    if (! readMidiFileEvents (data, size, "input.mid", fileEvents, error))
    {
        require (error.isNotEmpty() && ! error.containsChar ('\n'));
        return 0;
    }
    for (const double rate : { 8000.0, 48000.0, 384000.0 })
    {
        RenderPlan plan;
        if (! planRender (fileEvents, "input.mid", rate, 600.0, plan, error))
        {
            require (error.isNotEmpty() && ! error.containsChar ('\n'));
            continue;
        }
        require (plan.totalSamples >= 0 && plan.totalSamples <= maxRenderSamples);
        for (size_t e = 1; e < plan.events.size(); ++e)
            require (plan.events[e - 1].sample <= plan.events[e].sample && plan.events[e - 1].sample >= 0);

        const std::vector<uint8_t> header = wavHeader ({ (uint32_t) rate, 2, 24, false }, (uint64_t) plan.totalSamples);
        require (header.size() >= 44 && std::equal (header.end() - 8, header.end() - 4, "data"));

        for (const int blockSize : { 1, 512, 65536 })
            for (const bool split : { true, false })
                checkBlocks (closedUp (plan, 3 * (int64_t) blockSize), blockSize, split);
    }
    return 0;
}
