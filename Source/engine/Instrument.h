#pragma once

#include "engine/ChorusStage.h"
#include "engine/Config.h"
#include "engine/DriveStage.h"
#include "engine/EqualiserStage.h"
#include "engine/Params.h"
#include "engine/ReverbStage.h"
#include "engine/SetStore.h"
#include "engine/VoiceEngine.h"

#include <atomic>
#include <cstdint>
#include <thread>

// The whole instrument, without any plug-in framework: the voices render the
// dry signal, then the stages process it in their fixed order, then the
// master volume. The signal path is render() below.
//
// Threads: the audio thread calls beginBlock(), handleMidi(), render() and
// endBlock() for each block. prepare() and reset() run while no block runs.
// The filter and curve changes (updateCabinet, selectCabinet, setTubeCurves,
// initEqualiser) may come from any thread: on the audio thread they act at
// once, from any other they are handed over and act at the start of the next
// block, so a block never sees half a change. Sets are loaded through `sets`.
class Instrument
{
public:
    VoiceEngine engine; // voices, tine voices, pitch bend, pedal, tremolo
    DriveStage drive; // tube curves and the cabinet
    EqualiserStage equaliser;
    ChorusStage chorus;
    ReverbStage reverb;
    SetStore sets;

    // Takes the host's rate (the voices and most stages use it in whole
    // hertz); reset() then sets the stages up for it. Blocks of any length
    // are rendered, in slices of config::maxBlockLength.
    void prepare (double sampleRate);

    // Silences both voice banks, centres the pitch bend, lifts the pedal,
    // restarts the tremolo, sets the equaliser up for the rate, the tube
    // curves and the cabinet of drivecab (1..5; 0 keeps the cabinet as it
    // was); drops changes still waiting. The chorus sweep and the reverb's
    // lines go on as they were.
    void reset (int drivecab);

    // One block on the audio thread: beginBlock, the block's MIDI in order,
    // render, endBlock.
    void beginBlock();
    // One complete MIDI message. Returns the program number of a program
    // change (the caller decides what follows from it), else -1.
    int handleMidi (const uint8_t* bytes, int size, const Params& params);
    // Writes n samples of the instrument's sound to out (any n; null out
    // renders into a scratch buffer, so the state moves on all the same).
    void render (float* out, int n, const Params& params);
    void endBlock();

    // The effect stages in their fixed order, in place on a dry signal of at
    // most config::maxBlockLength samples (render() runs them after the voices).
    void processStages (float* x, int n, const StageParams& stages);

    // Filter and curve changes, from any thread. Rates in whole hertz.
    // drivecab 1..5 sets the cabinet's tables for the rate and selects it, 0
    // changes nothing.
    void updateCabinet (int drivecab, int rateHz);
    // Cabinet 0..4 within the tables in use.
    void selectCabinet (int cabinetIndex);
    void setTubeCurves();
    void initEqualiser (int rateHz);

    int sampleRateHz() const { return wholeRateHz; }
    // The view of the sets the audio thread renders from (audio thread only).
    const SetView& audioSets() const { return audioView; }

private:
    bool onAudioThread() const { return audioThread.load() == std::this_thread::get_id(); }
    void applyPendingChanges();
    void renderSlice (float* x, int n, const Params& params);

    double sampleRate = 0.0;
    int wholeRateHz = 44100;
    SetView audioView;
    float scratch[config::maxBlockLength] {};

    // Changes waiting for the next block. A cabinet request holds a rate (0:
    // keep the tables in use) and a cabinet index; a selection made while a
    // change for a rate waits keeps that rate, so a pick after the change of
    // drivecab that caused it sets the new rate's tables too.
    static constexpr uint64_t noCabinetRequest = 0;
    std::atomic<uint64_t> cabinetRequest { noCabinetRequest };
    std::atomic<int> equaliserRequest { 0 }; // rate to initialise with; 0 for none
    std::atomic<bool> tubeCurvesRequest { false };
    std::atomic<std::thread::id> audioThread {};
};
