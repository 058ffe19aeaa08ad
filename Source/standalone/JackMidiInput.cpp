#include "JackMidiInput.h"

#include "JackLibrary.h"

namespace
{
// How often a missing server is looked for again.
constexpr int serverRetryMs = 2000;
// The forwarding thread's real-time priority, of 0 to 10: SCHED_RR 10 on Linux,
// level with a JACK server's default.
constexpr int forwardingPriority = 1;
// The longest the forwarding thread is given to finish when the app quits.
constexpr int forwardingStopMs = 2000;

constexpr const char* portName = "in";
} // namespace

void JackMidiInput::quietLibraryMessages()
{
    JackLibrary::load();
}

JackMidiInput::JackMidiInput (const juce::String& name, juce::MidiInputCallback& targetToUse)
    : juce::Thread ("JACK MIDI"), library (JackLibrary::load()), clientName (name), target (targetToUse)
{
    sem_init (&messagesWaiting, 0, 0);
    if (library == nullptr)
        return;
    // Real-time where the system allows it (as JACK's own threads), so that a
    // busy machine does not hold a note back; otherwise as high as it may.
    if (! startRealtimeThread (juce::Thread::RealtimeOptions { forwardingPriority }))
        startThread (juce::Thread::Priority::highest);
    open();
    startTimer (serverRetryMs);
}

JackMidiInput::~JackMidiInput()
{
    stopTimer();
    close();
    signalThreadShouldExit();
    sem_post (&messagesWaiting);
    stopThread (forwardingStopMs);
    sem_destroy (&messagesWaiting);
}

void JackMidiInput::open()
{
    jack_status_t status {};
    client = library->clientOpen (clientName.toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
        return;
    serverGone = false;
    port = library->portRegister (client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
    if (port == nullptr || library->setProcessCallback (client, process, this) != 0)
    {
        close();
        return;
    }
    library->onShutdown (client, serverShutDown, this);
    if (library->activate (client) != 0)
        close();
}

void JackMidiInput::close()
{
    if (client == nullptr)
        return;
    if (! serverGone)
        library->deactivate (client);
    library->clientClose (client);
    client = nullptr;
    port = nullptr;
}

void JackMidiInput::timerCallback()
{
    if (serverGone)
        close();
    if (client == nullptr)
        open();
}

// Real-time: JACK's process thread. Copies, posts, nothing more.
int JackMidiInput::process (uint32_t numFrames, void* instance)
{
    auto& self = *static_cast<JackMidiInput*> (instance);
    const JackLibrary& jack = *self.library;
    void* buffer = jack.portGetBuffer (self.port, numFrames);
    const uint32_t count = jack.midiGetEventCount (buffer);
    bool handedOver = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack.midiEventGet (&event, buffer, i) == 0)
            handedOver = self.handOver.push (event.buffer, event.size) || handedOver;
    }
    if (handedOver)
        sem_post (&self.messagesWaiting);
    return 0;
}

void JackMidiInput::serverShutDown (void* instance)
{
    static_cast<JackMidiInput*> (instance)->serverGone = true;
}

void JackMidiInput::run()
{
    while (! threadShouldExit())
    {
        sem_wait (&messagesWaiting);
        forward();
    }
}

// As the framework's MIDI inputs: stamped with the time of arrival, active
// sensing left out.
void JackMidiInput::forward()
{
    handOver.popAll ([this] (const uint8_t* bytes, size_t size) {
        const juce::MidiMessage message (bytes, (int) size, juce::Time::getMillisecondCounterHiRes() * 0.001);
        if (! message.isActiveSense())
            target.handleIncomingMidiMessage (nullptr, message);
    });
}
