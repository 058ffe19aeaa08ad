#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "lv2/Lv2Hook.h"

#include "engine/DenormalsFlushed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

// One instance as the message thread's poll sees it. The poll holds `busy`
// while it loads the instance's set; the instance's destructor takes it to
// clear `processor`, so it waits for a load in progress (one decode at most)
// and the poll never reaches the instance again.
struct SetPollLink
{
    explicit SetPollLink (TolvekAudioProcessor& p) : processor (&p) {}
    std::mutex busy;
    TolvekAudioProcessor* processor;
};

namespace
{
constexpr const char* stateTag = "MYPLUGINSETTINGS";

// How often the message thread looks for a changed `program`, as the editor polls.
constexpr int programPollMilliseconds = 33;

// The message thread's poll for a changed `program`, one for the process. A
// host may destroy an instance on any thread, and juce::Timer may still call
// a timer once after stopTimer() returns on another thread: so no instance is
// a timer itself. The poll lives as long as the process and reaches each
// instance only through its link.
class SetPoll : private juce::Timer
{
public:
    static SetPoll& get()
    {
        static SetPoll poll;
        return poll;
    }

    void add (const std::shared_ptr<SetPollLink>& link)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        links.push_back (link);
        if (links.size() == 1)
            startTimer (programPollMilliseconds);
    }

    void remove (const SetPollLink& link)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        links.erase (std::remove_if (links.begin(), links.end(), [&link] (const auto& l) { return l.get() == &link; }), links.end());
        if (links.empty())
            stopTimer();
    }

private:
    void timerCallback() override
    {
        std::vector<std::shared_ptr<SetPollLink>> current;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            current = links;
        }
        for (const auto& link : current)
        {
            const std::lock_guard<std::mutex> busy (link->busy);
            if (link->processor != nullptr)
                link->processor->loadRequestedSet();
        }
    }

    std::mutex mutex;
    std::vector<std::shared_ptr<SetPollLink>> links;
};
} // namespace

//==============================================================================
TolvekAudioProcessor::BusesProperties TolvekAudioProcessor::makeBuses()
{
    // The output bus is active by default: hosts that follow the declared
    // defaults would otherwise give the instrument no output channels at all.
    BusesProperties buses;
    // JUCE's LV2 host leaves the ports of an inactive bus unconnected, so the
    // LV2 build declares no input bus; the voices overwrite channel 0 anyway.
    if (juce::PluginHostType::getPluginLoadedAs() != wrapperType_LV2)
        buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), false);
    return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

TolvekAudioProcessor::TolvekAudioProcessor() : TolvekAudioProcessor (true, {}) {}

TolvekAudioProcessor::TolvekAudioProcessor (const juce::String& sampleFolder) : TolvekAudioProcessor (false, sampleFolder) {}

TolvekAudioProcessor::TolvekAudioProcessor (bool readPathFile, const juce::String& sampleFolder)
    : juce::AudioProcessor (makeBuses())
{
    instrument.drive.setTubeCurves();
    if (readPathFile)
        SamplePath::read (samplePath);
    else
        setSampleFolderForThisInstance (sampleFolder);
    createParameters();
    addListener (this);
    setPollLink = std::make_shared<SetPollLink> (*this);
    SetPoll::get().add (setPollLink);
}

TolvekAudioProcessor::~TolvekAudioProcessor()
{
    {
        // On the message thread no load of the poll can be running: no wait.
        const std::lock_guard<std::mutex> busy (setPollLink->busy);
        setPollLink->processor = nullptr;
    }
    SetPoll::get().remove (*setPollLink);
    removeListener (this);
}

void TolvekAudioProcessor::createParameters()
{
    using Float = juce::AudioParameterFloat;
    using Int = juce::AudioParameterInt;
    using Bool = juce::AudioParameterBool;
    const auto add = [this] (auto*& member, auto* parameter) { addParameter (member = parameter); };
    add (attack, new Float ({ "attack", 1 }, "Attack", 0.0f, 1.0f, 0.0f));
    add (release, new Float ({ "release", 1 }, "Release", 0.0f, 5.0f, 0.1f));
    add (decay, new Float ({ "decay", 1 }, "Decay", 0.0f, 1.0f, 0.0f));
    add (sustain, new Float ({ "sustain", 1 }, "Sustain", 0.0f, 1.0f, 1.0f));
    add (tinemix, new Float ({ "tinemix", 1 }, "Tine Mix", 0.0f, 1.0f, 0.0f));
    add (low, new Float ({ "low", 1 }, "Low", 0.1778f, 5.6234f, 1.0f));
    add (mid, new Float ({ "mid", 1 }, "Mid", 0.1778f, 5.6234f, 1.0f));
    add (high, new Float ({ "high", 1 }, "High", 0.1778f, 5.6234f, 1.0f));
    add (tremspeed, new Float ({ "tremspeed", 1 }, "Trem Speed", 0.0f, 1.0f, 0.5f));
    add (tremapm, new Float ({ "tremapm", 1 }, "Trem Amp", 0.0f, 1.0f, 0.5f));
    add (drivegain, new Float ({ "drivegain", 1 }, "Drive Gain", 1.0f, 50.0f, 1.0f));
    add (reverbmix, new Float ({ "reverbmix", 1 }, "Reverb Mix", 0.0f, 1.0f, 0.3f));
    add (reverbrefecl, new Float ({ "reverbrefecl", 1 }, "Reflection Fact.", 0.0f, 1.0f, 0.3f));
    add (roomsize, new Float ({ "roomsize", 1 }, "Room Size", 10.0f, 100.0f, 10.0f));
    add (tail, new Float ({ "tail", 1 }, "Reverb Tail", 0.0f, 1.0f, 0.2f));
    add (chorusdelay, new Float ({ "chorusdelay", 1 }, "Chorus Speed.", 0.3f, 8.0f, 3.0f));
    add (chorusmix, new Float ({ "chorusmix", 1 }, "Chorus Streng.", 0.1f, 1.0f, 0.5f));
    add (mainout, new Float ({ "mainout", 1 }, "Output Vol.", 0.0f, 5.0f, 1.0f));
    add (drivecab, new Int ({ "drivecab", 1 }, "Cabinet", 0, 5, 3, juce::String()));
    add (program, new Int ({ "program", 1 }, "Program", 0, 255, 0, juce::String()));
    add (choruson, new Bool ({ "choruson", 1 }, "Chorus", false, juce::String()));
    add (reverbon, new Bool ({ "reverbon", 1 }, "Reverb", false, juce::String()));
    add (eqon, new Bool ({ "eqon", 1 }, "EQ", false, juce::String()));
    add (tineon, new Bool ({ "tineon", 1 }, "Tine Octave Up", false, juce::String()));
    add (tremon, new Bool ({ "tremon", 1 }, "Trem", false, juce::String()));
    add (driveon, new Bool ({ "driveon", 1 }, "Drive", false, juce::String()));

    for (auto* p : getParameters())
        parameterList.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));
    jassert ((int) parameterList.size() == numParameters);
}

juce::RangedAudioParameter* TolvekAudioProcessor::getParameterById (const juce::String& id) const
{
    for (auto* p : parameterList)
        if (p->paramID == id)
            return p;
    return nullptr;
}

float plainValue (const juce::AudioProcessorParameter& parameter)
{
    if (auto* f = dynamic_cast<const juce::AudioParameterFloat*> (&parameter))
        return f->get();
    if (auto* i = dynamic_cast<const juce::AudioParameterInt*> (&parameter))
        return (float) i->get();
    if (auto* b = dynamic_cast<const juce::AudioParameterBool*> (&parameter))
        return b->get() ? 1.0f : 0.0f;
    return parameter.getValue();
}

juce::AudioProcessorEditor* TolvekAudioProcessor::createEditor() { return new TolvekAudioProcessorEditor (*this); }

//==============================================================================
void TolvekAudioProcessor::reset()
{
    resetVoicesAndFilters();
    programChanged.store (true); // the poll chooses the set
}

void TolvekAudioProcessor::resetVoicesAndFilters()
{
    // Hosts hold the callback lock while they process, so the audio state is
    // never rewritten under a running block; no decode takes this lock.
    const juce::ScopedLock processingLock (getCallbackLock());
    instrument.prepare (getSampleRate());
    instrument.reset (drivecab->get());
}

void TolvekAudioProcessor::resetAndLoadSet()
{
    resetVoicesAndFilters();
    selectSetForProgram();
}

void TolvekAudioProcessor::loadSetAt (int position, bool emptyWhenNotListed)
{
    const std::string folder = SamplePath::folderPath (samplePath);
    const std::vector<std::string> sets = SamplePath::listSetFiles (folder);
    const bool listed = position >= 0 && position < (int) sets.size();
    if (listed || emptyWhenNotListed)
        instrument.sets.load (folder, listed ? sets[(size_t) position] : std::string(), SetStore::Slot::main);
}

// A folder with too few sets for `program` leaves the set in place.
void TolvekAudioProcessor::selectSetForProgram() { loadSetAt (program->get(), false); }

void TolvekAudioProcessor::loadListedSet (int position) { loadSetAt (position, true); }

void TolvekAudioProcessor::loadRequestedSet()
{
    if (programChanged.load() && programChanged.exchange (false))
        selectSetForProgram();
}

void TolvekAudioProcessor::loadSamples (juce::String fileName, short* zoneCount, const short**, const tableDataType**)
{
    const auto slot = zoneCount == &tineTableSize ? SetStore::Slot::tine : SetStore::Slot::main;
    instrument.sets.load (SamplePath::folderPath (samplePath), fileName.toStdString(), slot);
}

bool TolvekAudioProcessor::chooseSampleFolder (const juce::String& folderPath)
{
    return SamplePath::pathFileRefusal (folderPath.toStdString()).isEmpty() && setSampleFolderForThisInstance (folderPath)
        && SamplePath::write (samplePath);
}

bool TolvekAudioProcessor::setSampleFolderForThisInstance (const juce::String& folderPath)
{
    if (! SamplePath::set (samplePath, folderPath))
        return false;
    instrument.sets.forgetLoadedNames();
    return true;
}

//==============================================================================
void TolvekAudioProcessor::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    if (parameterIndex < 0 || parameterIndex >= (int) parameterList.size())
        return;
    const auto* changed = parameterList[(size_t) parameterIndex];
    if (changed == drivecab)
        updateCabinet();
    else if (changed == eqon)
        instrument.initEqualiser ((int) getSampleRate());
    else if (changed == program)
        programChanged.store (true); // only recorded: this may be the audio thread
}

Params TolvekAudioProcessor::blockParams() const
{
    Params p; // fields in declaration order
    p.voices = { attack->get(), release->get(), decay->get(), sustain->get(), tinemix->get(),
                 tremspeed->get(), tremapm->get(), tineon->get(), tremon->get() };
    p.stages = { driveon->get(), drivegain->get(), drivecab->get(), eqon->get(), low->get(), mid->get(), high->get(),
                 choruson->get(), chorusdelay->get(), chorusmix->get(), reverbon->get(), reverbrefecl->get(),
                 reverbmix->get(), tail->get(), roomsize->get() };
    p.mainout = mainout->get();
    return p;
}

void TolvekAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const DenormalsFlushed noDenormals;
    instrument.beginBlock();

    const int numSamples = buffer.getNumSamples();
    const int numInputs = getTotalNumInputChannels();
    const int numOutputs = getTotalNumOutputChannels();
    // Output channels without input are silent, except those about to be
    // written whole: channel 0 receives the render, channel 1 its copy.
    const bool copyToSecond = numOutputs == 2 && buffer.getNumChannels() >= 2;
    for (int channel = juce::jmax (numInputs, copyToSecond ? 2 : 1); channel < numOutputs; ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    // Parameters are read once per block: hosts change them between blocks, and
    // the output equals reading them at every sample for values held over a block.
    const Params params = blockParams();
    for (const auto metadata : midi)
    {
        const int programNumber = instrument.handleMidi (metadata.data, metadata.numBytes, params);
        if (programNumber >= 0)
            *program = programNumber; // tells the host and the listeners, only when it changes
    }

    instrument.render (buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr, numSamples, params);
    if (copyToSecond)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    instrument.endBlock();
}

//==============================================================================
void TolvekAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement xml (stateTag);
    for (auto* p : parameterList)
        xml.setAttribute (juce::Identifier (p->paramID), (double) p->getValue());
    destData.reset();
    copyXmlToBinary (xml, destData);
}

namespace
{
// The XML a state block holds; null when the bytes are no state block.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return nullptr;

    const auto* bytes = static_cast<const uint8_t*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;

    const int32_t declaredLength = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return nullptr;

    const int textLength = juce::jmin ((int) declaredLength, sizeInBytes - 8);
    const char* textStart = reinterpret_cast<const char*> (bytes + 8);
    // Bytes that are no UTF-8 cannot be parsed safely: such a block is unparsable.
    if (bytes[8] != 0 && ! juce::CharPointer_UTF8::isValidString (textStart, textLength))
        return nullptr;
    const juce::String text = bytes[8] == 0 ? juce::String() : juce::String::fromUTF8 (textStart, textLength);

    return juce::parseXML (text);
}
} // namespace

bool TolvekAudioProcessor::isStateBlock (const void* data, int sizeInBytes)
{
    const std::unique_ptr<juce::XmlElement> xml = parseStateBlock (data, sizeInBytes);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase (stateTag);
}

void TolvekAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const std::unique_ptr<juce::XmlElement> xml = parseStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    if (xml->getTagName().equalsIgnoreCase (stateTag))
    {
        for (auto* p : parameterList)
        {
            const juce::Identifier id (p->paramID);
            float value = xml->hasAttribute (id) ? (float) xml->getDoubleAttribute (id) : p->getValue();
            // "nan" or "inf" would pass the framework's clamp and poison the effect
            // lines for good; they count as no number. Switches do not clamp at all.
            value = std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
            p->setValue (value); // nobody is told: hosts read the values back (the LV2 build's from its ports)
        }
    }
    resetAndLoadSet();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new TolvekAudioProcessor();
    Lv2Hook::instanceCreated (*processor); // the LV2 build's control ports bind to it
    return processor;
}
