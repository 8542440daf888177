/*
 * Checks the datagram format from both ends: what the encoders write must decode to the same
 * fields, and damaged bytes must be refused. Both tests encode into a reused buffer of the largest
 * datagram size. The malformed cases are written out byte by byte, so they also pin the layout and
 * the kind numbers, and must be changed along with the format.
 */
#include "tools/engine_pair/pair_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace TE::pair {
namespace {

TEST(PairWireTest, EveryKindRoundTrips) {
    std::array<uint8_t, kMaxDatagramBytes> buf{};
    const std::vector<uint8_t> packet = {9, 8, 7, 6, 5};
    PairDatagram d;

    size_t n = EncodeHello(buf, 2);
    ASSERT_TRUE(DecodePairDatagram(std::span(buf.data(), n), &d));
    EXPECT_EQ(d.kind, PairKind::kHello);
    EXPECT_EQ(d.member, 2u);

    n = EncodeMedia(buf, 1, 12345, packet);
    ASSERT_TRUE(DecodePairDatagram(std::span(buf.data(), n), &d));
    EXPECT_EQ(d.kind, PairKind::kMedia);
    EXPECT_EQ(d.member, 1u);
    EXPECT_EQ(d.tick, 12345u);
    EXPECT_EQ(std::vector<uint8_t>(d.packet.begin(), d.packet.end()), packet);

    // Values above 0x7fffffff, here and in the sender's high word, would show a sign or byte order
    // mistake.
    const uint32_t seqs[] = {4, 0xfffffffe, 70000};
    n = EncodeRequest(buf, 2, 1, 0x80000000u, seqs);
    ASSERT_TRUE(DecodePairDatagram(std::span(buf.data(), n), &d));
    EXPECT_EQ(d.kind, PairKind::kRequest);
    EXPECT_EQ(d.member, 2u);
    EXPECT_EQ(d.senderLow, 1u);
    EXPECT_EQ(d.senderHigh, 0x80000000u);
    // An assert rather than an expect, because Seq does not check its index and the loop below
    // reads three entries.
    ASSERT_EQ(d.seqCount, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(d.Seq(i), seqs[i]);

    // Different low and high words show whether the two halves of the sender id were swapped.
    n = EncodeDeliver(buf, uint64_t{7} << 32 | 1, 99, 1234, true, packet);
    ASSERT_TRUE(DecodePairDatagram(std::span(buf.data(), n), &d));
    EXPECT_EQ(d.kind, PairKind::kDeliver);
    EXPECT_EQ(d.senderLow, 1u);
    EXPECT_EQ(d.senderHigh, 7u);
    EXPECT_EQ(d.tick, 99u);
    EXPECT_EQ(d.netSeq, 1234u);
    EXPECT_TRUE(d.resent);
    EXPECT_EQ(std::vector<uint8_t>(d.packet.begin(), d.packet.end()), packet);
}

// Every shortened datagram, and each malformed one, is refused.
TEST(PairWireTest, TruncatedAndMalformedDatagramsAreRefused) {
    std::array<uint8_t, kMaxDatagramBytes> buf{};
    const uint8_t packet[] = {1, 2, 3};
    const uint32_t seqs[] = {1, 2};
    std::vector<std::vector<uint8_t>> whole;
    // Copies the bytes out, because the next encoder overwrites buf.
    auto keep = [&](size_t n) { whole.emplace_back(buf.begin(), buf.begin() + n); };
    keep(EncodeHello(buf, 1));
    keep(EncodeMedia(buf, 1, 5, packet));
    keep(EncodeRequest(buf, 1, 2, 0, seqs));
    keep(EncodeDeliver(buf, 2, 5, 6, false, packet));
    PairDatagram d;
    for (const auto& w : whole) {
        ASSERT_FALSE(w.empty());
        ASSERT_TRUE(DecodePairDatagram(w, &d));
        // Media and deliveries end in the packet, so only cuts into the header are refused there.
        const size_t header = w.size() - ((w[0] == 2 || w[0] == 4) ? sizeof(packet) : 0);
        // Cuts start at 0, the empty datagram. The media datagram has 12 bytes, 3 of them packet,
        // so cuts 0 to 8 are tried; the request has no packet, so its 25 bytes are cut at 0 to 24.
        for (size_t cut = 0; cut < header; ++cut)
            EXPECT_FALSE(DecodePairDatagram(std::span(w.data(), cut), &d)) << int(w[0]) << " cut to " << cut;
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Numbers are little-endian words after the kind byte. The request that counts too many names
    // 2 sequence numbers but carries the 4 bytes of one.
    const Case bad[] = {
        {"unknown kind", {9, 1, 0, 0, 0}},
        {"hello with trailing bytes", {1, 1, 0, 0, 0, 0}},
        {"media without packet", {2, 1, 0, 0, 0, 5, 0, 0, 0}},
        {"request of no sequence", {3, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"request counting more than it carries",
         {3, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}},
        {"request of too many sequences", {3, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 201, 0, 0, 0}},
        {"delivery with a resent byte above 1", {4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 7}},
    };
    for (const Case& c : bad) EXPECT_FALSE(DecodePairDatagram(c.bytes, &d)) << c.what;
    // One byte over the packet limit. With the 9-byte header it takes 2058 bytes and buf holds
    // 2070, so the refusal comes from the limit and not from lack of room.
    std::vector<uint8_t> big(kMaxPacketBytes + 1, 1);
    EXPECT_EQ(EncodeMedia(buf, 1, 0, big), 0u);
    // A hello needs 5 bytes: the kind fits into the 4 given, the member word does not.
    EXPECT_EQ(EncodeHello(std::span(buf.data(), 4), 1), 0u) << "no room";
}

}  // namespace
}  // namespace TE::pair
