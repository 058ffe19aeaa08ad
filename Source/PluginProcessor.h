#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "PluginSamplePath.h"
#include "engine/Instrument.h"

// A parameter's plain value: the float, the whole number, or 0 / 1 for a switch.
float plainValue (const juce::AudioProcessorParameter& parameter);

struct SetPollLink;

// The plug-in: adapts the Instrument (Source/engine) to the host. It owns
// the 26 parameters, the saved state, the sample folder and its path file,
// reads the parameters once per block and hands the block to the Instrument.
class TolvekAudioProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorListener
{
public:
    static constexpr int numParameters = 26;

    TolvekAudioProcessor();
    // For the renderer and tests: uses `sampleFolder` and never reads the path file.
    explicit TolvekAudioProcessor (const juce::String& sampleFolder);
    ~TolvekAudioProcessor() override;

    const juce::String getName() const override { return "Tolvek"; }
    void prepareToPlay (double, int) override
    {
        resetAndLoadSet();
        keyboardState.reset();
    }
    void releaseResources() override { keyboardState.reset(); }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    // A host's reset, from any thread (a VST3 host may call it on its audio
    // thread): voices and filters only. It opens no file and waits for no
    // decode; the message thread's poll loads the set of `program`.
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The one program has a name: hosts list it, and show an empty one as a blank entry.
    const juce::String getProgramName (int index) override { return index == 0 ? "Default" : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // True when the bytes are a state block this processor restores (ignoring the rest).
    static bool isStateBlock (const void* data, int sizeInBytes);

    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;

    // Loads the set file `fileName` of the sample folder into the given set
    // members (the main or the tine set's), on the message thread, or when
    // preparing or restoring; the audio thread takes the new set at its next block.
    void loadSamples (juce::String fileName, short* zoneCount, const short** samplesOut, const tableDataType** tableOut);

    // Loads the set at `position` of the sample folder's list, by the file
    // system's own name; a position outside the list empties the set. What the
    // editor's set list does when an item is chosen.
    void loadListedSet (int position);

    // Loads the set at `program` if it changed or a reset asked for it (the
    // audio thread only records that). A poll runs this on the message thread
    // every 33 ms, with the editor open or not; the renderer between blocks.
    void loadRequestedSet();

    // Drive stage actions that the editor and the parameter listener trigger;
    // from any thread but the audio thread they take effect at the next block.
    void setTubeCurves() { instrument.setTubeCurves(); }
    void updateCabinet() { instrument.updateCabinet (drivecab->get(), (int) getSampleRate()); }
    void selectCabinet (int cabinetIndex) { instrument.selectCabinet (cabinetIndex); }

    // The sample folder, chosen in the editor and kept in the path file: false
    // when the path file cannot hold its path (SamplePath::pathFileRefusal),
    // or when the path file could not be written (the folder then holds for
    // this instance only, as it does for the second call, which takes any path
    // that fits the buffer).
    bool chooseSampleFolder (const juce::String& folderPath);
    bool setSampleFolderForThisInstance (const juce::String& folderPath);
    juce::File getSampleFolder() const { return SamplePath::folder (samplePath); }

    juce::RangedAudioParameter* getParameterById (const juce::String& id) const;
    float parameterValue (int index) const { return plainValue (*parameterList[(size_t) index]); }

    uint32_t setSwapsSeen() const { return instrument.sets.swapsSeen(); } // for tests

    juce::MidiKeyboardState keyboardState;
    Instrument instrument;

    // The loaded sets as the loader sees them, and the last file name loaded.
    const short*& samples = instrument.sets.loaded.samples;
    const tableDataType*& table = instrument.sets.loaded.table;
    short& tableSize = instrument.sets.loaded.tableSize;
    short& setKind = instrument.sets.loaded.setKind;
    const short*& tineSamples = instrument.sets.loaded.tineSamples;
    const tableDataType*& tineTable = instrument.sets.loaded.tineTable;
    short& tineTableSize = instrument.sets.loaded.tineTableSize;
    const std::string& loadedSetName = instrument.sets.loadedSetName;

    char samplePath[SamplePath::bufferSize] {};

    juce::AudioParameterFloat *attack = nullptr, *release = nullptr, *decay = nullptr, *sustain = nullptr,
                              *tinemix = nullptr, *low = nullptr, *mid = nullptr, *high = nullptr,
                              *tremspeed = nullptr, *tremapm = nullptr, *drivegain = nullptr, *reverbmix = nullptr,
                              *reverbrefecl = nullptr, *roomsize = nullptr, *tail = nullptr,
                              *chorusdelay = nullptr, *chorusmix = nullptr, *mainout = nullptr;
    juce::AudioParameterInt *drivecab = nullptr, *program = nullptr;
    juce::AudioParameterBool *choruson = nullptr, *reverbon = nullptr, *eqon = nullptr, *tineon = nullptr,
                             *tremon = nullptr, *driveon = nullptr;

private:
    TolvekAudioProcessor (bool readPathFile, const juce::String& sampleFolder);
    static BusesProperties makeBuses();
    void createParameters();
    void resetVoicesAndFilters();
    // Preparing and restoring: the first block after them plays the set of `program`.
    void resetAndLoadSet();
    void selectSetForProgram();
    // Loads the set at `position` of the folder's list, by the file system's own
    // name; outside the list, empties the set or leaves it as it is.
    void loadSetAt (int position, bool emptyWhenNotListed);
    Params blockParams() const;

    std::vector<juce::RangedAudioParameter*> parameterList;
    std::atomic<bool> programChanged { false };
    // This instance's place in the message thread's poll (PluginProcessor.cpp).
    std::shared_ptr<SetPollLink> setPollLink;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvekAudioProcessor)
};
