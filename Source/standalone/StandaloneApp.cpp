// The standalone app: the framework's standalone window (editor, Options menu,
// audio and MIDI settings) with a JACK MIDI input port beside its ALSA inputs.
// Audio goes through ALSA or JACK, chosen in the settings dialog, which offers
// as JACK outputs only the clients that take audio.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "JackAudioDeviceType.h"
#include "JackMidiInput.h"

#include <iostream>

namespace
{
// Prints the audio outputs the settings dialog offers, one a line after its
// audio system ("JACK<tab>system"), and quits: for a player to see what the app
// finds, and for the tests.
constexpr const char* listOutputsOption = "--list-audio-outputs";

// The JACK outputs offered are the clients that take audio, not every client
// with ports. The scan's client is named after the app, as its own are.
void offerJackAudioClientsOnly (juce::AudioDeviceManager& devices, const juce::String& appName)
{
    JackAudioDeviceType::replaceFrameworkType (devices, appName + " scan");
}

void listAudioOutputs (const juce::String& appName)
{
    juce::AudioDeviceManager devices;
    offerJackAudioClientsOnly (devices, appName);
    for (auto* type : devices.getAvailableDeviceTypes())
        for (const auto& name : type->getDeviceNames (false))
            std::cout << type->getTypeName() << '\t' << name << '\n';
    std::cout.flush();
}

class TolvekStandaloneApp : public juce::JUCEApplication
{
public:
    TolvekStandaloneApp()
    {
        // ~/.config/Tolvek.settings: the audio setup, the window's place and the
        // instrument's state between runs.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        JackMidiInput::quietLibraryMessages();
        if (getCommandLineParameterArray().contains (listOutputsOption))
        {
            listAudioOutputs (getApplicationName());
            quit();
            return;
        }
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        offerJackAudioClientsOnly (mainWindow->getDeviceManager(), getApplicationName());
        // Named after the app, so that its ports read "Tolvek:out_1" and "Tolvek MIDI:in".
        jackMidi = std::make_unique<JackMidiInput> (getApplicationName() + " MIDI", mainWindow->getPluginHolder()->player);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The port forwards to the window's player: close it first.
        jackMidi = nullptr;
        // However the app ends (its close button, the desktop, Ctrl-C), the next
        // start sounds as this one did.
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder()->savePluginState();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->getPluginHolder()->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<JackMidiInput> jackMidi;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TolvekStandaloneApp(); }
