/*
 * Sets up what the host battery tests share. BatteryHome swaps HOME for a temporary folder that
 * holds a copy of the sample sets and a path file naming that copy. load() opens one of the two
 * plug-in formats and maps its 26 instrument parameters by ID. OutputCheck tallies non-finite,
 * subnormal and peak values of rendered buffers. RealtimeTally sums the per-block RealtimeCounts
 * that come from one beginCounting and one endCounting around each processBlock on the rendering
 * thread.
 */
#pragma once

// Shared pieces of the host battery: a temporary HOME whose path file points
// at a copy of the default sets, the two hosted formats, parameter lookup by
// ID, output checks and the real-time counters (battery_hooks.cpp).

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace battery
{
// The instrument's parameters, ID and the name hosts show, in index order.
struct ParameterName
{
    // The key under which load() files a hosted parameter, and the string operator[] looks up.
    const char* id;
    // Must equal getName(100) exactly as the host reports it, because load() matches on this text
    // and nothing else.
    const char* name;
};
// load() relies on this count: it rejects an instance unless a parameter was found for each of the
// 26 names.
constexpr ParameterName parameterNames[26] = {
    { "attack", "Attack" },
    { "release", "Release" },
    { "decay", "Decay" },
    { "sustain", "Sustain" },
    { "tinemix", "Tine Mix" },
    { "low", "Low" },
    { "mid", "Mid" },
    { "high", "High" },
    { "tremspeed", "Trem Speed" },
    { "tremapm", "Trem Amp" },
    { "drivegain", "Drive Gain" },
    { "reverbmix", "Reverb Mix" },
    { "reverbrefecl", "Reflection Fact." },
    { "roomsize", "Room Size" },
    { "tail", "Reverb Tail" },
    { "chorusdelay", "Chorus Speed." },
    { "chorusmix", "Chorus Streng." },
    { "mainout", "Output Vol." },
    { "drivecab", "Cabinet" },
    { "program", "Program" },
    { "choruson", "Chorus" },
    { "reverbon", "Reverb" },
    { "eqon", "EQ" },
    { "tineon", "Tine Octave Up" },
    { "tremon", "Trem" },
    { "driveon", "Drive" },
};

//==============================================================================
// HOME points at a fresh folder whose path file names a copy of the default
// sets, so every hosted instance finds them. Restored on destruction.
struct BatteryHome
{
    BatteryHome()
    {
        // getNonexistentChildFile picks a name not yet used, so each run gets a fresh folder and
        // never inherits sets left by an earlier run.
        home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tolvek-battery", "", false);
        sets = home.getChildFile ("sets");
        sets.createDirectory();
        home.getChildFile (".config").createDirectory();
        // Non-recursive scan with a "*" pattern: each file directly in the build's samples folder
        // is copied flat into sets, and subfolders are not descended into.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TOLVEK_BINARY_DIR "/samples"), false, "*"))
            entry.getFile().copyFileTo (sets.getChildFile (entry.getFile().getFileName()));

        // The path file is a fixed 1024-byte block, with the folder path at the start and zero
        // bytes after it. This is the same layout install_test checks the installer writes.
        std::string pathFile (1024, '\0');
        const std::string folder = sets.getFullPathName().toStdString();
        std::copy (folder.begin(), folder.end(), pathFile.begin());
        home.getChildFile (".config\\TolvakData.txt").replaceWithData (pathFile.data(), pathFile.size());

        // The old values are saved before they are overwritten, so the destructor can put them
        // back.
        if (const char* old = std::getenv ("HOME"))
            previousHome = old;
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            previousConfig = old;
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        // With XDG_CONFIG_HOME unset, lookups that follow the XDG rule fall back to HOME/.config,
        // where the path file was written.
        unsetenv ("XDG_CONFIG_HOME");
    }
    ~BatteryHome()
    {
        // XDG_CONFIG_HOME comes back only if one was saved. Deleting the home removes the copied
        // sets and the path file with it.
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        if (previousConfig.isNotEmpty())
            setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
        home.deleteRecursively();
    }
    // Counts only .rks files directly in sets. Threads::SetUp asserts at least two, so switchSet
    // can alternate between set 0 and set 1.
    int numberOfSets() const { return sets.getNumberOfChildFiles (juce::File::findFiles, "*.rks"); }

    juce::File home, sets;
    juce::String previousHome, previousConfig;
};

//==============================================================================
enum class Format
{
    vst3,
    lv2
};

// Used in test names and messages; any value other than vst3 reads as LV2.
inline const char* formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// A loaded plug-in with its parameters found by ID.
struct Hosted
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::map<std::string, juce::AudioProcessorParameter*> parameters;

    // at() throws std::out_of_range for an ID that load() did not fill, rather than inserting a
    // null entry and dereferencing it.
    juce::AudioProcessorParameter& operator[] (const char* id) { return *parameters.at (id); }
    int numChannels() const
    {
        // The wider of the input and output counts, so one buffer of this many channels serves
        // both directions of processBlock.
        return std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    }
};

// Returns null on any failure: not exactly one description found, no instance created, or fewer
// than 26 names matched. VST3 is found from its bundle path. LV2 first needs the bundle's parent
// folder as a search path and is then found by its URI.
inline std::unique_ptr<Hosted> load (Format which, double rate = 48000.0, int block = 512)
{
    auto hosted = std::make_unique<Hosted>();
    juce::String identifier;
    if (which == Format::vst3)
    {
        hosted->format = std::make_unique<juce::VST3PluginFormat>();
        identifier = TOLVEK_VST3_BUNDLE;
    }
    else
    {
        hosted->format = std::make_unique<juce::LV2PluginFormat>();
        hosted->format->searchPathsForPlugins (juce::FileSearchPath (juce::File (TOLVEK_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);
        identifier = "https://quarmbeck.net/plugins/tolvek";
    }
    juce::OwnedArray<juce::PluginDescription> found;
    hosted->format->findAllTypesForFile (found, identifier);
    // Two or more descriptions fail just as zero does, so a test never picks one of several by
    // chance.
    if (found.size() != 1)
        return nullptr;
    juce::String error;
    hosted->instance = hosted->format->createInstanceFromDescription (*found[0], rate, block, error);
    if (hosted->instance == nullptr)
        return nullptr;
    // Parameters whose names aren't listed, such as a host-added bypass, stay out of the map. Two
    // hosted parameters with the same name would leave only the later one.
    for (auto* p : hosted->instance->getParameters())
        for (const auto& known : parameterNames)
            if (p->getName (100) == known.name)
                hosted->parameters[known.id] = p;
    if (hosted->parameters.size() != 26)
        return nullptr;
    return hosted;
}

//==============================================================================
// What one stretch of output held.
struct OutputCheck
{
    long samples = 0, notFinite = 0, denormal = 0;
    float peak = 0.0f;

    // Samples are counted per channel, so 2 channels with numSamples 256 add 512. NaN, infinity
    // and subnormals are counted but kept out of the peak. Zero and normal values go to the peak
    // branch.
    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const float* x = buffer.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
            {
                const int kind = std::fpclassify (x[i]);
                if (kind == FP_NAN || kind == FP_INFINITE)
                    ++notFinite;
                else if (kind == FP_SUBNORMAL)
                    ++denormal;
                else
                    peak = std::max (peak, std::abs (x[i]));
            }
            samples += numSamples;
        }
    }
};

//==============================================================================
// Counting of allocations and mutex locks on the calling thread, between
// begin and end (battery_hooks.cpp). Unavailable under sanitizers, which
// bring their own allocator.
struct CallSite
{
    const char* module = nullptr; // the shared object that called
    const char* function = nullptr; // the calling function, from its symbols
    uintptr_t offset = 0; // for addr2line -e module
    // Non-null when the site recorded a lock. tolvekReport uses this to label a site as a lock
    // rather than an allocation.
    const void* mutex = nullptr;
};
// Counted on the calling thread and split by origin: Tolvek's processBlock
// (with the keyboard state's lock apart), the plug-in's format wrapper around
// it, and the host side.
struct RealtimeCounts
{
    int tolvekAllocations = 0, tolvekLocks = 0, keyboardStateLocks = 0;
    int wrapperAllocations = 0, wrapperLocks = 0;
    int hostAllocations = 0, hostLocks = 0;
    // At most this many sites of each kind are kept per block; the counters themselves can go
    // higher.
    static constexpr int maxRecorded = 8;
    CallSite tolvekAllocationsSeen[maxRecorded];
    CallSite tolvekLocksSeen[maxRecorded];
    CallSite wrapperLocksSeen[maxRecorded];
};
// Callers check this before each beginCounting and endCounting, and skip counting when it is
// false.
bool countingAvailable();
void beginCounting();
RealtimeCounts endCounting();
std::string describe (const CallSite& site);

// Counts over many blocks, with the call sites seen.
struct RealtimeTally
{
    long blocks = 0;
    long tolvekAllocations = 0, tolvekLocks = 0, keyboardStateLocks = 0;
    long wrapperAllocations = 0, wrapperLocks = 0, hostAllocations = 0, hostLocks = 0;
    std::vector<CallSite> tolvekSites;
    std::map<std::string, long> wrapperLockFunctions;

    // Sums every counter, then keeps the first eight plug-in sites over all blocks, with
    // allocations before locks within a block. The min() keeps reads inside the recorded arrays: a
    // block that counted 11 allocations contributes at most 8 sites. Wrapper locks are grouped by
    // calling function, and those without a symbol go under "?".
    void add (const RealtimeCounts& c)
    {
        ++blocks;
        tolvekAllocations += c.tolvekAllocations;
        tolvekLocks += c.tolvekLocks;
        keyboardStateLocks += c.keyboardStateLocks;
        wrapperAllocations += c.wrapperAllocations;
        wrapperLocks += c.wrapperLocks;
        hostAllocations += c.hostAllocations;
        hostLocks += c.hostLocks;
        for (int i = 0; i < std::min (c.tolvekAllocations, RealtimeCounts::maxRecorded); ++i)
            if (tolvekSites.size() < 8)
                tolvekSites.push_back (c.tolvekAllocationsSeen[i]);
        for (int i = 0; i < std::min (c.tolvekLocks, RealtimeCounts::maxRecorded); ++i)
            if (tolvekSites.size() < 8)
                tolvekSites.push_back (c.tolvekLocksSeen[i]);
        for (int i = 0; i < std::min (c.wrapperLocks, RealtimeCounts::maxRecorded); ++i)
            ++wrapperLockFunctions[c.wrapperLocksSeen[i].function != nullptr ? c.wrapperLocksSeen[i].function : "?"];
    }
    // Streamed after failing expectations; empty when no sites were kept.
    std::string tolvekReport() const
    {
        std::string text;
        for (const auto& site : tolvekSites)
            text += std::string ("\n  ") + (site.mutex != nullptr ? "lock" : "allocation") + " in Tolvek's processBlock: " + describe (site);
        return text;
    }
    // One line of totals, then one line per wrapper function that locked, in the map's sorted name
    // order.
    std::string summary() const
    {
        std::string text = std::to_string (blocks) + " blocks; inside Tolvek's processBlock " + std::to_string (tolvekAllocations)
            + " allocations, " + std::to_string (tolvekLocks) + " locks besides "
            + std::to_string (keyboardStateLocks) + " of the keyboard state; in the format wrapper "
            + std::to_string (wrapperAllocations) + " allocations, " + std::to_string (wrapperLocks)
            + " locks; host side " + std::to_string (hostAllocations) + " allocations, "
            + std::to_string (hostLocks) + " locks";
        for (const auto& entry : wrapperLockFunctions)
            text += "\n    wrapper locks in " + entry.first + ": " + std::to_string (entry.second);
        return text;
    }
};
} // namespace battery
