#include "engine/EqualiserStage.h"

void EqualiserStage::prepare (double sampleRate) { init ((int) sampleRate); }

void EqualiserStage::init (int sampleRateHz) { triband.init (sampleRateHz); }

void EqualiserStage::process (float* x, int n, const StageParams& p)
{
    // Without tables each band would pass the signal, and their sum triple it.
    if (! p.eqon || triband.band[0].coefficients == nullptr)
        return;
    const float low = p.low, mid = p.mid, high = p.high;
    // The bands filter sample by sample, so slicing a long block changes nothing.
    for (int start = 0; start < n; start += config::maxBlockLength)
    {
        const int length = n - start < config::maxBlockLength ? n - start : config::maxBlockLength;
        float* block = x + start;
        float* lowBand = bandBuffers[0];
        float* midBand = bandBuffers[1];
        float* highBand = bandBuffers[2];
        triband.apply (block, lowBand, midBand, highBand, length);
        for (int i = 0; i < length; ++i)
            block[i] = high * highBand[i] + (mid * midBand[i] + low * lowBand[i]);
    }
}
