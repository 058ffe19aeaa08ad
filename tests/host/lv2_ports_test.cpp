// The LV2 build's control ports, through JUCE's LV2 hosting: a port the host
// moves reaches the plug-in and its saved state; a restored state holds
// against the ports (a session saved before the ports existed has only its
// defaults there), and the plug-in's editor then tells the host those values.
#include "battery_support.h"
#include "PluginProcessor.h"

namespace juce
{
// The framework's Linux message loop, which its own modal loops use.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using battery::Format;

const juce::String stateKey = "tolvek:StateString> \"";

juce::String stateText (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block.toString();
}

// The plug-in's own state inside the host's state text, read by a processor.
std::unique_ptr<TolvekAudioProcessor> pluginState (const juce::String& hostState)
{
    auto processor = std::make_unique<TolvekAudioProcessor> (juce::String());
    juce::MemoryBlock block;
    if (! hostState.contains (stateKey)
        || ! block.fromBase64Encoding (hostState.fromFirstOccurrenceOf (stateKey, false, false).upToFirstOccurrenceOf ("\"", false, false)))
        return nullptr;
    processor->setStateInformation (block.getData(), (int) block.getSize());
    return processor;
}

void renderOneBlock (battery::Hosted& hosted)
{
    juce::AudioBuffer<float> buffer (hosted.numChannels(), 512);
    juce::MidiBuffer midi;
    hosted.instance->processBlock (buffer, midi);
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// The host's parameters for the ports run linearly over each port's range.
struct PortRange
{
    const char* id;
    float minimum, maximum;
};
constexpr PortRange release { "release", 0.0f, 5.0f }, drivecab { "drivecab", 0.0f, 5.0f }, eqon { "eqon", 0.0f, 1.0f },
    sustain { "sustain", 0.0f, 1.0f }, program { "program", 0.0f, 255.0f }, reverbon { "reverbon", 0.0f, 1.0f };

float portValue (battery::Hosted& hosted, const PortRange& port)
{
    return port.minimum + hosted[port.id].getValue() * (port.maximum - port.minimum);
}

void movePort (battery::Hosted& hosted, const PortRange& port, float value)
{
    hosted[port.id].setValueNotifyingHost ((value - port.minimum) / (port.maximum - port.minimum));
}

void programChange (battery::Hosted& hosted, int number)
{
    juce::AudioBuffer<float> buffer (hosted.numChannels(), 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, number), 0);
    hosted.instance->processBlock (buffer, midi);
}

// The host's state text with the plug-in's own state replaced by `processor`'s.
juce::String withPluginState (const juce::String& hostState, TolvekAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const juce::String blob = hostState.fromFirstOccurrenceOf (stateKey, false, false).upToFirstOccurrenceOf ("\"", false, false);
    return hostState.replace (blob, block.toBase64Encoding());
}

void restore (battery::Hosted& hosted, const juce::String& hostState)
{
    hosted.instance->setStateInformation (hostState.toRawUTF8(), (int) hostState.getNumBytesAsUTF8());
}

// The host's state text without the port values the layer saved beside the
// plug-in's state (the last property of the state, after the plug-in's).
juce::String withoutSavedPortValues (const juce::String& hostState)
{
    const juce::String key = "<https://quarmbeck.net/plugins/tolvek:PortValues> \"";
    const int at = hostState.indexOf (key);
    if (at < 0)
        return hostState;
    const int from = hostState.substring (0, at).lastIndexOf (" ;");
    const int to = hostState.indexOf (at + key.length(), "\"") + 1;
    return hostState.substring (0, from) + hostState.substring (to);
}

// What the plug-in holds now, read from its saved state.
int heldProgram (battery::Hosted& hosted)
{
    const auto held = pluginState (stateText (*hosted.instance));
    return held != nullptr ? held->program->get() : -1;
}

// The plug-in's editor, open while the host pumps its messages.
struct OpenEditor
{
    explicit OpenEditor (battery::Hosted& h) : editor (h.instance->createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (300);
    }
    ~OpenEditor()
    {
        editor.reset();
        pumpMessages (50);
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The editor's write-back, then the blocks that take it in: JUCE's LV2 host
// reads the editor's writes during one block and sets the port at the next.
void letTheEditorWrite (battery::Hosted& hosted)
{
    pumpMessages (300);
    renderOneBlock (hosted);
    renderOneBlock (hosted);
}
} // namespace

TEST (Lv2Ports, AMovedPortReachesThePluginAndItsSavedState)
{
    const battery::BatteryHome home;
    auto hosted = battery::load (Format::lv2);
    ASSERT_NE (hosted, nullptr);
    hosted->instance->prepareToPlay (48000.0, 512);
    movePort (*hosted, release, 2.5f);
    movePort (*hosted, drivecab, 5.0f);
    movePort (*hosted, eqon, 1.0f);
    renderOneBlock (*hosted);

    const auto saved = pluginState (stateText (*hosted->instance));
    ASSERT_NE (saved, nullptr);
    EXPECT_FLOAT_EQ (saved->release->get(), 2.5f);
    EXPECT_EQ (saved->drivecab->get(), 5);
    EXPECT_TRUE (saved->eqon->get());
    EXPECT_FLOAT_EQ (saved->sustain->get(), 1.0f);
}

TEST (Lv2Ports, ARestoredStateHoldsAndTheEditorTellsTheHost)
{
    const battery::BatteryHome home;
    auto hosted = battery::load (Format::lv2);
    ASSERT_NE (hosted, nullptr);
    hosted->instance->prepareToPlay (48000.0, 512);
    renderOneBlock (*hosted);

    // The host's state text with its ports at their defaults, but the plug-in's
    // own state holding other values, and no port values of the layer's own:
    // what a session saved before the ports existed gives the plug-in.
    TolvekAudioProcessor* const source = new TolvekAudioProcessor (juce::String());
    const std::unique_ptr<TolvekAudioProcessor> owner (source);
    source->release->setValueNotifyingHost (source->release->convertTo0to1 (2.5f));
    source->eqon->setValueNotifyingHost (1.0f);
    juce::MemoryBlock block;
    source->getStateInformation (block);
    const juce::String fresh = stateText (*hosted->instance);
    ASSERT_TRUE (fresh.contains (stateKey)) << fresh;
    ASSERT_TRUE (fresh.contains (":PortValues> \"")) << fresh;
    const juce::String blob = fresh.fromFirstOccurrenceOf (stateKey, false, false).upToFirstOccurrenceOf ("\"", false, false);
    const juce::String older = withoutSavedPortValues (fresh.replace (blob, block.toBase64Encoding()));
    hosted->instance->setStateInformation (older.toRawUTF8(), (int) older.getNumBytesAsUTF8());
    for (int i = 0; i < 3; ++i)
        renderOneBlock (*hosted);

    const auto kept = pluginState (stateText (*hosted->instance));
    ASSERT_NE (kept, nullptr);
    EXPECT_FLOAT_EQ (kept->release->get(), 2.5f) << "the ports' defaults overrode the restored state";
    EXPECT_TRUE (kept->eqon->get());
    EXPECT_FLOAT_EQ (portValue (*hosted, release), 0.1f) << "the host's port changed without the editor";

    std::unique_ptr<juce::AudioProcessorEditor> editor (hosted->instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages (300);
    renderOneBlock (*hosted);
    EXPECT_FLOAT_EQ (portValue (*hosted, release), 2.5f);
    EXPECT_FLOAT_EQ (portValue (*hosted, eqon), 1.0f);
    EXPECT_FLOAT_EQ (portValue (*hosted, sustain), 1.0f);
    editor.reset();
    pumpMessages (50);

    // The echo of the editor's values changes nothing in the plug-in.
    renderOneBlock (*hosted);
    const auto after = pluginState (stateText (*hosted->instance));
    ASSERT_NE (after, nullptr);
    EXPECT_FLOAT_EQ (after->release->get(), 2.5f);
    EXPECT_TRUE (after->eqon->get());
}

// While the editor is open, the host's port follows every change the plug-in
// makes, also to a value the editor once wrote before the host moved the port
// elsewhere: a MIDI program change to 1, the host back to 0, a program change
// to 1 again; the reverb switched on, automation switching it off, the switch
// on again (here the plug-in's side of the switch is a restored state).
TEST (Lv2Ports, TheEditorTellsTheHostAValueItWroteBeforeOnceTheHostMovedAway)
{
    const battery::BatteryHome home;
    auto hosted = battery::load (battery::Format::lv2);
    ASSERT_NE (hosted, nullptr);
    hosted->instance->prepareToPlay (48000.0, 512);
    renderOneBlock (*hosted);
    const OpenEditor open (*hosted);
    ASSERT_NE (open.editor, nullptr);

    programChange (*hosted, 1);
    letTheEditorWrite (*hosted);
    EXPECT_FLOAT_EQ (portValue (*hosted, program), 1.0f);
    movePort (*hosted, program, 0.0f);
    renderOneBlock (*hosted);
    ASSERT_EQ (heldProgram (*hosted), 0) << "the plug-in did not follow the host's port";
    programChange (*hosted, 1);
    letTheEditorWrite (*hosted);
    EXPECT_EQ (heldProgram (*hosted), 1);
    EXPECT_FLOAT_EQ (portValue (*hosted, program), 1.0f) << "the host's port kept 0 after the second program change to 1";

    // The plug-in's own state as it is, with the reverb on.
    const auto switchReverbOnInThePlugin = [&hosted] {
        const juce::String current = stateText (*hosted->instance);
        const auto reverbOn = pluginState (current);
        reverbOn->reverbon->setValueNotifyingHost (1.0f);
        restore (*hosted, withPluginState (current, *reverbOn));
    };
    switchReverbOnInThePlugin();
    letTheEditorWrite (*hosted);
    EXPECT_FLOAT_EQ (portValue (*hosted, reverbon), 1.0f);
    movePort (*hosted, reverbon, 0.0f);
    renderOneBlock (*hosted);
    ASSERT_FALSE (pluginState (stateText (*hosted->instance))->reverbon->get()) << "automation did not switch the reverb off";
    switchReverbOnInThePlugin();
    letTheEditorWrite (*hosted);
    EXPECT_TRUE (pluginState (stateText (*hosted->instance))->reverbon->get());
    EXPECT_FLOAT_EQ (portValue (*hosted, reverbon), 1.0f) << "the host's port kept the reverb off";

    // The echoes changed nothing in the plug-in.
    renderOneBlock (*hosted);
    EXPECT_EQ (heldProgram (*hosted), 1);
}

// A session reopened plays what it saved, whatever the order in which the host
// hands over the saved ports and the saved state. The session: the host moved
// `program` to 1, then a MIDI program change moved the plug-in to 2 with the
// editor closed, so the saved port (1) differs from its default (0) and from
// the saved state (2). Hosts built on lilv restore the state and set the ports
// after it; Ardour sets the ports first, and the plug-in sees them at its next
// block (here after one block that takes them in). A change of the port after
// the reopening acts as usual.
TEST (Lv2Ports, AReopenedSessionPlaysItsSavedStateInEitherOrder)
{
    const battery::BatteryHome home;
    auto saving = battery::load (battery::Format::lv2);
    ASSERT_NE (saving, nullptr);
    saving->instance->prepareToPlay (48000.0, 512);
    movePort (*saving, program, 1.0f);
    renderOneBlock (*saving);
    programChange (*saving, 2);
    renderOneBlock (*saving);
    const juce::String session = stateText (*saving->instance);
    ASSERT_EQ (heldProgram (*saving), 2);
    ASSERT_FLOAT_EQ (portValue (*saving, program), 1.0f);
    saving.reset();

    enum class Order
    {
        stateThenPorts,
        portsThenState
    };
    for (const Order order : { Order::stateThenPorts, Order::portsThenState })
    {
        SCOPED_TRACE (order == Order::stateThenPorts ? "state restored, then ports set" : "ports set, then state restored");
        auto reopened = battery::load (battery::Format::lv2);
        ASSERT_NE (reopened, nullptr);
        reopened->instance->prepareToPlay (48000.0, 512);
        renderOneBlock (*reopened);
        if (order == Order::portsThenState)
        {
            movePort (*reopened, program, 1.0f);
            renderOneBlock (*reopened);
        }
        restore (*reopened, session);
        renderOneBlock (*reopened);
        renderOneBlock (*reopened);
        EXPECT_EQ (heldProgram (*reopened), 2) << "the saved port overrode the saved state";

        // Saved again and reopened once more, it still plays the same.
        const juce::String again = stateText (*reopened->instance);
        restore (*reopened, again);
        renderOneBlock (*reopened);
        EXPECT_EQ (heldProgram (*reopened), 2);

        movePort (*reopened, program, 3.0f);
        renderOneBlock (*reopened);
        EXPECT_EQ (heldProgram (*reopened), 3) << "the host's change after the reopening was lost";
    }
}
