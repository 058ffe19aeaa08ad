#include "JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>

// The functions the MIDI port needs, looked up in the JACK library loaded at run
// time; null when the library or one of them is missing.
struct JackLibrary
{
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&::jack_midi_event_get) midiEventGet = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_set_info_function) setInfoFunction = nullptr;

    static const JackLibrary* load()
    {
        static const JackLibrary library;
        return library.complete ? &library : nullptr;
    }

private:
    JackLibrary()
    {
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr)
            handle = dlopen ("libjack.so", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        complete = true;
        auto find = [&] (auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            complete = complete && function != nullptr;
        };
        find (clientOpen, "jack_client_open");
        find (clientClose, "jack_client_close");
        find (portRegister, "jack_port_register");
        find (portGetBuffer, "jack_port_get_buffer");
        find (setProcessCallback, "jack_set_process_callback");
        find (onShutdown, "jack_on_shutdown");
        find (activate, "jack_activate");
        find (deactivate, "jack_deactivate");
        find (midiGetEventCount, "jack_midi_get_event_count");
        find (midiEventGet, "jack_midi_event_get");
        find (setErrorFunction, "jack_set_error_function");
        find (setInfoFunction, "jack_set_info_function");
        // A missing server is the normal case on many machines: no messages
        // about it, from the framework's device scan or from our retries.
        if (complete)
        {
            setErrorFunction (quiet);
            setInfoFunction (quiet);
        }
    }

    static void quiet (const char*) {}

    bool complete = false;
};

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
