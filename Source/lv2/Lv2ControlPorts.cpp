// Tolvek's 26 parameters as LV2 control ports.
//
// The framework's LV2 wrapper publishes parameters as patch properties. Hosts
// keep a property's shown value apart from the plug-in: Ardour 7 shows what it
// last set itself (0 at first) and reads a property's patch:Set from the plug-in
// only for file paths, so no announcement from our side reaches its controls.
// Control ports are the part of LV2 every host shows and saves, so this layer
// wraps the framework's entry points and adds one input control port per
// parameter after the framework's own ports:
//
//  - run: a port value the host changed is applied to its parameter before the
//    block, as the framework applies a patch:Set: without allocation, and with
//    no lock of ours (telling the parameter's listeners takes the framework's);
//  - state: the framework's saved state is kept as it is, so sessions saved
//    with earlier builds load unchanged, and beside it the layer keeps the
//    port values it had taken in when it saved. A plug-in may not write its
//    input ports, so a port can hold another value than its parameter (a MIDI
//    program change with the editor closed moves `program` alone). After a
//    restore a port that arrives with its saved value (as precisely as the
//    host's text keeps it) is no change, whether the host sets the ports
//    after the restore (lilv) or before it (Ardour); a session without such
//    values (saved before they were kept) holds against what the ports hold
//    at the restore;
//  - the editor: the framework's UI is wrapped too, so it gets the framework's
//    instance; while it is open, every parameter value the host's port does
//    not hold (after such a restore, or a change in the editor or by MIDI) is
//    written to the host's port, once per change of either side;
//  - the generated metadata: the framework's dsp.ttl is amended, its patch
//    properties replaced by the ports; the factory presets are written as LV2
//    presets of port values (presets.ttl), in place of the framework's preset
//    for the one program, which loads nothing.
//
// The framework's entry points are renamed at compile time (see CMakeLists.txt).
#undef lv2_descriptor
#undef lv2ui_descriptor

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include "FactoryPresets.h"
#include "Lv2Hook.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" const LV2_Descriptor* juceLv2Descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* juceLv2UiDescriptor (uint32_t index);

namespace
{
constexpr int maxPorts = 64;
constexpr const char* turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";
// The framework declares its audio ports, then five more: event in and out,
// latency, free-wheeling and enabled.
constexpr int frameworkPortsAfterAudio = 5;
// Differs from every port value: marks a value not known yet.
constexpr float notAValue = std::numeric_limits<float>::quiet_NaN();
// Hosts keep port values as text of their own precision (lilv's has eight
// digits), so a saved value comes back within this part of itself (or of 1).
constexpr float savedPortPrecision = 1.0e-6f;

bool sameAsSaved (float value, float saved)
{
    return std::abs (value - saved) <= savedPortPrecision * std::max (1.0f, std::abs (saved));
}

const LV2_Descriptor& framework() { return *juceLv2Descriptor (0); }
const LV2UI_Descriptor& frameworkUi() { return *juceLv2UiDescriptor (0); }

int firstControlPort (const juce::AudioProcessor& processor)
{
    return processor.getTotalNumInputChannels() + processor.getTotalNumOutputChannels() + frameworkPortsAfterAudio;
}

// A port carries a parameter's plain value (plainValue): the float, read
// unsnapped so a fresh instance's value equals its port's declared default
// exactly, the whole number, or 0 and 1. This brings a port's value back.
float normalised (const juce::AudioProcessorParameter& parameter, float plain)
{
    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
        return ranged->convertTo0to1 (ranged->getNormalisableRange().snapToLegalValue (plain));
    return juce::jlimit (0.0f, 1.0f, plain);
}

struct Instance
{
    LV2_Handle frameworkHandle = nullptr;
    std::vector<juce::AudioProcessorParameter*> parameters;
    int firstPort = 0;
    std::array<const float*, maxPorts> ports {};
    std::array<float, maxPorts> lastPortValue {};
    // The value each port last had, for the state and the editor's wrapper,
    // which tells the host only what its ports do not hold; how often the
    // layer took a new value in, which tells the wrapper the host moved a port
    // since it wrote; and the value the wrapper last wrote to each port, whose
    // echo changes nothing.
    std::array<std::atomic<float>, maxPorts> hostValue {};
    std::array<std::atomic<uint32_t>, maxPorts> portChanges {};
    std::array<std::atomic<float>, maxPorts> writtenByUi {};
    // Set by a restore that found ports unconnected: the next block takes them as they are.
    std::atomic<bool> portsAreBaseline { false };
    // Set by a restore with saved port values: the next block takes a port that
    // holds its saved value, as the host's text gives it back, as no change.
    std::atomic<bool> portsFromSavedState { false };
    // The state property of the port values, and the atom type it is stored as.
    LV2_URID portValuesKey = 0, stringType = 0;

    void takePortAsIs (size_t i, float value) noexcept
    {
        lastPortValue[i] = value;
        hostValue[i].store (value, std::memory_order_relaxed);
        portChanges[i].fetch_add (1, std::memory_order_release);
    }

    void applyPortChanges() noexcept
    {
        const bool baselineOnly = portsAreBaseline.load() && portsAreBaseline.exchange (false);
        const bool fromSavedState = portsFromSavedState.load() && portsFromSavedState.exchange (false);
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            if (ports[i] == nullptr)
                continue;
            const float value = *ports[i];
            if (value == lastPortValue[i] || ! std::isfinite (value))
                continue;
            if (fromSavedState && sameAsSaved (value, lastPortValue[i]))
            {
                lastPortValue[i] = value; // the saved value stays what the state goes with
                continue;
            }
            takePortAsIs (i, value);
            if (value == writtenByUi[i].load (std::memory_order_relaxed))
            {
                writtenByUi[i].store (notAValue, std::memory_order_relaxed); // the echo came back once
                continue;
            }
            if (baselineOnly)
                continue;
            auto& parameter = *parameters[i];
            if (value != plainValue (parameter))
                parameter.setValueNotifyingHost (normalised (parameter, value));
        }
    }
};

Instance* asInstance (LV2_Handle handle) { return static_cast<Instance*> (handle); }

//==============================================================================
const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

// The port values as text, one number per parameter in parameter order, exact
// for every float ("nan" for a port the layer has not taken in yet).
std::string portValuesText (const Instance& instance)
{
    std::string text;
    char number[32];
    for (size_t i = 0; i < instance.parameters.size(); ++i)
    {
        std::snprintf (number, sizeof (number), "%s%.9g", i == 0 ? "" : " ", (double) instance.hostValue[i].load());
        text += number;
    }
    return text;
}

// The saved port values, or none when the state has no such text for every parameter.
std::vector<float> savedPortValues (const Instance& instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const auto* text = static_cast<const char*> (retrieve (state, instance.portValuesKey, &size, &type, &flags));
    if (text == nullptr || type != instance.stringType || size == 0 || text[size - 1] != 0)
        return {};
    std::vector<float> values;
    for (char* end = nullptr; *text != 0 && values.size() <= instance.parameters.size(); text = end)
    {
        const float value = std::strtof (text, &end);
        if (end == text)
            return {};
        values.push_back (value);
    }
    return values.size() == instance.parameters.size() ? values : std::vector<float> {};
}

LV2_State_Status storeState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
{
    auto* instance = asInstance (handle);
    const LV2_State_Status status = frameworkState().save (instance->frameworkHandle, store, state, flags, features);
    if (status != LV2_STATE_SUCCESS)
        return status;
    const std::string text = portValuesText (*instance);
    return store (state, instance->portValuesKey, text.c_str(), text.size() + 1, instance->stringType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t flags, const LV2_Feature* const* features)
{
    auto* instance = asInstance (handle);
    const LV2_State_Status status = frameworkState().restore (instance->frameworkHandle, retrieve, state, flags, features);
    // A port that arrives with its saved value changes nothing, set before or
    // after this call; a port the host moves elsewhere afterwards (the
    // player's change) is applied as usual. Without saved values the restored
    // ones hold against what the ports hold now. A host restores outside the
    // audio thread's blocks.
    const std::vector<float> saved = savedPortValues (*instance, retrieve, state);
    bool allConnected = true;
    for (size_t i = 0; i < instance->parameters.size(); ++i)
    {
        allConnected = allConnected && instance->ports[i] != nullptr;
        if (! saved.empty())
            instance->takePortAsIs (i, saved[i]);
        else if (instance->ports[i] != nullptr)
            instance->takePortAsIs (i, *instance->ports[i]);
    }
    instance->portsAreBaseline.store (saved.empty() && ! allConnected);
    instance->portsFromSavedState.store (! saved.empty());
    return status;
}

const LV2_State_Interface stateInterface { storeState, restoreState };

//==============================================================================
// Metadata: the framework writes manifest.ttl, dsp.ttl and ui.ttl; dsp.ttl is then amended.
juce::String describePort (const juce::AudioProcessorParameter& parameter, int index)
{
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    const auto range = ranged != nullptr ? ranged->getNormalisableRange() : juce::NormalisableRange<float> (0.0f, 1.0f);
    const auto number = [] (float v) { return juce::String (v, 6, false); };
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter);
    const juce::String symbol = withId != nullptr ? withId->paramID : juce::String ("parameter_") + juce::String (index);

    juce::String port;
    port << "\t] , [\n"
         << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
         << "\t\tlv2:index " << index << " ;\n"
         << "\t\tlv2:symbol \"" << symbol << "\" ;\n"
         << "\t\tlv2:name \"" << parameter.getName (1024) << "\" ;\n"
         << "\t\tlv2:default " << number (plainValue (parameter)) << " ;\n"
         << "\t\tlv2:minimum " << number (range.start) << " ;\n"
         << "\t\tlv2:maximum " << number (range.end) << " ;\n";
    if (parameter.isBoolean())
        port << "\t\tlv2:portProperty lv2:toggled ;\n";
    else if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
        port << "\t\tlv2:portProperty lv2:integer ;\n";
    return port;
}

// Cuts from `text` every stretch that starts with `start` and ends with the
// first `end` after it (both included).
void cutAll (juce::String& text, const juce::String& start, const juce::String& end)
{
    for (int from = text.indexOf (start); from >= 0; from = text.indexOf (start))
    {
        const int to = text.indexOf (from + start.length(), end);
        if (to < 0)
            return;
        text = text.substring (0, from) + text.substring (to + end.length());
    }
}

juce::Result amendDspTtl (const juce::File& dspTtl, juce::AudioProcessor& processor)
{
    juce::String text = dspTtl.loadFileAsString();
    const juce::String portsEnd ("\t] ;\n\topts:supportedOption");
    if (! text.contains (portsEnd) || ! text.contains ("\ta lv2:Parameter ;"))
        return juce::Result::fail ("Unexpected layout of the framework's " + dspTtl.getFullPathName());

    // The patch properties go: each declaration, the plug-in's lists, and the
    // output port's patch messages (hosts would otherwise warn about every one).
    for (int at = text.indexOf ("\n\ta lv2:Parameter ;"); at >= 0; at = text.indexOf ("\n\ta lv2:Parameter ;"))
    {
        const int from = text.substring (0, at).lastIndexOf ("\n") + 1;
        const int to = text.indexOf (at, " .\n\n");
        if (to < 0)
            return juce::Result::fail ("Unterminated parameter in " + dspTtl.getFullPathName());
        text = text.substring (0, from) + text.substring (to + 4);
    }
    cutAll (text, "\tpatch:writable", " ;\n");
    cutAll (text, "\tpatch:readable", " ;\n");
    text = text.replace ("\t\tatom:supports\n\t\t\tpatch:Message ;\n", "");

    juce::String ports;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        ports << describePort (*parameters[i], firstControlPort (processor) + i);
    const int insertAt = text.lastIndexOf (portsEnd);
    text = text.substring (0, insertAt) + ports + text.substring (insertAt);

    return dspTtl.replaceWithText (text, false, false, "\n") ? juce::Result::ok() : juce::Result::fail ("Cannot write " + dspTtl.getFullPathName());
}

// Each factory preset holds the control ports' values and nothing else: a host
// applies them as any port change, and the sample set (`program`, which a
// preset leaves out) stays as it is.
juce::Result writePresets (const juce::File& bundle, const juce::String& pluginUri)
{
    const juce::File manifest = bundle.getChildFile ("manifest.ttl");
    juce::String text = manifest.loadFileAsString();
    const juce::String frameworkPresets = "<" + pluginUri + ":preset";
    if (! text.contains (frameworkPresets + "1>"))
        return juce::Result::fail ("Unexpected layout of the framework's " + manifest.getFullPathName());
    cutAll (text, frameworkPresets, " .\n\n");

    juce::String presets;
    presets << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
            << "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
            << "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    for (const auto& preset : FactoryPresets::presets)
    {
        juce::String head;
        head << "<" << pluginUri << ":preset-" << preset.uriName << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label \"" << preset.name << "\" ;\n";
        text << head << "\trdfs:seeAlso <presets.ttl> .\n\n";
        presets << head << "\tlv2:port [\n";
        for (const auto& value : preset.values)
            presets << (&value == preset.values ? "" : "\t] , [\n")
                    << "\t\tlv2:symbol \"" << value.id << "\" ;\n"
                    << "\t\tpset:value " << value.text << "\n";
        presets << "\t] .\n\n";
    }
    const juce::File presetsTtl = bundle.getChildFile ("presets.ttl");
    if (! presetsTtl.replaceWithText (presets, false, false, "\n"))
        return juce::Result::fail ("Cannot write " + presetsTtl.getFullPathName());
    return manifest.replaceWithText (text, false, false, "\n") ? juce::Result::ok() : juce::Result::fail ("Cannot write " + manifest.getFullPathName());
}

struct RecallFeature
{
    int (*doRecall) (const char*);
};

int recall (const char* libraryPath)
{
    auto* inner = static_cast<const RecallFeature*> (framework().extension_data (turtleRecallUri));
    if (inner == nullptr || inner->doRecall == nullptr)
        return 1;
    const int written = inner->doRecall (libraryPath);
    if (written != 0)
        return written;

    const juce::ScopedJuceInitialiser_GUI initialiser;
    const auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2);
    processor->enableAllBuses();
    const juce::String path = juce::CharPointer_UTF8 (libraryPath);
    const juce::File library = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    auto result = amendDspTtl (library.getSiblingFile ("dsp.ttl"), *processor);
    if (result.wasOk())
        result = writePresets (library.getParentDirectory(), framework().URI);
    if (result.failed())
        std::fprintf (stderr, "%s\n", result.getErrorMessage().toRawUTF8());
    return result.wasOk() ? 0 : 1;
}

const RecallFeature recallFeature { recall };

//==============================================================================
LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    Lv2Hook::takeCreatedInstance();
    const LV2_Handle inner = framework().instantiate (&framework(), rate, bundle, features);
    juce::AudioProcessor* processor = Lv2Hook::takeCreatedInstance();
    if (inner == nullptr)
        return nullptr;
    if (processor == nullptr || processor->getParameters().size() > maxPorts)
    {
        framework().cleanup (inner);
        return nullptr;
    }

    auto* instance = new Instance();
    instance->frameworkHandle = inner;
    // The framework has refused to instantiate without a URID map.
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
        {
            const auto* map = static_cast<const LV2_URID_Map*> ((*feature)->data);
            instance->portValuesKey = map->map (map->handle, (juce::String (framework().URI) + ":PortValues").toRawUTF8());
            instance->stringType = map->map (map->handle, LV2_ATOM__String);
        }
    for (auto* parameter : processor->getParameters())
        instance->parameters.push_back (parameter);
    instance->firstPort = firstControlPort (*processor);
    // The first block compares each port with its parameter.
    instance->lastPortValue.fill (notAValue);
    for (auto* values : { &instance->hostValue, &instance->writtenByUi })
        for (auto& value : *values)
            value.store (notAValue);
    return instance;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto* instance = asInstance (handle);
    const int index = (int) port - instance->firstPort;
    if (index >= 0 && index < (int) instance->parameters.size())
        instance->ports[(size_t) index] = static_cast<const float*> (data);
    else
        framework().connect_port (instance->frameworkHandle, port, data);
}

void activate (LV2_Handle handle) { framework().activate (asInstance (handle)->frameworkHandle); }
void deactivate (LV2_Handle handle) { framework().deactivate (asInstance (handle)->frameworkHandle); }

void run (LV2_Handle handle, uint32_t sampleCount)
{
    auto* instance = asInstance (handle);
    instance->applyPortChanges();
    framework().run (instance->frameworkHandle, sampleCount);
}

void cleanup (LV2_Handle handle)
{
    auto* instance = asInstance (handle);
    framework().cleanup (instance->frameworkHandle);
    delete instance;
}

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &stateInterface;
    if (std::strcmp (uri, turtleRecallUri) == 0)
        return &recallFeature;
    return framework().extension_data (uri);
}

//==============================================================================
// The editor: the framework's UI with the framework's instance, plus the
// write-back of parameter values to the host's ports.
struct UiInstance
{
    LV2UI_Handle frameworkUi = nullptr;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    Instance* instance = nullptr;
    // The value last written to each port, and how often the port had changed then.
    std::array<float, maxPorts> sent {};
    std::array<uint32_t, maxPorts> sentAtChange {};

    void sendChangedValues()
    {
        for (size_t i = 0; i < instance->parameters.size(); ++i)
        {
            const float value = plainValue (*instance->parameters[i]);
            const uint32_t portChanges = instance->portChanges[i].load (std::memory_order_acquire);
            // Written already, unless the host has moved the port since.
            const bool waitingForEcho = value == sent[i] && portChanges == sentAtChange[i];
            if (waitingForEcho || value == instance->hostValue[i].load (std::memory_order_relaxed))
                continue;
            sent[i] = value;
            sentAtChange[i] = portChanges;
            instance->writtenByUi[i].store (value, std::memory_order_relaxed);
            write (controller, (uint32_t) (instance->firstPort + (int) i), sizeof (float), 0, &value);
        }
    }
};

UiInstance* asUi (LV2UI_Handle handle) { return static_cast<UiInstance*> (handle); }

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char* pluginUri, const char* bundle, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    Instance* instance = nullptr;
    std::vector<const LV2_Feature*> innerFeatures;
    LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, nullptr };
    for (auto* feature = features; feature != nullptr && *feature != nullptr; ++feature)
    {
        if (std::strcmp ((*feature)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*feature)->data != nullptr)
        {
            instance = asInstance ((*feature)->data);
            instanceAccess.data = instance->frameworkHandle;
            innerFeatures.push_back (&instanceAccess);
        }
        else
        {
            innerFeatures.push_back (*feature);
        }
    }
    innerFeatures.push_back (nullptr);
    if (instance == nullptr)
        return nullptr;

    const LV2UI_Handle inner = frameworkUi().instantiate (&frameworkUi(), pluginUri, bundle, write, controller, widget, innerFeatures.data());
    if (inner == nullptr)
        return nullptr;
    auto* ui = new UiInstance();
    ui->frameworkUi = inner;
    ui->write = write;
    ui->controller = controller;
    ui->instance = instance;
    ui->sent.fill (notAValue); // the first idle call sends what the host's ports do not hold
    return ui;
}

void cleanupUi (LV2UI_Handle handle)
{
    frameworkUi().cleanup (asUi (handle)->frameworkUi);
    delete asUi (handle);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    frameworkUi().port_event (asUi (handle)->frameworkUi, port, size, format, buffer);
}

template <typename Interface>
const Interface* frameworkUiInterface (const char* uri)
{
    return static_cast<const Interface*> (frameworkUi().extension_data (uri));
}

int idle (LV2UI_Handle handle)
{
    auto* ui = asUi (handle);
    const int result = frameworkUiInterface<LV2UI_Idle_Interface> (LV2_UI__idleInterface)->idle (ui->frameworkUi);
    ui->sendChangedValues();
    return result;
}

int resize (LV2UI_Feature_Handle handle, int width, int height)
{
    return frameworkUiInterface<LV2UI_Resize> (LV2_UI__resize)->ui_resize (asUi (handle)->frameworkUi, width, height);
}

uint32_t getOptions (LV2_Handle handle, LV2_Options_Option* options)
{
    return frameworkUiInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->get (asUi (handle)->frameworkUi, options);
}

uint32_t setOptions (LV2_Handle handle, const LV2_Options_Option* options)
{
    return frameworkUiInterface<LV2_Options_Interface> (LV2_OPTIONS__interface)->set (asUi (handle)->frameworkUi, options);
}

const LV2UI_Idle_Interface idleInterface { idle };
const LV2UI_Resize resizeInterface { nullptr, resize };
const LV2_Options_Interface optionsInterface { getOptions, setOptions };

const void* uiExtensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resizeInterface;
    if (std::strcmp (uri, LV2_OPTIONS__interface) == 0)
        return &optionsInterface;
    return frameworkUi().extension_data (uri);
}
} // namespace

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
    {
        if (index != 0)
            return nullptr;
        static const LV2_Descriptor descriptor { framework().URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
        return &descriptor;
    }

    LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
    {
        if (index != 0)
            return nullptr;
        static const LV2UI_Descriptor descriptor { frameworkUi().URI, instantiateUi, cleanupUi, portEvent, uiExtensionData };
        return &descriptor;
    }
}
