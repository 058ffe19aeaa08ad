#pragma once

#include <algorithm>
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
        const uint32_t write = writeCount.load (std::memory_order_relaxed);
        if (write - readCount.load (std::memory_order_acquire) >= (uint32_t) capacity)
        {
            dropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }
        Slot& slot = slots[write % (uint32_t) capacity];
        std::copy (bytes, bytes + size, slot.bytes.begin());
        slot.size = (uint8_t) size;
        writeCount.store (write + 1, std::memory_order_release); // publishes the slot
        return true;
    }

    // Reader side: hands every waiting message to `handle`, oldest first.
    template <typename Handler>
    int popAll (Handler&& handle)
    {
        const uint32_t read = readCount.load (std::memory_order_relaxed);
        const uint32_t ready = writeCount.load (std::memory_order_acquire) - read;
        for (uint32_t i = 0; i < ready; ++i)
        {
            const Slot& slot = slots[(read + i) % (uint32_t) capacity];
            handle (slot.bytes.data(), (size_t) slot.size);
        }
        readCount.store (read + ready, std::memory_order_release); // hands the slots back
        return (int) ready;
    }

    // Messages lost because the ring was full, since construction.
    int droppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::array<uint8_t, maxMessageBytes> bytes {};
        uint8_t size = 0;
    };
    // Counters of messages written and read since construction; they wrap
    // together, and the ring holds their difference. The atomics live here, in
    // the header, so a thread checker sees the hand-over itself.
    std::atomic<uint32_t> writeCount { 0 }, readCount { 0 };
    std::array<Slot, capacity> slots {};
    std::atomic<int> dropped { 0 };
};
