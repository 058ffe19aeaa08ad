#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// One channel event of a standard MIDI file, at its time in seconds.
struct MidiFileEvent
{
    double seconds;
    juce::MidiMessage message;
};

// Reads `file`'s channel events (meta events and SysEx left out), every track
// merged in time order. On failure returns false with a one-line reason that
// names the file as `shownName`.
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
    juce::MidiFile midi;
    if (! midi.readFrom (stream, true) || midi.getTimeFormat() == 0)
    {
        error = "cannot parse MIDI file " + shownName + ": not a standard MIDI file";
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
