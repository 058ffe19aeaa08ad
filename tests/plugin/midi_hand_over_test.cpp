// The ring that carries the standalone app's JACK MIDI from the JACK process
// callback to its forwarding thread: messages intact and in order, across the
// ring's wrap, with a full ring dropping (and counting) rather than waiting,
// and with a writer and a reader on two threads at once.
#include <gtest/gtest.h>

#include "standalone/MidiHandOver.h"

#include <memory>
#include <thread>
#include <vector>

namespace
{
using Message = std::vector<uint8_t>;

std::vector<Message> popAll (MidiHandOver& ring)
{
    std::vector<Message> out;
    ring.popAll ([&] (const uint8_t* bytes, size_t size) { out.emplace_back (bytes, bytes + size); });
    return out;
}

bool push (MidiHandOver& ring, const Message& message) { return ring.push (message.data(), message.size()); }
} // namespace

TEST (MidiHandOver, CarriesShortMessagesIntactAndRefusesOthers)
{
    struct Case
    {
        Message message;
        bool carried;
    };
    const std::vector<Case> cases {
        { { 0x90, 60, 100 }, true }, // note on
        { { 0xB0, 64, 127 }, true }, // pedal
        { { 0xC0, 3 }, true }, // program change
        { { 0xF8 }, true }, // clock: one byte
        { {}, false }, // nothing
        { { 0xF0, 0x7E, 0x7F, 0xF7 }, false }, // system exclusive
    };
    auto ring = std::make_unique<MidiHandOver>();
    std::vector<Message> expected;
    for (const Case& c : cases)
    {
        EXPECT_EQ (push (*ring, c.message), c.carried) << c.message.size() << " bytes";
        if (c.carried)
            expected.push_back (c.message);
    }
    EXPECT_EQ (popAll (*ring), expected);
    EXPECT_TRUE (popAll (*ring).empty());
    EXPECT_EQ (ring->droppedCount(), 0); // refused is not dropped
}

TEST (MidiHandOver, AFullRingDropsAndCountsThenCarriesOnAcrossItsWrap)
{
    auto ring = std::make_unique<MidiHandOver>();
    auto note = [] (int i) { return Message { 0x90, (uint8_t) (i % 128), (uint8_t) (i / 128 + 1) }; };

    // Start part of the way round, so the full ring wraps.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (push (*ring, note (i)));
    ASSERT_EQ (popAll (*ring).size(), 100u);

    std::vector<Message> expected;
    for (int i = 0; i < MidiHandOver::capacity; ++i)
    {
        ASSERT_TRUE (push (*ring, note (i))) << i;
        expected.push_back (note (i));
    }
    EXPECT_FALSE (push (*ring, note (0)));
    EXPECT_FALSE (push (*ring, note (1)));
    EXPECT_EQ (ring->droppedCount(), 2);
    EXPECT_EQ (popAll (*ring), expected);

    EXPECT_TRUE (push (*ring, note (5)));
    EXPECT_EQ (popAll (*ring), std::vector<Message> { note (5) });
}

TEST (MidiHandOver, ConcurrentWriterAndReaderKeepOrder)
{
    auto ring = std::make_unique<MidiHandOver>();
    constexpr int sent = 200000;
    std::atomic<bool> writing { true };
    std::thread writer ([&] {
        for (int i = 0; i < sent; ++i)
        {
            // The message is the writer's counter; the ring does not look inside.
            const uint8_t bytes[3] { (uint8_t) (i >> 16), (uint8_t) (i >> 8), (uint8_t) i };
            ring->push (bytes, 3);
        }
        writing = false;
    });

    int received = 0, last = -1;
    bool inOrder = true;
    auto read = [&] {
        ring->popAll ([&] (const uint8_t* bytes, size_t size) {
            const int counter = (bytes[0] << 16) | (bytes[1] << 8) | bytes[2];
            inOrder = inOrder && size == 3 && counter > last;
            last = counter;
            ++received;
        });
    };
    while (writing)
        read();
    writer.join();
    read();

    EXPECT_TRUE (inOrder);
    EXPECT_EQ (received + ring->droppedCount(), sent);
    EXPECT_GT (received, 0);
}
