#pragma once

namespace juce
{
class AudioProcessor;
}

// The LV2 build's control-port layer (Source/lv2/) wraps the framework's LV2
// entry points and needs the processor that the framework's instantiate call
// creates; createPluginFilter() hands each new instance over here, on the
// creating thread, and the layer takes it right after that call returns.
namespace Lv2Hook
{
void instanceCreated (juce::AudioProcessor& processor) noexcept;
juce::AudioProcessor* takeCreatedInstance() noexcept;
} // namespace Lv2Hook
