#pragma once

#include <juce_core/juce_core.h>

struct RenderOptions
{
    juce::String midiFile, outputFile, sampleFolder, stateFile, saveStateFile;
    juce::StringArray presetSettings; // a factory preset's "id=value"s, applied before the set and parameterSettings
    juce::StringArray parameterSettings; // "id=value", plain values
    juce::String setName; // picks `program` by the set's file name
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tailSeconds = 3.0;
    bool splitAtEvents = true;
    juce::String format = "pcm24";
    bool mono = false;
    bool quiet = false;
    bool showProgress = false;
};

struct RenderSummary
{
    double seconds = 0, peakDb = -200, rmsDb = -200, speed = 0;
    int channels = 2;
    double sampleRate = 48000;
    juce::String format;
    juce::String describe() const;
};

// Renders the file block by block and writes the WAV as it goes: the header
// first (the length is known from the last event and the tail; RF64 past 4 GB),
// to "-" as standard output, to a pipe or device directly, to a file through a
// temporary one renamed at the end, so no partial file is ever left. On failure
// returns false with a one-line reason naming the file or option.
bool renderMidiFile (const RenderOptions& options, RenderSummary& summary, juce::String& error);
