/*
 * Runs MediaRelay on a simulated clock and checks what a second endpoint receives under loss,
 * duplication, reordering, delay and cache requests. RunRelay builds a fresh relay from a seed,
 * sends numbered packets while stepping the clock and returns the deliveries in arrival order. The
 * first two tests draw statistics from such runs; the last drives a relay by hand to check exact
 * delivery times. The content checks rest on sequence numbers counting from 0 in send order.
 */
#include "testing/media_relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using vyx::testing::MediaRelay;
using vyx::testing::RelayConditions;
using vyx::testing::RelayPacket;

struct Got {
    uint32_t netSeq;
    uint64_t sender;
    uint32_t tick;
    bool resent;
    int64_t at;
    uint8_t first;
};

// Sends count one-byte packets from member 1 every 20 ms and collects what member 2 gets.
std::vector<Got> RunRelay(uint64_t seed, const RelayConditions& c, int count) {
    auto relay = std::make_unique<MediaRelay>(seed, c);
    std::vector<Got> got;
    int64_t now = 0;
    relay->AddEndpoint(1, [](const RelayPacket&) {});
    relay->AddEndpoint(2, [&](const RelayPacket& p) {
        // now is captured by reference, so each record carries the loop's clock at the moment of
        // delivery.
        got.push_back({p.netSeq, p.senderId, p.tick, p.resent, now, p.data[0]});
    });
    for (int i = 0; i < count; ++i, now += 20) {
        const uint8_t b = static_cast<uint8_t>(i);
        relay->Send(1, std::span<const uint8_t>(&b, 1), 1000u + static_cast<uint32_t>(i), now);
        relay->Advance(now);
    }
    // The same clock runs on until NextDue() turns negative; otherwise packets still delayed after
    // the last send would count as lost.
    for (; relay->NextDue() >= 0; now += 20) relay->Advance(now);
    return got;
}

TEST(MediaRelay, SameSeedSameRunAndEffectsAtTheirRates) {
    RelayConditions c;
    c.loss = 0.2;
    c.duplicate = 0.05;
    c.reorder = 0.05;
    c.delayMs = 40;
    c.jitterMs = 30;
    const auto a = RunRelay(42, c, 2000);
    const auto b = RunRelay(42, c, 2000);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].netSeq, b[i].netSeq);
    std::set<uint32_t> unique;
    int outOfOrder = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        unique.insert(a[i].netSeq);
        EXPECT_EQ(a[i].sender, 1u);
        EXPECT_EQ(a[i].tick, 1000u + a[i].netSeq);
        // The payload byte wraps at 256: packet 300 carries 44.
        EXPECT_EQ(a[i].first, static_cast<uint8_t>(a[i].netSeq));
        const int64_t sent = int64_t{a[i].netSeq} * 20;
        EXPECT_GE(a[i].at, sent + 40);
        if (i > 0 && a[i].netSeq < a[i - 1].netSeq) ++outOfOrder;
    }
    // Distinct numbers are counted, since duplicates would hide losses. Of 2000 packets about 1600
    // should remain; the tolerance admits roughly 1540 to 1660.
    const double lossRate = 1.0 - static_cast<double>(unique.size()) / 2000.0;
    EXPECT_NEAR(lossRate, 0.2, 0.03);
    EXPECT_GT(a.size(), unique.size());  // duplicates
    EXPECT_GT(outOfOrder, 0);
    const auto other = RunRelay(43, c, 2000);
    // Comparing sizes first keeps other[i] within bounds in the loop below.
    bool differs = other.size() != a.size();
    for (size_t i = 0; !differs && i < a.size(); ++i) differs = a[i].netSeq != other[i].netSeq;
    EXPECT_TRUE(differs);
}

TEST(MediaRelay, BurstsLoseRunsOfPackets) {
    RelayConditions c;
    c.burstEnter = 0.02;
    c.burstLeave = 0.25;  // mean burst of 4 packets
    const auto got = RunRelay(7, c, 5000);
    std::set<uint32_t> seen;
    for (const Got& g : got) seen.insert(g.netSeq);
    int runs = 0, lost = 0;
    for (uint32_t s = 0; s < 5000; ++s) {
        if (seen.count(s)) continue;
        ++lost;
        // A run is counted at its first missing number: losing 7, 8, 9 and 12 gives four lost in
        // two runs. Testing s == 0 first keeps s - 1 from wrapping.
        if (s == 0 || seen.count(s - 1)) ++runs;
    }
    ASSERT_GT(runs, 0);
    EXPECT_GT(static_cast<double>(lost) / runs, 2.5);
}

TEST(MediaRelay, RequestsAreAnsweredFromTheCacheAsOrdinaryPackets) {
    RelayConditions c;
    c.delayMs = 10;
    MediaRelay relay(1, c, 3);
    std::vector<RelayPacket> got;
    std::vector<std::vector<uint8_t>> bytes;
    relay.AddEndpoint(1, [](const RelayPacket&) {});
    relay.AddEndpoint(2, [&](const RelayPacket& p) {
        got.push_back(p);
        bytes.emplace_back(p.data.begin(), p.data.end());
    });
    for (uint8_t i = 0; i < 5; ++i) relay.Send(1, std::span<const uint8_t>(&i, 1), i, 0);
    relay.Advance(10);
    ASSERT_EQ(got.size(), 5u);
    const uint32_t ask[] = {4, 2, 0};  // 0 has left the three-packet cache
    // Asked at 20 with a 10 ms delay, the answers are due at 30: none at 29, then 4 and 2 in the
    // order asked.
    relay.Request(2, 1, ask, 20);
    relay.Advance(29);
    EXPECT_EQ(got.size(), 5u);
    relay.Advance(30);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_TRUE(got[5].resent);
    EXPECT_EQ(got[5].netSeq, 4u);
    EXPECT_EQ(bytes[5], std::vector<uint8_t>{4});
    EXPECT_EQ(got[6].netSeq, 2u);
    EXPECT_EQ(relay.Stats().resent, 2u);
    EXPECT_EQ(relay.Stats().notCached, 1u);
}

}  // namespace
