#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "MidiHandOver.h"

#include <atomic>
#include <semaphore.h>

struct JackLibrary;
typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

// A JACK MIDI input port, "in", for the standalone app, beside the framework's ALSA
// MIDI inputs. Its messages reach `target` as the framework's inputs deliver
// theirs: one by one, time-stamped on arrival, from a thread of their own.
//
// The JACK library is loaded at run time: without it, or while no JACK server
// runs, the object does nothing and retries now and then, so a server started
// later is joined. The JACK process callback only copies messages into a
// lock-free ring and posts a semaphore; a forwarding thread hands them on.
class JackMidiInput : private juce::Thread,
                      private juce::Timer
{
public:
    JackMidiInput (const juce::String& clientName, juce::MidiInputCallback& target);
    ~JackMidiInput() override;

    // Keeps the JACK library from printing its messages (a missing server, most
    // often), the framework's JACK device included. Call before the audio
    // devices are opened.
    static void quietLibraryMessages();

private:
    void open();
    void close();
    void forward();
    void run() override;
    void timerCallback() override;

    static int process (uint32_t numFrames, void* self);
    static void serverShutDown (void* self);

    const JackLibrary* library;
    const juce::String clientName;
    juce::MidiInputCallback& target;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<bool> serverGone { false };
    MidiHandOver handOver;
    sem_t messagesWaiting;

    JUCE_DECLARE_NON_COPYABLE (JackMidiInput)
};
