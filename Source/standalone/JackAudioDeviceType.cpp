/*
 * Wraps the framework's JACK device type and leaves every real task to it: scanning, creating
 * devices and picking defaults. What it adds is a filter on the name lists. After each scan, a
 * short-lived JACK client is opened without starting a server. That client lists the server's
 * audio ports, and only the clients owning ports of the needed direction are kept. Indices that
 * the framework reports are translated into positions in these shorter lists, and change notices
 * from the wrapped type are passed on to this type's own listeners.
 */
#include "JackAudioDeviceType.h"

#include "JackLibrary.h"

#include <algorithm>

namespace
{
// The clients among `names` with an audio port flagged `direction`
// (JackPortIsInput: ports that take audio), in the order of `names`.
juce::StringArray withAudioPorts (const JackLibrary& jack, jack_client_t* client, const juce::StringArray& names,
                                  unsigned long direction)
{
    // A null name pattern matches every audio port of that direction. The array comes back null
    // when there are none, and it is freed through the library's own free.
    juce::StringArray ports;
    if (const char** found = jack.getPorts (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, direction))
    {
        for (auto** port = found; *port != nullptr; ++port)
            ports.add (juce::CharPointer_UTF8 (*port));
        jack.freeMemory (found);
    }
    juce::StringArray kept;
    for (const auto& name : names)
    {
        // Port names read "client:port", so the colon keeps "synth" from matching "synth2:in".
        // Example: names {system, Tolvek MIDI} with ports {system:playback_1} give {system}.
        const auto prefix = name + ":";
        if (std::any_of (ports.begin(), ports.end(), [&] (const juce::String& port) { return port.startsWith (prefix); }))
            kept.add (name);
    }
    return kept;
}
} // namespace

void JackAudioDeviceType::replaceFrameworkType (juce::AudioDeviceManager& devices, const juce::String& scanClientName)
{
    std::unique_ptr<juce::AudioIODeviceType> fresh (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (fresh == nullptr)
        return;
    juce::AudioIODeviceType* framework = nullptr;
    // Instances of this class share the type name, so they are skipped. A second call therefore
    // finds no framework type and returns, leaving a single wrapper.
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == fresh->getTypeName() && dynamic_cast<JackAudioDeviceType*> (type) == nullptr)
            framework = type;
    if (framework == nullptr)
        return;

    const auto* device = devices.getCurrentAudioDevice();
    const bool reopen = device != nullptr && device->getTypeName() == framework->getTypeName();
    // The open device was made by the type about to be removed. It is closed first and reopened
    // with the last setup once the wrapper is in place.
    if (reopen)
        devices.closeAudioDevice();
    devices.removeAudioDeviceType (framework);
    auto type = std::make_unique<JackAudioDeviceType> (std::move (fresh), scanClientName);
    // Scanned before it is added, so its name lists are already filled when the manager first
    // reads them.
    type->scanForDevices();
    devices.addAudioDeviceType (std::move (type));
    if (reopen)
        devices.restartLastAudioDevice();
}

JackAudioDeviceType::JackAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> frameworkTypeToWrap,
                                          const juce::String& clientName)
    : juce::AudioIODeviceType (frameworkTypeToWrap->getTypeName()), frameworkType (std::move (frameworkTypeToWrap)),
      scanClientName (clientName)
{
    frameworkType->addListener (this);
}

JackAudioDeviceType::~JackAudioDeviceType() { frameworkType->removeListener (this); }

void JackAudioDeviceType::scanForDevices()
{
    frameworkType->scanForDevices();
    inputNames.clear();
    outputNames.clear();
    const auto inputs = frameworkType->getDeviceNames (true);
    const auto outputs = frameworkType->getDeviceNames (false);
    // Without a server, or without the library, the framework finds nothing.
    const JackLibrary* jack = JackLibrary::load();
    if ((inputs.isEmpty() && outputs.isEmpty()) || jack == nullptr)
        return;
    jack_status_t status {};
    // When the open fails (no server), both lists stay empty from the clears above.
    jack_client_t* client = jack->clientOpen (scanClientName.toRawUTF8(), JackNoStartServer, &status);
    if (client == nullptr)
        return;
    // Input devices are clients that send audio, so their ports are flagged as outputs; output
    // devices take the reverse flag.
    inputNames = withAudioPorts (*jack, client, inputs, JackPortIsOutput);
    outputNames = withAudioPorts (*jack, client, outputs, JackPortIsInput);
    jack->clientClose (client);
}

juce::StringArray JackAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

// Where the framework's name at `frameworkIndex` stands here; -1 where it is
// not offered.
int JackAudioDeviceType::offeredIndex (int frameworkIndex, bool input) const
{
    const auto frameworkNames = frameworkType->getDeviceNames (input);
    if (! juce::isPositiveAndBelow (frameworkIndex, frameworkNames.size()))
        return -1;
    // Example: framework names {system, Tolvek MIDI, player} and offered names {system, player}:
    // framework index 2 maps to 1, and index 1 maps to -1.
    return getDeviceNames (input).indexOf (frameworkNames[frameworkIndex]);
}

// The framework's choice where it is offered, else the first offered.
int JackAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    // A result of -1 becomes 0, the first offered name; 0 is returned even when nothing is
    // offered.
    return juce::jmax (0, offeredIndex (frameworkType->getDefaultDeviceIndex (forInput), forInput));
}

int JackAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return offeredIndex (frameworkType->getIndexOfDevice (device, asInput), asInput);
}

bool JackAudioDeviceType::hasSeparateInputsAndOutputs() const { return frameworkType->hasSeparateInputsAndOutputs(); }

juce::AudioIODevice* JackAudioDeviceType::createDevice (const juce::String& outputDeviceName,
                                                        const juce::String& inputDeviceName)
{
    return frameworkType->createDevice (outputDeviceName, inputDeviceName);
}

// A device made by the framework's type reports changes to its ports there.
void JackAudioDeviceType::audioDeviceListChanged() { callDeviceChangeListeners(); }
