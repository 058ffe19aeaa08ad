#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

// The framework's JACK device type, offering only the clients that have audio
// ports of the right kind: as outputs those that take audio, as inputs those
// that send it. The framework's own offers every client with ports, MIDI-only
// ones such as the app's JACK MIDI input among them, which would play nothing.
// Devices, their names and the default choice are the framework's.
class JackAudioDeviceType : public juce::AudioIODeviceType,
                            private juce::AudioIODeviceType::Listener
{
public:
    // Puts this type in place of the framework's JACK type in `devices`. A JACK
    // device open there is closed and opened again with the same setup, since
    // it calls back the type that made it. The type looks at the server's
    // ports through a short-lived client named `scanClientName`.
    static void replaceFrameworkType (juce::AudioDeviceManager& devices, const juce::String& scanClientName);

    JackAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> frameworkType, const juce::String& scanClientName);
    ~JackAudioDeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    void audioDeviceListChanged() override;
    int offeredIndex (int frameworkIndex, bool input) const;

    const std::unique_ptr<juce::AudioIODeviceType> frameworkType;
    const juce::String scanClientName;
    juce::StringArray inputNames, outputNames;

    JUCE_DECLARE_NON_COPYABLE (JackAudioDeviceType)
};
