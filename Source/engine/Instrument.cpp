/*
 * Runs each block along a fixed path: at beginBlock the changes that are waiting are applied, then
 * MIDI goes to the voice engine, and then the voices' dry signal goes through drive, equaliser,
 * chorus, reverb and the master volume. Changes asked for off the audio thread wait in three
 * atomics. The cabinet request packs rate and index into one word, so both arrive together. The
 * audio thread is whichever thread last called beginBlock.
 */
#include "engine/Instrument.h"

namespace
{
// A cabinet request: a marker bit, the cabinet index, the rate in hertz.
constexpr uint64_t cabinetRequestMarker = uint64_t (1) << 40;

// Bit 40 keeps every request nonzero, so even rate 0 with cabinet 0 differs from noCabinetRequest;
// 48000 with cabinet 2 gives (1 << 40) | (2 << 32) | 48000.
uint64_t cabinetRequestFor (int rateHz, int cabinetIndex)
{
    return cabinetRequestMarker | (uint64_t (cabinetIndex & 0xff) << 32) | uint64_t (uint32_t (rateHz));
}

int requestedRate (uint64_t request) { return (int) (uint32_t) request; }
int requestedCabinet (uint64_t request) { return (int) ((request >> 32) & 0xff); }
} // namespace

void Instrument::prepare (double rate)
{
    sampleRate = rate;
    // Truncated, not rounded: 44100.9 gives 44100.
    wholeRateHz = (int) rate;
}

void Instrument::reset (int drivecab)
{
    // Waiting changes are dropped first, so none of them overrides the setup below at the next
    // block.
    equaliserRequest.store (0);
    cabinetRequest.store (noCabinetRequest);
    tubeCurvesRequest.store (false);

    engine.reset();
    equaliser.prepare (sampleRate);
    drive.prepare (sampleRate);
    chorus.prepare (sampleRate);
    reverb.prepare (sampleRate);
    drive.updateCabinet (drivecab, wholeRateHz);
}

//==============================================================================
void Instrument::beginBlock()
{
    const std::thread::id thisThread = std::this_thread::get_id();
    // Stored only when it differs, so most blocks only read it.
    if (audioThread.load (std::memory_order_relaxed) != thisThread)
        audioThread.store (thisThread);
    if (sets.beginBlock (audioView))
        engine.deactivateAll();
    // Applied before any of the block's MIDI or rendering, so the whole block sees the change.
    applyPendingChanges();
}

int Instrument::handleMidi (const uint8_t* bytes, int size, const Params& params)
{
    return engine.handleMidi (bytes, size, audioView, params.voices, wholeRateHz);
}

void Instrument::render (float* out, int n, const Params& params)
{
    for (int offset = 0; offset < n; offset += config::maxBlockLength)
    {
        const int length = n - offset < config::maxBlockLength ? n - offset : config::maxBlockLength;
        // With n = 20000 the slices are 8192, 8192 and 3616; with a null out every slice reuses
        // scratch.
        renderSlice (out != nullptr ? out + offset : scratch, length, params);
    }
}

// The signal path: voices and tremolo, the stages, the master volume.
void Instrument::renderSlice (float* x, int n, const Params& params)
{
    engine.render (x, n, audioView, params.voices, wholeRateHz);
    processStages (x, n, params.stages);
    const float volume = params.mainout;
    for (int i = 0; i < n; ++i)
        x[i] *= volume;
}

void Instrument::processStages (float* x, int n, const StageParams& stages)
{
    drive.process (x, n, stages);
    equaliser.process (x, n, stages);
    chorus.process (x, n, stages);
    reverb.process (x, n, stages);
}

void Instrument::endBlock() { sets.endBlock(); }

//==============================================================================
void Instrument::updateCabinet (int drivecab, int rateHz)
{
    if (drivecab < 1)
        return;
    // On the audio thread the cabinet changes at once; from any other thread the request
    // overwrites any cabinet request still waiting.
    if (onAudioThread())
        drive.updateCabinet (drivecab, rateHz);
    else
        cabinetRequest.store (cabinetRequestFor (rateHz, drivecab - 1));
}

void Instrument::selectCabinet (int cabinetIndex)
{
    if (cabinetIndex < 0 || cabinetIndex >= hp::cabinetCount)
        return;
    if (onAudioThread())
    {
        drive.cabinetFilter.selectCabinet (cabinetIndex);
        return;
    }
    // Keeps the rate of a waiting request: with (48000, 1) waiting, selecting 3 leaves (48000, 3),
    // and with none waiting it stores rate 0. Each failed compare_exchange_weak reloads waiting,
    // so a concurrent store is folded in.
    uint64_t waiting = cabinetRequest.load();
    while (! cabinetRequest.compare_exchange_weak (
        waiting, cabinetRequestFor (waiting != noCabinetRequest ? requestedRate (waiting) : 0, cabinetIndex)))
    {
    }
}

void Instrument::setTubeCurves()
{
    if (onAudioThread())
        drive.setTubeCurves();
    else
        tubeCurvesRequest.store (true);
}

void Instrument::initEqualiser (int rateHz)
{
    // 0 means no request, so a rate of 0 waits as -1 and still reaches init.
    if (onAudioThread())
        equaliser.init (rateHz);
    else
        equaliserRequest.store (rateHz != 0 ? rateHz : -1);
}

// Each hand-over is read first and taken only when something waits: an
// exchange is a locked instruction, and most blocks find nothing.
void Instrument::applyPendingChanges()
{
    const int equaliserRate = equaliserRequest.load() != 0 ? equaliserRequest.exchange (0) : 0;
    if (equaliserRate != 0)
        equaliser.init (equaliserRate);

    if (tubeCurvesRequest.load() && tubeCurvesRequest.exchange (false))
        drive.setTubeCurves();

    // Rate and cabinet come out of one exchange, so they always belong together.
    const uint64_t cabinet = cabinetRequest.load() != noCabinetRequest ? cabinetRequest.exchange (noCabinetRequest)
                                                                       : noCabinetRequest;
    if (cabinet == noCabinetRequest)
        return;
    // A rate of 0 has no tables: init keeps those in use and only selects.
    drive.cabinetFilter.init (requestedRate (cabinet), requestedCabinet (cabinet));
}
