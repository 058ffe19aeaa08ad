// MIDI fuzz target: random bytes become the events of a run of blocks of random
// lengths (zero and longer than the effect buffers included), played by the
// instrument with a random set of effects on. The output must stay finite and
// bounded.
//
// Input layout: one byte of switches, one byte choosing a cabinet and the drive
// gain, then blocks: two bytes of block length, one byte of event count, and
// per event one length byte, the event's bytes and one byte of position.
//
// The sets are small ones written into fuzz-sets/ of the working folder; the
// instrument plays the one with the tine layer.

#include "engine/DenormalsFlushed.h"
#include "engine/Instrument.h"
#include "plugin_fuzz_sets.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "fuzz_midi: %s\n", what);
        std::abort();
    }
}

constexpr int longestBlock = 10000;

Instrument* instrument = nullptr;
float* output = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const std::string sets = writeFuzzSets ((std::filesystem::current_path() / "fuzz-sets").string());
    instrument = new Instrument();
    instrument->prepare (44100.0);
    instrument->reset (0);
    instrument->sets.load (sets, "a.rks", SetStore::Slot::main);
    output = new float[longestBlock];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    const DenormalsFlushed flushed; // as hosts run their audio threads

    // Every input starts from silent voices; the effect lines carry on.
    const uint8_t switches = input.ConsumeIntegral<uint8_t>();
    const uint8_t drive = input.ConsumeIntegral<uint8_t>();
    Params params;
    params.voices.tinemix = 1.0f;
    params.voices.tineon = (switches & 8) != 0;
    params.voices.tremon = (switches & 16) != 0;
    params.stages.choruson = (switches & 1) != 0;
    params.stages.reverbon = (switches & 2) != 0;
    params.stages.reverbrefecl = 1.0f;
    params.stages.eqon = (switches & 4) != 0;
    params.stages.driveon = (switches & 32) != 0;
    params.stages.drivecab = drive % 6;
    params.stages.drivegain = 1.0f + (float) (drive / 6) * 0.2f;
    instrument->reset (params.stages.drivecab);

    // 128 voices with full tines (2 x 64), unit EQ bands (1.1), the reverb's combs
    // at reflection 1 (about 830 for a held tone) and unit volume: only a
    // runaway goes past this.
    const float bound = 2.0e5f;

    // Up to 16 blocks and 20000 samples per input: inputs that grow towards
    // 16 long blocks of 128 voices would otherwise slow the run tenfold.
    int samplesLeft = 20000;
    for (int blocks = 0; blocks < 16 && input.remaining_bytes() > 0 && samplesLeft > 0; ++blocks)
    {
        const uint16_t lengthCode = input.ConsumeIntegral<uint16_t>();
        // Mostly short blocks (0 to 256), one in eight a long one (1808 to
        // 10000, past the 8192-sample slice too).
        const bool longBlock = (lengthCode & 0xe000) == 0xe000;
        const int wanted = longBlock ? longestBlock - 0x1fff + (int) (lengthCode & 0x1fff) : (int) (lengthCode % 257);
        const int length = wanted < samplesLeft ? wanted : samplesLeft;
        samplesLeft -= length;
        const int events = input.ConsumeIntegralInRange<int> (0, 32);

        instrument->beginBlock();
        for (int e = 0; e < events && input.remaining_bytes() > 0; ++e)
        {
            const int eventLength = input.ConsumeIntegralInRange<int> (1, 12);
            const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t> ((size_t) eventLength);
            input.ConsumeIntegralInRange<int> (0, length); // its position: a block's MIDI acts at the block's start
            if (! bytes.empty())
                instrument->handleMidi (bytes.data(), (int) bytes.size(), params);
        }
        instrument->render (output, length, params);
        instrument->endBlock();

        for (int i = 0; i < length; ++i)
        {
            require (std::isfinite (output[i]), "output not finite");
            require (std::abs (output[i]) < bound, "output out of bounds");
        }
    }
    return 0;
}
