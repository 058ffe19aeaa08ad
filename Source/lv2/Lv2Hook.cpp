/*
 * Holds, per thread, the processor last handed over, until one take returns it and empties the
 * slot.
 */
#include "Lv2Hook.h"

namespace
{
thread_local juce::AudioProcessor* createdInstance = nullptr;
}

void Lv2Hook::instanceCreated (juce::AudioProcessor& processor) noexcept
{
    createdInstance = &processor;
}

juce::AudioProcessor* Lv2Hook::takeCreatedInstance() noexcept
{
    juce::AudioProcessor* taken = createdInstance;
    createdInstance = nullptr;
    return taken;
}
