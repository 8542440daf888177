#include "runtime/net/packet_combiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace korvane::av {
namespace {

// A 4-byte big-endian total length (head included); a head starting with 0xEE is refused.
bool Length4(const uint8_t* head, uint32_t headLength, uint32_t& total) {
    if (headLength < 4 || head[0] == 0xEE) return false;
    total = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    return true;
}

std::string Head(uint32_t total) {
    return {static_cast<char>(total >> 24), static_cast<char>(total >> 16), static_cast<char>(total >> 8),
            static_cast<char>(total)};
}

// Bytes that have arrived and not yet been read.
class BufferSource : public CXPPacketCombiner::Source {
public:
    void Arrive(const std::string& bytes) { pending += bytes; }
    int Waiting() override { return static_cast<int>(pending.size()); }
    int Read(uint8_t* to, uint32_t n) override {
        const size_t count = std::min<size_t>(n, pending.size());
        std::memcpy(to, pending.data(), count);
        pending.erase(0, count);
        return static_cast<int>(count);
    }
    std::string pending;
};

TEST(PacketCombinerTest, HeadsAreCheckedBeforeAnyBodyIsRead) {
    struct Case {
        const char* name;
        std::string head;
        CXPPacketCombiner::Step step;
        uint32_t maxAfter;
    };
    const Case cases[] = {
        {"refused by the length function", std::string("\xEE\0\0\x10", 4), CXPPacketCombiner::Step::kBroken,
         64},
        {"shorter than the head", Head(3), CXPPacketCombiner::Step::kBroken, 64},
        {"one mebibyte", Head(1048576), CXPPacketCombiner::Step::kBroken, 64},
        {"one byte below the limit grows the buffer", Head(1048575), CXPPacketCombiner::Step::kNone, 1048703},
        {"exactly the head is whole at once", Head(4), CXPPacketCombiner::Step::kPacket, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CXPPacketCombiner combiner;
        ASSERT_TRUE(combiner.Configure(4, &Length4, 64));
        BufferSource source;
        source.Arrive(c.head + "body");
        uint32_t length = 0;
        EXPECT_EQ(combiner.Receive(source, length), c.step);
        EXPECT_EQ(combiner.MaxPacketSize(), c.maxAfter);
        // Nothing past the head is taken unless the whole body is waiting.
        EXPECT_EQ(source.pending, "body");
    }
}

TEST(PacketCombinerTest, LargerMaximumConfiguredMidPacketKeepsThePartialPacket) {
    CXPPacketCombiner combiner;
    ASSERT_TRUE(combiner.Configure(4, &Length4, 16));
    BufferSource source;
    const std::string packet = Head(200) + std::string(196, 'x');
    source.Arrive(packet.substr(0, 2));
    uint32_t length = 0;
    EXPECT_EQ(combiner.Receive(source, length), CXPPacketCombiner::Step::kNone);
    // The buffer was sized for 16 bytes: a packet under the new maximum must not outgrow it.
    ASSERT_TRUE(combiner.Configure(4, &Length4, 256));
    source.Arrive(packet.substr(2));
    EXPECT_EQ(combiner.Receive(source, length), CXPPacketCombiner::Step::kPacket);
    ASSERT_EQ(length, 200u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(combiner.Packet()), length), packet);
    EXPECT_EQ(combiner.MaxPacketSize(), 256u);
}

TEST(PacketCombinerTest, HeadChangeIsRefusedWhileAPacketIsHalfRead) {
    CXPPacketCombiner combiner;
    ASSERT_TRUE(combiner.Configure(8, &Length4, 64));
    BufferSource source;
    const std::string packet = Head(12) + std::string(8, 'h');
    source.Arrive(packet.substr(0, 6));
    uint32_t length = 0;
    EXPECT_EQ(combiner.Receive(source, length), CXPPacketCombiner::Step::kNone);
    // Six head bytes are in: a four-byte head would leave the combiner past its own head.
    EXPECT_FALSE(combiner.Configure(4, &Length4, 64));
    EXPECT_EQ(combiner.HeadLength(), 8u);
    EXPECT_TRUE(combiner.Configure(8, &Length4, 128));  // the same head with a new maximum is fine
    source.Arrive(packet.substr(6));
    EXPECT_EQ(combiner.Receive(source, length), CXPPacketCombiner::Step::kPacket);
    ASSERT_EQ(length, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(combiner.Packet()), length), packet);
    // Between packets the head may change.
    EXPECT_TRUE(combiner.Configure(4, &Length4, 64));
    source.Arrive(Head(5) + "z");
    EXPECT_EQ(combiner.Receive(source, length), CXPPacketCombiner::Step::kPacket);
    EXPECT_EQ(length, 5u);
}

}  // namespace
}  // namespace korvane::av
