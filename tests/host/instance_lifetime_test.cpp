// Destroying a hosted instance while its own message thread decodes a set: a
// program change makes the plug-in load the set at the new position with no
// editor open; the decode is held at its file's opening, the
// host destroys the instance from its thread (for LV2, cleanup() on a thread
// other than the plug-in's message thread), and the latch is released a
// moment later. The destruction must wait for the decode, not free what the
// decode writes.
#include "battery_support.h"
#include "OpenLatch.h"
#include "PluginSamplePath.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
using namespace battery;

constexpr const char* heldName = "zz-held.rks";

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

struct InstanceLifetime : public testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (InstanceLifetime, DestroyedWhileItsSetLoads)
{
    const BatteryHome home;
    const juce::StringArray defaults = SamplePath::listSets (home.sets);
    ASSERT_FALSE (defaults.isEmpty());
    ASSERT_TRUE (home.sets.getChildFile (defaults[0]).copyFileTo (home.sets.getChildFile (heldName)));
    const int heldPosition = SamplePath::listSets (home.sets).indexOf (heldName);
    ASSERT_GE (heldPosition, 0);

    auto hosted = load (GetParam());
    ASSERT_NE (hosted, nullptr);
    juce::AudioBuffer<float> buffer (hosted->numChannels(), 512);
    juce::MidiBuffer midi;
    const auto moveProgram = [&] (int position) {
        (*hosted)["program"].setValueNotifyingHost ((float) position / 255.0f);
        hosted->instance->processBlock (buffer, midi);
    };
    moveProgram (heldPosition == 0 ? 1 : 0);
    hosted->instance->prepareToPlay (48000.0, 512);
    hosted->instance->processBlock (buffer, midi);

    // LV2 gets a MIDI program change; JUCE's VST3 hosting passes none to the
    // plug-in, so there the host moves the parameter.
    OpenLatch::arm (heldName);
    const struct ReleaseOnExit
    {
        ~ReleaseOnExit() { OpenLatch::release(); }
    } releaseOnExit;
    if (GetParam() == Format::lv2)
    {
        midi.addEvent (juce::MidiMessage::programChange (1, heldPosition), 0);
        hosted->instance->processBlock (buffer, midi);
    }
    else
    {
        moveProgram (heldPosition);
    }
    ASSERT_TRUE (OpenLatch::waitUntilHeld (10000)) << "the plug-in never opened the set of the program change";

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> destroying { false }, destroyed { false };
    bool destroyedWhileHeld = false;
    double released = 0;
    std::thread releaser ([&] {
        while (! destroying.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        destroyedWhileHeld = destroyed.load();
        released = secondsSince (start);
        OpenLatch::release();
    });
    destroying = true;
    hosted.reset();
    const double destructionEnded = secondsSince (start);
    destroyed = true;
    releaser.join();

    EXPECT_FALSE (destroyedWhileHeld) << "the instance went away under a running decode";
    EXPECT_GE (destructionEnded, released);
    std::printf ("[ lifetime ] %s: destruction began at 0 s with the decode held, latch released at %.3f s, destruction ended at %.3f s\n",
                 formatName (GetParam()), released, destructionEnded);
}

INSTANTIATE_TEST_SUITE_P (Formats, InstanceLifetime, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& info) { return std::string (formatName (info.param)); });
