#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

// Carries short MIDI messages from a real-time thread (the JACK process
// callback) to one ordinary thread without locks or allocation: a fixed ring of
// fixed-size slots, one writer, one reader. Messages longer than three bytes
// (system exclusive) are not carried: the instrument acts on none of them.
class MidiHandOver
{
public:
    static constexpr int capacity = 1024;
    static constexpr size_t maxMessageBytes = 3;

    // Real-time side. False when the message was dropped: too long, or the
    // ring is full because the reader fell behind.
    bool push (const uint8_t* bytes, size_t size) noexcept
    {
        if (size == 0 || size > maxMessageBytes)
            return false;
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (1, start1, size1, start2, size2);
        if (size1 == 0)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        Slot& slot = slots[(size_t) start1];
        std::copy (bytes, bytes + size, slot.bytes.begin());
        slot.size = (uint8_t) size;
        fifo.finishedWrite (1);
        return true;
    }

    // Reader side: hands every waiting message to `handle`, oldest first.
    template <typename Handler>
    int popAll (Handler&& handle)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
        for (int i = 0; i < size1; ++i)
            handle (slots[(size_t) (start1 + i)].bytes.data(), (size_t) slots[(size_t) (start1 + i)].size);
        for (int i = 0; i < size2; ++i)
            handle (slots[(size_t) (start2 + i)].bytes.data(), (size_t) slots[(size_t) (start2 + i)].size);
        fifo.finishedRead (size1 + size2);
        return size1 + size2;
    }

    // Messages lost because the ring was full, since construction.
    int droppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::array<uint8_t, maxMessageBytes> bytes {};
        uint8_t size = 0;
    };
    // An AbstractFifo of n slots holds n - 1 messages.
    juce::AbstractFifo fifo { capacity + 1 };
    std::array<Slot, capacity + 1> slots {};
    std::atomic<int> dropped { 0 };
};
