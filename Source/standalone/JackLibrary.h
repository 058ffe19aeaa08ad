#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

// The functions the standalone app calls in the JACK library, which it loads at
// run time so that it starts without it; null when the library or one of the
// functions is missing. Loading it keeps the library from printing its
// messages (a missing server, most often), the framework's JACK device
// included.
struct JackLibrary
{
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_port_register) portRegister = nullptr;
    decltype (&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_free) freeMemory = nullptr;
    decltype (&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_deactivate) deactivate = nullptr;
    decltype (&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&::jack_midi_event_get) midiEventGet = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;
    decltype (&::jack_set_info_function) setInfoFunction = nullptr;

    static const JackLibrary* load();

private:
    JackLibrary();

    bool complete = false;
};
