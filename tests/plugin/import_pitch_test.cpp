// A real bank no one here wrote, imported by tolvek-pack and played through
// tolvek-render: FluidR3 GM's electric piano (Debian's fluid-soundfont-gm)
// sounds every key in tune.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
const juce::File packTool { TOLVEK_BINARY_DIR "/bin/tolvek-pack" };
const juce::File renderTool { TOLVEK_BINARY_DIR "/bin/tolvek-render" };
const juce::File fluidBank { "/usr/share/sounds/sf2/FluidR3_GM.sf2" };

int run (const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return (int) child.getExitCode();
}

// Normalised autocorrelation of x at a lag, over the first x.size() - lag samples.
double correlation (const std::vector<float>& x, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i + (size_t) lag < x.size(); ++i)
    {
        xy += (double) x[i] * x[i + (size_t) lag];
        xx += (double) x[i] * x[i];
        yy += (double) x[i + (size_t) lag] * x[i + (size_t) lag];
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
}

// The best lag in [lo, hi], refined by a parabola through its neighbours.
double bestLag (const std::vector<float>& x, int lo, int hi)
{
    int best = lo;
    double bestValue = -2.0;
    for (int lag = lo; lag <= hi; ++lag)
        if (const double c = correlation (x, lag); c > bestValue)
            bestValue = c, best = lag;
    const double a = correlation (x, best - 1), b = bestValue, c = correlation (x, best + 1);
    const double curve = a - 2.0 * b + c;
    return curve < 0.0 ? best + 0.5 * (a - c) / curve : best;
}

// The period in samples: first within a semitone of `expected`, then over
// ever more periods, each step searching half a period around its estimate.
double measurePeriod (const std::vector<float>& x, double expected)
{
    double period = bestLag (x, (int) std::floor (expected / 1.06), (int) std::ceil (expected * 1.06));
    for (int periods = 4; periods * period <= (double) x.size() / 2; periods *= 4)
    {
        const double centre = periods * period;
        period = bestLag (x, (int) std::floor (centre - period / 2), (int) std::ceil (centre + period / 2)) / periods;
    }
    return period;
}
} // namespace

TEST (ImportedBank, FluidR3ElectricPianoPlaysEveryKeyInTune)
{
    ASSERT_TRUE (fluidBank.existsAsFile()) << "scripts/install-deps.sh installs fluid-soundfont-gm";
    ASSERT_TRUE (packTool.existsAsFile() && renderTool.existsAsFile());
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvek-pitch", "", false);
    const juce::File sets = folder.getChildFile ("sets");
    ASSERT_TRUE (sets.createDirectory());

    juce::String output;
    ASSERT_EQ (run ({ packTool.getFullPathName(), "--sf2", fluidBank.getFullPathName(), "--preset", "0:4",
                      sets.getChildFile ("ep.rks").getFullPathName() },
                    output),
               0)
        << output;

    // Keys 28 to 100, each held for half a second, a tenth of a second apart; 120 bpm at 960 ticks: 25 samples a tick.
    constexpr int rate = 48000, firstKey = 28, lastKey = 100, noteSamples = 24000, stride = 28800;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000));
    for (int key = firstKey; key <= lastKey; ++key)
    {
        const int start = (key - firstKey) * stride;
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100).withTimeStamp (start / 25.0));
        track.addEvent (juce::MidiMessage::noteOff (1, key).withTimeStamp ((start + noteSamples) / 25.0));
    }
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (track);
    const juce::File midiFile = folder.getChildFile ("keys.mid");
    {
        juce::FileOutputStream out (midiFile);
        ASSERT_TRUE (midi.writeTo (out));
    }
    const juce::File wav = folder.getChildFile ("keys.wav");
    ASSERT_EQ (run ({ renderTool.getFullPathName(), "--quiet", "--samples", sets.getFullPathName(), "--format", "float32",
                      "--mono", "--tail", "0.5", midiFile.getFullPathName(), wav.getFullPathName() },
                    output),
               0)
        << output;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, false);

    double worst = 0.0;
    for (int key = firstKey; key <= lastKey; ++key)
    {
        // From 50 ms after the attack to 50 ms before the release.
        const int from = (key - firstKey) * stride + rate / 20;
        const float* data = buffer.getReadPointer (0);
        const std::vector<float> note (data + from, data + from + noteSamples - rate / 10);
        const double expected = 440.0 * std::pow (2.0, (key - 69) / 12.0);
        const double period = measurePeriod (note, rate / expected);
        const double cents = 1200.0 * std::log2 ((rate / period) / expected);
        EXPECT_LT (std::abs (cents), 5.0) << "key " << key << ": " << rate / period << " Hz, " << cents << " cents";
        worst = std::max (worst, std::abs (cents));
    }
    std::printf ("FluidR3 GM 0:4 through tolvek-render: keys %d to %d, largest deviation %.2f cents\n", firstKey, lastKey, worst);
    folder.deleteRecursively();
}
