// Processor identity, the parameter set and the saved state block.
#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <cmath>
#include <random>

namespace
{
// The state block's length field: bytes 4 to 7, little-endian.
void setLengthField (std::vector<uint8_t>& bytes, uint32_t length)
{
    // Writes the low byte first, so 0x7FFF becomes FF 7F 00 00 at bytes 4 to 7; `at` throws rather
    // than writing past a vector shorter than eight bytes.
    for (size_t k = 0; k < 4; ++k)
        bytes.at (4 + k) = (uint8_t) (length >> (8 * k));
}

// One expected parameter, with its range and default in plain units, not normalised.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

// Index order is what hosts, saved states and the editor rely on.
const ParameterRow parameterRows[] = {
    { "attack", "Attack", 0, 1, 0 },
    { "release", "Release", 0, 5, 0.1f },
    { "decay", "Decay", 0, 1, 0 },
    { "sustain", "Sustain", 0, 1, 1 },
    { "tinemix", "Tine Mix", 0, 1, 0 },
    { "low", "Low", 0.1778f, 5.6234f, 1 },
    { "mid", "Mid", 0.1778f, 5.6234f, 1 },
    { "high", "High", 0.1778f, 5.6234f, 1 },
    { "tremspeed", "Trem Speed", 0, 1, 0.5f },
    { "tremapm", "Trem Amp", 0, 1, 0.5f },
    { "drivegain", "Drive Gain", 1, 50, 1 },
    { "reverbmix", "Reverb Mix", 0, 1, 0.3f },
    { "reverbrefecl", "Reflection Fact.", 0, 1, 0.3f },
    { "roomsize", "Room Size", 10, 100, 10 },
    { "tail", "Reverb Tail", 0, 1, 0.2f },
    { "chorusdelay", "Chorus Speed.", 0.3f, 8, 3 },
    { "chorusmix", "Chorus Streng.", 0.1f, 1, 0.5f },
    { "mainout", "Output Vol.", 0, 5, 1 },
    { "drivecab", "Cabinet", 0, 5, 3 },
    { "program", "Program", 0, 255, 0 },
    { "choruson", "Chorus", 0, 1, 0 },
    { "reverbon", "Reverb", 0, 1, 0 },
    { "eqon", "EQ", 0, 1, 0 },
    { "tineon", "Tine Octave Up", 0, 1, 0 },
    { "tremon", "Trem", 0, 1, 0 },
    { "driveon", "Drive", 0, 1, 0 },
};

// Returns exactly what the processor writes into an empty block, so tests see the whole saved
// layout.
juce::MemoryBlock saveState (TolvekAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Wraps parsed XML in the framework's binary header, the same layout the processor saves. The text
// must parse, because the parsed element is dereferenced without a check.
juce::MemoryBlock stateBlockFromText (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::XmlElement dummy ("x");
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Collects the normalised 0 to 1 values in parameter index order, so comparing two vectors checks
// every parameter at once.
std::vector<float> normalisedValues (TolvekAudioProcessor& p)
{
    std::vector<float> values;
    for (auto* param : p.getParameters())
        values.push_back (param->getValue());
    return values;
}
} // namespace

TEST (Processor, AnswersTheHostsFixedQuestions)
{
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    EXPECT_EQ (p.getName(), "Tolvek");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    // There is only one program, so asking for index 3 leaves the current program at 0.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // The one program has a name (hosts list it); no other index has one.
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (1), "");
    EXPECT_EQ (p.getProgramName (7), "");

    // One output bus, on by default, and one input bus that a host must switch on itself.
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
    ASSERT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_FALSE (p.getBus (true, 0)->isEnabledByDefault());
}

TEST (Parameters, TwentySixInOrderWithNamesRangesAndDefaults)
{
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 26);
    for (int i = 0; i < 26; ++i)
    {
        const ParameterRow& row = parameterRows[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (ranged->paramID, row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, row.minimum);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, row.maximum);
        // Compared with plain defaults such as 3 for drivecab, so parameterValue returns the
        // unnormalised value.
        EXPECT_FLOAT_EQ (p.parameterValue (i), row.defaultValue);
        const bool isFloat = dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr;
        const bool isInt = dynamic_cast<juce::AudioParameterInt*> (ranged) != nullptr;
        const bool isBool = dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr;
        // Indices 0 to 17 are floats, 18 and 19 (drivecab, program) are ints, and 20 to 25 are
        // switches.
        EXPECT_EQ (isFloat, i < 18);
        EXPECT_EQ (isInt, i == 18 || i == 19);
        EXPECT_EQ (isBool, i >= 20);
        if (isFloat)
            EXPECT_FLOAT_EQ (ranged->getNormalisableRange().interval, 0.01f);
    }
}

TEST (Parameters, FloatValuesSnapToTheHundredthGridFromTheMinimum)
{
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    // 1 is not on the grid counted from 0.1778: (1 − 0.1778) / 0.01 is 82.22 steps, which snaps to
    // 82 steps, giving 0.1778 + 0.82 = 0.9978 once the value is set through the host.
    EXPECT_EQ (p.low->get(), 1.0f); // only a fresh instance holds exactly 1
    p.low->setValueNotifyingHost (p.low->convertTo0to1 (1.0f));
    EXPECT_NEAR (p.low->get(), 0.9978f, 1e-6);
    p.mid->setValueNotifyingHost (p.mid->convertTo0to1 (1.0f));
    EXPECT_NEAR (p.mid->get(), 0.9978f, 1e-6);
    *p.chorusdelay = 0.304f;
    // 0.304 lies 0.4 of a step above 0.3, so it rounds down to 0.3; 7.999 is 769.9 steps up, so it
    // rounds to 770 steps, giving 8.0.
    EXPECT_NEAR (p.chorusdelay->get(), 0.3f, 1e-6);
    *p.chorusdelay = 7.999f;
    EXPECT_NEAR (p.chorusdelay->get(), 8.0f, 1e-6);
    *p.program = 255;
    EXPECT_EQ (p.program->get(), 255);
    *p.drivecab = 9;
    // An int above its range is clamped to the maximum, here 5.
    EXPECT_EQ (p.drivecab->get(), 5);
}

TEST (State, FreshInstanceSavesTheExactBlock)
{
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    const juce::MemoryBlock block = saveState (p);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    // Layout: a 4-byte magic, a 4-byte little-endian text length, the text, then one zero byte, so
    // the size is the length plus 9.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    const uint32_t length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts right after the 8 header bytes and is exactly `length` bytes long, with no
    // terminator.
    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MYPLUGINSETTINGS attack=\"0.0\" release=\""));
    EXPECT_FALSE (text.containsChar ('\n'));
    // Normalised floats widened to double: 3 of 0..5 is the float 0.6.
    EXPECT_TRUE (text.contains (" drivecab=\"0.6000000238418579\" program=\"0.0\" choruson=\"0.0\""));
    EXPECT_TRUE (text.contains (" sustain=\"1.0\""));
    EXPECT_TRUE (text.endsWith (" driveon=\"0.0\"/>"));

    // Attributes stand in parameter order.
    int previous = -1;
    // Because `previous` starts at −1, a missing attribute (indexOf −1) fails as well as one out
    // of order.
    for (const ParameterRow& row : parameterRows)
    {
        const int at = text.indexOf (juce::String (" ") + row.id + "=\"");
        EXPECT_GT (at, previous) << row.id;
        previous = at;
    }
}

TEST (State, RoundTripIntoAnotherInstanceIsIdentical)
{
    auto aOwner = std::make_unique<TolvekAudioProcessor>();
    auto& a = *aOwner;
    // A fixed seed keeps the random parameter values the same on every run.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* param : a.getParameters())
        param->setValue (unit (random));

    const juce::MemoryBlock saved = saveState (a);
    auto bOwner = std::make_unique<TolvekAudioProcessor>();
    auto& b = *bOwner;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (normalisedValues (a), normalisedValues (b));
    // Saving the restored copy gives byte-identical output, so a save depends only on the
    // parameter values.
    EXPECT_EQ (saveState (b), saved);

    // A fresh state restored holds the grid value of the equaliser gains.
    auto freshOwner = std::make_unique<TolvekAudioProcessor>();
    auto& fresh = *freshOwner;
    auto restoredOwner = std::make_unique<TolvekAudioProcessor>();
    auto& restored = *restoredOwner;
    const juce::MemoryBlock freshState = saveState (fresh);
    restored.setStateInformation (freshState.getData(), (int) freshState.getSize());
    // A fresh save stores low's exact 1 in normalised form, and restoring snaps it to the 0.9978
    // grid value.
    EXPECT_NEAR (restored.low->get(), 0.9978f, 1e-6);
    EXPECT_NEAR (restored.high->get(), 0.9978f, 1e-6);
}

TEST (State, RestoreRules)
{
    // Each case starts from a processor whose parameters were moved away from the defaults.
    auto prepared = [] (TolvekAudioProcessor& p) {
        *p.attack = 0.5f;
        *p.drivecab = 1;
        *p.tremon = true;
    };

    {
        SCOPED_TRACE ("lower-case tag accepted, one attribute changes one parameter");
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        auto& p = *pOwner;
        prepared (p);
        const std::vector<float> before = normalisedValues (p);
        const juce::MemoryBlock block = stateBlockFromText ("<mypluginsettings eqon=\"1\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        std::vector<float> expected = before;
        // Index 22 is eqon. The tag matched in lower case, and every other parameter kept its
        // prepared value.
        expected[22] = 1.0f;
        EXPECT_EQ (normalisedValues (p), expected);
    }
    {
        SCOPED_TRACE ("attribute names are case-sensitive; unknown attributes ignored");
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        auto& p = *pOwner;
        prepared (p);
        const std::vector<float> before = normalisedValues (p);
        const juce::MemoryBlock block = stateBlockFromText ("<MYPLUGINSETTINGS EQON=\"1\" foo=\"0.5\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        // EQON does not match eqon and foo matches nothing, so no parameter changes and none is
        // reset to its default.
        EXPECT_EQ (normalisedValues (p), before);
    }
    {
        SCOPED_TRACE ("non-numeric attribute gives normalised 0");
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        auto& p = *pOwner;
        prepared (p);
        const juce::MemoryBlock block = stateBlockFromText ("<MYPLUGINSETTINGS attack=\"abc\" drivecab=\"0.4xyz\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        // "abc" reads as 0. "0.4xyz" reads its numeric prefix 0.4 as normalised, which is 2 on
        // drivecab's 0 to 5 range.
        EXPECT_EQ (p.attack->get(), 0.0f);
        EXPECT_EQ (p.drivecab->get(), 2);
    }
    {
        SCOPED_TRACE ("numbers that are no values: NaN and infinity count as 0, others are clamped");
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        auto& p = *pOwner;
        prepared (p);
        const juce::MemoryBlock block = stateBlockFromText ("<MYPLUGINSETTINGS attack=\"nan\" release=\"inf\" tremon=\"1.5\" driveon=\"-3\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        // NaN and inf become 0; 1.5 is clamped to 1 (tremon on) and −3 to 0 (driveon off).
        EXPECT_EQ (p.attack->get(), 0.0f);
        EXPECT_EQ (p.release->get(), 0.0f);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p.tremon)->getValue(), 1.0f);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (p.driveon)->getValue(), 0.0f);
    }
    {
        SCOPED_TRACE ("another tag resets but changes no parameter");
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        auto& p = *pOwner;
        prepared (p);
        // A voice is marked active so the test can see whether the restore reset the engine.
        p.instrument.engine.voices[3].active = true;
        const std::vector<float> before = normalisedValues (p);
        const juce::MemoryBlock block = stateBlockFromText ("<OTHER attack=\"1\"/>");
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (normalisedValues (p), before);
        // An unknown tag clears the voice, so the reset ran even though no parameter changed.
        EXPECT_FALSE (p.instrument.engine.voices[3].active);
    }
}

TEST (State, MalformedBlocksChangeNothingAndDoNotReset)
{
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    *p.attack = 0.5f;
    const std::vector<float> before = normalisedValues (p);
    // The good block would set attack to 1, so any malformed case that got through would show in
    // the values.
    const juce::MemoryBlock good = stateBlockFromText ("<MYPLUGINSETTINGS attack=\"1\"/>");

    std::vector<std::vector<uint8_t>> cases;
    auto bytesOf = [&] (const juce::MemoryBlock& b) { return std::vector<uint8_t> ((const uint8_t*) b.getData(), (const uint8_t*) b.getData() + b.getSize()); };

    cases.push_back ({}); // length 0
    const std::vector<uint8_t> goodBytes = bytesOf (good);
    // Keeps only the 8 header bytes: magic and length, but no text.
    cases.push_back (std::vector<uint8_t> (goodBytes.begin(), goodBytes.begin() + 8)); // short block
    auto wrongMagic = bytesOf (good);
    wrongMagic[0] = 'X';
    cases.push_back (wrongMagic);
    auto zeroLength = bytesOf (good);
    setLengthField (zeroLength, 0);
    cases.push_back (zeroLength);
    auto negativeLength = bytesOf (good);
    // An all-ones length, the case named negative here.
    setLengthField (negativeLength, 0xFFFFFFFF);
    cases.push_back (negativeLength);
    // The length of 1 covers only the trailing zero, so the text is empty.
    cases.push_back ({ 'V', 'C', '2', '!', 1, 0, 0, 0, 0 }); // empty text does not parse
    // The length of 5 covers "<<>x!", which is not XML.
    std::vector<uint8_t> garbage = { 'V', 'C', '2', '!', 5, 0, 0, 0, '<', '<', '>', 'x', '!', 0 };
    cases.push_back (garbage);
    // The four dots only reserve the length field, which is written below; the two high bytes are
    // not valid UTF-8.
    const std::string notUtf8 = "VC2!....<MYPLUGINSETTINGS attack=\"\xff\xfe"
                                "1\"/>";
    std::vector<uint8_t> badText (notUtf8.begin(), notUtf8.end());
    // The length counts everything after the 8-byte header, with no trailing zero.
    setLengthField (badText, (uint32_t) badText.size() - 8);
    cases.push_back (badText);

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (i);
        p.instrument.engine.voices[5].active = true;
        // The empty case passes a null pointer with size 0.
        p.setStateInformation (cases[i].empty() ? nullptr : cases[i].data(), (int) cases[i].size());
        EXPECT_EQ (normalisedValues (p), before);
        // The voice stays active, so a rejected block skips the reset that an accepted foreign tag
        // performs.
        EXPECT_TRUE (p.instrument.engine.voices[5].active) << "reset ran";
    }

    // A length field beyond the block is cut to the block.
    auto longLength = bytesOf (good);
    // 0x7FFF runs far past the block, yet attack still becomes 1 because the text is cut at the
    // block's end.
    setLengthField (longLength, 0x7FFF);
    p.setStateInformation (longLength.data(), (int) longLength.size());
    EXPECT_EQ (p.attack->get(), 1.0f);
}

TEST (State, RandomAndTruncatedBlocksNeverCrash)
{
    auto pOwner = std::make_unique<TolvekAudioProcessor>();
    auto& p = *pOwner;
    std::mt19937 random (12345);
    const juce::MemoryBlock good = saveState (p);
    const auto* goodBytes = static_cast<const uint8_t*> (good.getData());

    // 3000 rounds, 1000 of each kind.
    for (int round = 0; round < 3000; ++round)
    {
        std::vector<uint8_t> bytes;
        switch (round % 3)
        {
            case 0: // truncated valid block
                // The prefix length runs from 0 to the full size, inclusive.
                bytes.assign (goodBytes, goodBytes + (random() % (good.getSize() + 1)));
                break;
            case 1: // valid block with flipped bytes and a random length field
            {
                bytes.assign (goodBytes, goodBytes + good.getSize());
                for (int k = 0; k < 4; ++k)
                    bytes[random() % bytes.size()] = (uint8_t) random();
                setLengthField (bytes, (uint32_t) random());
                break;
            }
            default: // random bytes behind the right magic
            {
                // Between 0 and 299 random bytes. Blocks shorter than 4 bytes get no magic.
                bytes.resize (random() % 300);
                for (auto& b : bytes)
                    b = (uint8_t) random();
                if (bytes.size() >= 4)
                    std::memcpy (bytes.data(), "VC2!", 4);
                break;
            }
        }
        // Copy into an exact-size heap block so AddressSanitizer sees any overread.
        std::unique_ptr<uint8_t[]> exact (bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
        if (! bytes.empty())
            std::memcpy (exact.get(), bytes.data(), bytes.size());
        // An empty block is passed as a null pointer with size 0.
        p.setStateInformation (exact.get(), (int) bytes.size());
        for (float value : normalisedValues (p))
            ASSERT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << "round " << round;
    }

    // Whatever was restored last, the instrument still plays finite sound.
    p.setRateAndBufferSizeDetails (44100.0, 512);
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // Note 60 at velocity 100 on the first sample, so a bad restored value would show in the
    // rendered samples.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.processBlock (buffer, midi);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << i;
}

TEST (State, ARestoreTellsNoListenerInAnyBuild)
{
    // Hosts read the restored values back (the LV2 build's hosts from its
    // control ports): nothing is announced, so no listener acts twice.
    for (auto type : { juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_LV2 })
    {
        // The wrapper type applies to the next processor constructed, so it is reset straight
        // after, before anything else is built.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto pOwner = std::make_unique<TolvekAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto& p = *pOwner;
        // Counts parameter-change notifications only; processor changes are ignored.
        struct Spy : juce::AudioProcessorListener
        {
            int calls = 0;
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++calls; }
        } spy;
        p.addListener (&spy);
        // All three differ from a fresh instance: attack 0 to 0.5, eqon off to on, and drivecab
        // from 3 to 1 (0.2 of 0 to 5).
        const juce::MemoryBlock changed = stateBlockFromText ("<MYPLUGINSETTINGS attack=\"0.5\" eqon=\"1\" drivecab=\"0.2\"/>");
        p.setStateInformation (changed.getData(), (int) changed.getSize());
        // Removed before the loop ends, because spy is destroyed before pOwner and the processor
        // would otherwise keep a dangling listener.
        p.removeListener (&spy);
        // Attack's range is 0 to 1, so normalised 0.5 is also plain 0.5.
        EXPECT_EQ (p.attack->get(), 0.5f);
        EXPECT_EQ (spy.calls, 0) << juce::AudioProcessor::getWrapperTypeDescription (type);
    }
}
