// The built LV2 bundle driven through its entry points by a host of a few
// lines, so that ports and state reach the plug-in in exactly the orders real
// hosts use when they reopen a session: lilv's lilv_state_restore calls the
// plug-in's restore() and sets the saved port values after it; Ardour sets
// the session's port values first and restores after; both then run.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "PluginProcessor.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// The framework's two audio outputs, event in and out, latency, free-wheeling
// and enabled come first; then one control port per parameter.
constexpr uint32_t audioOut[] = { 0, 1 }, eventIn = 2, eventOut = 3, latency = 4, freeWheeling = 5, enabled = 6;
constexpr uint32_t firstControlPort = 7;
constexpr int programParameter = 19;
constexpr uint32_t blockLength = 256;
constexpr size_t eventBufferBytes = 16384;

struct UridMap
{
    LV2_URID_Map feature { this, &UridMap::map };
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const std::lock_guard<std::mutex> lock (self.mutex);
        return self.ids.emplace (uri, (LV2_URID) self.ids.size() + 1).first->second;
    }
    LV2_URID operator() (const char* uri) { return map (this, uri); }
};

// Saved properties by key, as a host keeps them between save and restore.
struct SavedState
{
    struct Value
    {
        std::vector<char> bytes;
        uint32_t type = 0;
    };
    std::map<uint32_t, Value> properties;

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        const auto* bytes = static_cast<const char*> (value);
        static_cast<SavedState*> (handle)->properties[key] = { std::vector<char> (bytes, bytes + size), type };
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& properties = static_cast<SavedState*> (handle)->properties;
        const auto found = properties.find (key);
        if (found == properties.end())
            return nullptr;
        *size = found->second.bytes.size();
        *type = found->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second.bytes.data();
    }
};

struct Plugin
{
    Plugin()
    {
        library = dlopen (TOLVEK_LV2_BUNDLE "/libTolvek.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        using DescriptorFunction = const LV2_Descriptor* (*) (uint32_t);
        if (auto function = reinterpret_cast<DescriptorFunction> (dlsym (library, "lv2_descriptor")))
            descriptor = function (0);
    }
    ~Plugin()
    {
        if (library != nullptr)
            dlclose (library);
    }
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

// One instance with its ports connected to buffers of its own.
struct DirectInstance
{
    DirectInstance (const LV2_Descriptor& d, UridMap& m) : descriptor (d), map (m)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        handle = descriptor.instantiate (&descriptor, 48000.0, TOLVEK_LV2_BUNDLE, features);
        if (handle == nullptr)
            return;
        for (size_t c = 0; c < 2; ++c)
            descriptor.connect_port (handle, audioOut[c], audio[c].data());
        descriptor.connect_port (handle, eventIn, eventsIn.data());
        descriptor.connect_port (handle, eventOut, eventsOut.data());
        descriptor.connect_port (handle, latency, &latencyValue);
        descriptor.connect_port (handle, freeWheeling, &freeWheelingValue);
        descriptor.connect_port (handle, enabled, &enabledValue);
        const TolvekAudioProcessor defaults { juce::String() };
        for (int i = 0; i < TolvekAudioProcessor::numParameters; ++i)
        {
            controls[(size_t) i] = defaults.parameterValue (i);
            descriptor.connect_port (handle, firstControlPort + (uint32_t) i, &controls[(size_t) i]);
        }
        descriptor.activate (handle);
    }
    ~DirectInstance()
    {
        if (handle == nullptr)
            return;
        descriptor.deactivate (handle);
        descriptor.cleanup (handle);
    }

    // One block, with a MIDI program change at its start when `programNumber` is given.
    void run (int programNumber = -1)
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
        in->atom = { sizeof (LV2_Atom_Sequence_Body), map (LV2_ATOM__Sequence) };
        in->body = { 0, 0 };
        if (programNumber >= 0)
        {
            auto* event = reinterpret_cast<LV2_Atom_Event*> (in + 1);
            event->time.frames = 0;
            event->body = { 2, map (LV2_MIDI__MidiEvent) };
            auto* bytes = reinterpret_cast<uint8_t*> (event + 1);
            bytes[0] = 0xc0;
            bytes[1] = (uint8_t) programNumber;
            in->atom.size += (uint32_t) lv2_atom_pad_size (sizeof (LV2_Atom_Event) + 2);
        }
        auto* out = reinterpret_cast<LV2_Atom*> (eventsOut.data());
        *out = { (uint32_t) (eventBufferBytes - sizeof (LV2_Atom)), map (LV2_ATOM__Chunk) };
        descriptor.run (handle, blockLength);
    }

    const LV2_State_Interface& stateInterface() const
    {
        return *static_cast<const LV2_State_Interface*> (descriptor.extension_data (LV2_STATE__interface));
    }
    SavedState save()
    {
        SavedState state;
        stateInterface().save (handle, &SavedState::store, &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return state;
    }
    void restore (SavedState& state) { stateInterface().restore (handle, &SavedState::retrieve, &state, 0, features); }

    // The `program` the plug-in holds: its own state, saved now, read by a processor.
    int heldProgram()
    {
        SavedState state = save();
        const auto found = state.properties.find (map ("https://quarmbeck.net/plugins/tolvek:StateString"));
        if (found == state.properties.end())
            return -1;
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (juce::String::fromUTF8 (found->second.bytes.data(), (int) strnlen (found->second.bytes.data(), found->second.bytes.size()))))
            return -1;
        auto processor = std::make_unique<TolvekAudioProcessor> (juce::String());
        processor->setStateInformation (block.getData(), (int) block.getSize());
        return processor->program->get();
    }

    float& port (int parameter) { return controls[(size_t) parameter]; }

    const LV2_Descriptor& descriptor;
    UridMap& map;
    int32_t maxBlock = (int32_t) blockLength;
    std::array<LV2_Options_Option, 2> options {};
    LV2_Feature mapFeature { LV2_URID__map, &map.feature };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
    const LV2_Feature* features[4] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };
    LV2_Handle handle = nullptr;

    std::array<std::array<float, blockLength>, 2> audio {};
    alignas (8) std::array<char, eventBufferBytes> eventsIn {}, eventsOut {};
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
    std::array<float, TolvekAudioProcessor::numParameters> controls {};
};
} // namespace

// The session: the host moved `program` to 1, then a MIDI program change moved
// the plug-in to 2 with no editor open. The saved port (1) differs from its
// default (0) and from the saved state (2); reopened in either order, the
// plug-in plays 2, and a change of the port after that is applied.
TEST (Lv2SessionOrder, AReopenedSessionPlaysItsSavedStateInTheOrdersOfLilvAndArdour)
{
    const Plugin plugin;
    ASSERT_NE (plugin.descriptor, nullptr) << dlerror();
    UridMap map;

    DirectInstance saving (*plugin.descriptor, map);
    ASSERT_NE (saving.handle, nullptr);
    saving.port (programParameter) = 1.0f;
    saving.run();
    saving.run (2);
    saving.run();
    ASSERT_EQ (saving.heldProgram(), 2);
    SavedState session = saving.save();
    const float savedPort = saving.port (programParameter);

    enum class Order
    {
        lilv,
        ardour
    };
    for (const Order order : { Order::lilv, Order::ardour })
    {
        SCOPED_TRACE (order == Order::lilv ? "restore(), then the ports set (lilv)" : "ports set, then restore() (Ardour)");
        DirectInstance reopened (*plugin.descriptor, map);
        ASSERT_NE (reopened.handle, nullptr);
        if (order == Order::ardour)
            reopened.port (programParameter) = savedPort;
        reopened.restore (session);
        if (order == Order::lilv)
            reopened.port (programParameter) = savedPort;
        reopened.run();
        reopened.run();
        EXPECT_EQ (reopened.heldProgram(), 2) << "the saved port overrode the saved state";

        reopened.port (programParameter) = 3.0f;
        reopened.run();
        EXPECT_EQ (reopened.heldProgram(), 3) << "the host's change after the reopening was lost";
    }
}
