// Cost per sample of each effect stage and of the whole chain, at 48 and
// 192 kHz, in blocks of 32 and 512 samples. The per_sample counter (CPU time
// per sample) is the figure to read. Run: bench_engine_effects [--benchmark_filter=...]

#include "StageFixtures.h"
#include "engine/Instrument.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

enum Stage
{
    driveOnly,
    cabinetOnly,
    driveAndCabinet,
    equaliser,
    chorus,
    reverb,
    wholeChain
};

const std::vector<float>& source()
{
    // Seeded with a fixed value, so every run and every stage times the same 65536 samples of
    // uniform noise in ±0.5.
    static const std::vector<float> signal = [] {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> d (-0.5f, 0.5f);
        std::vector<float> s (1 << 16);
        for (float& v : s)
            v = d (rng);
        return s;
    }();
    return signal;
}

void runStage (benchmark::State& state, Stage stage)
{
    const int rate = static_cast<int> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    // The instrument's own stages, in its own order for the whole chain.
    auto chain = std::make_unique<Instrument>();
    // Each configuration gets a fresh instrument, prepared at the sample rate being timed.
    chain->prepare (rate);
    chain->reset (3);
    StageParams all = driveParams (true, 10.0f, 3);
    // Turns every effect on, so that each stage and the whole chain have work to do.
    all.eqon = all.choruson = all.reverbon = true;
    all.low = 1.5f;
    all.mid = 0.8f;
    all.high = 1.2f;
    all.chorusdelay = 3.0f;
    all.chorusmix = 0.5f;
    all.reverbrefecl = 0.3f;
    all.reverbmix = 0.3f;
    all.tail = 0.2f;
    all.roomsize = 60.0f;
    const std::vector<float>& input = source();
    std::vector<float> x (static_cast<std::size_t> (block));
    std::size_t at = 0;
    for (auto _ : state)
    {
        // Stages process in place, so the block is refilled from the source on each pass rather
        // than fed its own output.
        std::memcpy (x.data(), input.data() + at, sizeof (float) * static_cast<std::size_t> (block));
        // The modulus leaves 8192 samples of room, more than the largest block, so a copy never
        // runs past the end. Both block sizes divide 57344, so the position wraps back to 0
        // exactly.
        at = (at + static_cast<std::size_t> (block)) % (input.size() - 8192);
        float* p = x.data();
        if (stage == driveOnly)
            chain->drive.process (p, block, driveParams (true, 10.0f, 0));
        if (stage == cabinetOnly)
            chain->drive.cabinetFilter.cabinet.SosApply (p, block);
        if (stage == driveAndCabinet)
            chain->drive.process (p, block, driveParams (true, 10.0f, 3));
        if (stage == equaliser)
            chain->equaliser.process (p, block, all);
        if (stage == chorus)
            chain->chorus.process (p, block, all);
        if (stage == reverb)
            chain->reverb.process (p, block, all);
        if (stage == wholeChain)
            chain->processStages (p, block, all);
        // Keeps the compiler from dropping processing whose result nothing reads.
        benchmark::DoNotOptimize (p);
        benchmark::ClobberMemory();
    }
    // Counts the samples processed; kIsRate divides by the elapsed time, and kInvert turns that
    // rate into time per sample. Example: 1000 passes of 512 samples in 10 ms give about 19.5 ns
    // per sample.
    state.counters["per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * block,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void configurations (benchmark::internal::Benchmark* b)
{
    // Four runs per benchmark: 48 kHz and 192 kHz, each with blocks of 32 and 512.
    for (int rate : { 48000, 192000 })
        for (int block : { 32, 512 })
            b->Args ({ rate, block });
    b->ArgNames ({ "rate", "block" });
}

void BM_DriveCurves (benchmark::State& s) { runStage (s, driveOnly); }
void BM_Cabinet (benchmark::State& s) { runStage (s, cabinetOnly); }
void BM_DriveAndCabinet (benchmark::State& s) { runStage (s, driveAndCabinet); }
void BM_Equaliser (benchmark::State& s) { runStage (s, equaliser); }
void BM_Chorus (benchmark::State& s) { runStage (s, chorus); }
void BM_Reverb (benchmark::State& s) { runStage (s, reverb); }
void BM_WholeChain (benchmark::State& s) { runStage (s, wholeChain); }

BENCHMARK (BM_DriveCurves)->Apply (configurations);
BENCHMARK (BM_Cabinet)->Apply (configurations);
BENCHMARK (BM_DriveAndCabinet)->Apply (configurations);
BENCHMARK (BM_Equaliser)->Apply (configurations);
BENCHMARK (BM_Chorus)->Apply (configurations);
BENCHMARK (BM_Reverb)->Apply (configurations);
BENCHMARK (BM_WholeChain)->Apply (configurations);

} // namespace

// main is written out by hand so that the control register is set before any benchmark runs.
int main (int argc, char** argv)
{
    // The processor's audio callback runs with denormals flushed to zero.
    _mm_setcsr (_mm_getcsr() | 0x8040);
    benchmark::Initialize (&argc, argv);
    // Unknown arguments end the program with status 1 before anything is timed.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
