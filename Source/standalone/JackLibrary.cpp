/*
 * Loads the JACK library once per process and looks up each function the app needs. load hands out
 * the single instance only when the library and every one of those functions were found; otherwise
 * it returns null, and the load is never tried again.
 */
#include "JackLibrary.h"

#include <dlfcn.h>
#include <type_traits>

const JackLibrary* JackLibrary::load()
{
    static const JackLibrary library;
    return library.complete ? &library : nullptr;
}

namespace
{
void quiet (const char*) {}
} // namespace

JackLibrary::JackLibrary()
{
    void* handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        handle = dlopen ("libjack.so", RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return;
    complete = true;
    // Casts each lookup to the member's own pointer type. A single null result clears complete for
    // good.
    auto find = [&] (auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
        complete = complete && function != nullptr;
    };
    find (clientOpen, "jack_client_open");
    find (clientClose, "jack_client_close");
    find (portRegister, "jack_port_register");
    find (portGetBuffer, "jack_port_get_buffer");
    find (getPorts, "jack_get_ports");
    find (freeMemory, "jack_free");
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
        // Called only when complete is set, because a null function pointer cannot be called.
        setErrorFunction (quiet);
        setInfoFunction (quiet);
    }
}
