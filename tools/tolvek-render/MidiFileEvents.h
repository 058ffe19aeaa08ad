#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// One channel event of a standard MIDI file, at its time in seconds.
struct MidiFileEvent
{
    double seconds;
    juce::MidiMessage message;
};

// Reads the channel events (meta events and SysEx left out) of the MIDI file
// in `bytes`, every track merged in time order. On failure returns false with
// a one-line reason that names the file as `shownName`.
inline bool readMidiFileEvents (const void* bytes, size_t size, const juce::String& shownName,
                                std::vector<MidiFileEvent>& events, juce::String& error)
{
    juce::MemoryInputStream stream (bytes, size, false);
    juce::MidiFile midi;
    if (! midi.readFrom (stream, true) || midi.getTimeFormat() == 0)
    {
        error = "cannot parse MIDI file " + shownName + ": not a standard MIDI file";
        return false;
    }
    // An SMPTE division counts seconds in frames a second times ticks a frame;
    // with 0 of either every time would be a division by zero.
    const int timeFormat = midi.getTimeFormat();
    if (timeFormat < 0 && -(timeFormat >> 8) * (timeFormat & 0xff) <= 0)
    {
        error = "cannot place the events of MIDI file " + shownName + ": its SMPTE time division has "
            + juce::String (timeFormat & 0xff) + " ticks a frame";
        return false;
    }
    midi.convertTimestampTicksToSeconds();

    juce::MidiMessageSequence merged;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        merged.addSequence (*midi.getTrack (t), 0.0);
    merged.sort();

    for (int i = 0; i < merged.getNumEvents(); ++i)
    {
        const juce::MidiMessage& m = merged.getEventPointer (i)->message;
        if (! m.isMetaEvent() && ! m.isSysEx())
            events.push_back ({ m.getTimeStamp(), m });
    }
    return true;
}

// The same for `file`.
inline bool readMidiFileEvents (const juce::File& file, const juce::String& shownName, std::vector<MidiFileEvent>& events,
                                juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "cannot read MIDI file " + shownName + ": no such file";
        return false;
    }
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
    {
        error = "cannot read MIDI file " + shownName + ": " + stream.getStatus().getErrorMessage();
        return false;
    }
    juce::MemoryBlock bytes;
    const size_t largestMidiFile = 200 * 1024 * 1024; // what the parser itself reads at most
    stream.readIntoMemoryBlock (bytes, (ssize_t) largestMidiFile);
    return readMidiFileEvents (bytes.getData(), bytes.getSize(), shownName, events, error);
}
