#include "server/media_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyx::server {
namespace {

using Verdict = MediaStreamCheck::Verdict;

// One packet offered to the check: its stream, sequence, the sender's clock stamp and the arrival
// time (ms), and the verdict it must get.
struct Offer {
    uint32_t key;
    uint32_t seq;
    uint32_t stampMs;
    uint64_t atMs;
    Verdict verdict;
};

struct Case {
    const char* name;
    std::vector<Offer> offers;
};

// The sender's clock runs 5 000 000 ms ahead of ours in every case.
constexpr uint32_t kAhead = 5000000;

// A member talking on stream key: count packets from sequence seq, one every 20 ms from atMs, each
// relayed.
std::vector<Offer> Talk(uint32_t key, uint32_t seq, uint64_t atMs, int count) {
    std::vector<Offer> offers;
    for (int i = 0; i < count; ++i, ++seq, atMs += 20)
        offers.push_back({key, seq, kAhead + static_cast<uint32_t>(atMs), atMs, Verdict::kNew});
    return offers;
}

std::vector<Offer> Then(std::vector<Offer> first, const std::vector<Offer>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const Case kCases[] = {
    {"a stream in order, with a lost packet and a late one",
     {{1, 100, kAhead + 1000, 1000, Verdict::kNew},
      {1, 101, kAhead + 1020, 1020, Verdict::kNew},
      {1, 103, kAhead + 1060, 1060, Verdict::kNew},
      {1, 102, kAhead + 1040, 1070, Verdict::kNew},
      {1, 102, kAhead + 1040, 1080, Verdict::kRepeat}}},
    {"a sequence further ahead than the time since allows",
     {{1, 100, kAhead + 1000, 1000, Verdict::kNew},
      {1, 140, kAhead + 1001, 1001, Verdict::kForeign},
      {1, 101, kAhead + 1020, 1020, Verdict::kNew},
      // 200 ms later 2 + 20 packets ahead are plausible, 23 are not.
      {1, 124, kAhead + 1220, 1220, Verdict::kForeign},
      {1, 123, kAhead + 1220, 1220, Verdict::kNew}}},
    {"a sequence older than the window",
     {{1, 1000, kAhead + 1000, 1000, Verdict::kNew},
      {1, 937, kAhead + 990, 1001, Verdict::kNew},
      {1, 936, kAhead + 990, 1002, Verdict::kForeign}}},
    {"the sender's clock far from what its packets told",
     Then(Talk(1, 100, 1000, 60),
          {{1, 160, kAhead + 2200 + 3001, 2200, Verdict::kForeign},
           {1, 160, kAhead + 2200 - 10001, 2200, Verdict::kForeign},
           // A packet sent again a few seconds later still carries its first stamp.
           {1, 159, kAhead + 2180, 6000, Verdict::kRepeat},
           {1, 160, kAhead + 2200, 6000, Verdict::kNew},
           // A new stream of the member is held to the same clock.
           {2, 7, 12345, 6010, Verdict::kForeign},
           {2, 7, kAhead + 6010, 6010, Verdict::kNew}})},
    {"a forged run beside a talking member is never relayed and drags no clock",
     Then(Talk(1, 100, 1000, 60),
          Then({{1, 90000, kAhead + 2200, 2200, Verdict::kForeign},
                {1, 90001, kAhead + 2200, 2200, Verdict::kForeign},
                {1, 90002, kAhead + 2200, 2200, Verdict::kForeign},
                {1, 90003, kAhead + 2200 + 2900, 2201, Verdict::kForeign},
                {1, 90004, kAhead + 2200 + 5800, 2202, Verdict::kForeign},
                {1, 90005, kAhead + 2200 + 8700, 2203, Verdict::kForeign}},
               Talk(1, 160, 2200, 5)))},
    {"a forged run while the member is quiet is relayed until the member talks again",
     Then(Talk(1, 100, 1000, 60),
          Then({{1, 90000, kAhead + 4000, 4000, Verdict::kForeign},
                {1, 90001, kAhead + 4020, 4020, Verdict::kForeign},
                {1, 90002, kAhead + 4040, 4040, Verdict::kNew},
                {1, 90003, kAhead + 4060, 4060, Verdict::kNew}},
               Then(Talk(1, 160, 4070, 3), {{1, 90004, kAhead + 4130, 4130, Verdict::kForeign}})))},
    {"a stream that starts over is followed once its old track is quiet",
     Then(Talk(1, 100, 1000, 10),
          Then({{1, 90000, kAhead + 1200, 1200, Verdict::kForeign},
                {1, 90001, kAhead + 1220, 1220, Verdict::kForeign},
                {1, 90002, kAhead + 1240, 1240, Verdict::kForeign},
                {1, 90003, kAhead + 2181, 2181, Verdict::kNew}},
               // Beside it the old track, heard longer, would lead again were it to go on.
               {{1, 90004, kAhead + 2190, 2190, Verdict::kNew}, {1, 110, kAhead + 2200, 2200, Verdict::kNew},
                {1, 90005, kAhead + 2210, 2210, Verdict::kForeign}}))},
    {"scattered sequences never make a run",
     {{1, 100, kAhead + 1000, 1000, Verdict::kNew},
      {1, 30000, kAhead + 1001, 1001, Verdict::kForeign},
      {1, 50000, kAhead + 1002, 1002, Verdict::kForeign},
      {1, 30001, kAhead + 1003, 1003, Verdict::kForeign},
      {1, 70000, kAhead + 1004, 1004, Verdict::kForeign},
      {1, 30005, kAhead + 1005, 1005, Verdict::kForeign},
      {1, 101, kAhead + 1020, 1020, Verdict::kNew}}},
    {"at most eight streams, and a ninth in place of an idle one",
     {{1, 1, kAhead + 1000, 1000, Verdict::kNew},
      {2, 1, kAhead + 1000, 1000, Verdict::kNew},
      {3, 1, kAhead + 1000, 1000, Verdict::kNew},
      {4, 1, kAhead + 1000, 1000, Verdict::kNew},
      {5, 1, kAhead + 1000, 1000, Verdict::kNew},
      {6, 1, kAhead + 1000, 1000, Verdict::kNew},
      {7, 1, kAhead + 1000, 1000, Verdict::kNew},
      {8, 1, kAhead + 1000, 1000, Verdict::kNew},
      {9, 1, kAhead + 1000, 1000, Verdict::kForeign},
      {8, 2, kAhead + 1020, 1020, Verdict::kNew},
      {1, 2, kAhead + 2001, 2001, Verdict::kNew},
      {9, 1, kAhead + 2001, 2001, Verdict::kNew},
      {9, 2, kAhead + 2021, 2021, Verdict::kNew}}},
    {"sequences and clocks that wrap around",
     {{1, 0xFFFFFFFE, 0xFFFFFFF0, 1000, Verdict::kNew},
      {1, 0xFFFFFFFF, 0xFFFFFFF0 + 20, 1020, Verdict::kNew},
      {1, 0, 0xFFFFFFF0 + 40, 1040, Verdict::kNew},
      {1, 0xFFFFFFFF, 0xFFFFFFF0 + 20, 1050, Verdict::kRepeat}}},
};

TEST(MediaStreamCheckTest, TellsAMembersOwnPacketsFromForgedOnes) {
    for (const Case& c : kCases) {
        MediaStreamCheck check;
        for (size_t i = 0; i < c.offers.size(); ++i) {
            const Offer& o = c.offers[i];
            EXPECT_EQ(check.Check(o.key, o.seq, o.stampMs, o.atMs), o.verdict) << c.name << ", packet " << i;
        }
    }
}

// A member that moved to a new connection starts its streams over from new sequences (and maybe a
// new clock): they are followed from their first packet.
TEST(MediaStreamCheckTest, AStartOverFollowsTheNextPacketsAtOnce) {
    MediaStreamCheck check;
    for (const Offer& o : Talk(1, 100, 1000, 60)) ASSERT_EQ(check.Check(o.key, o.seq, o.stampMs, o.atMs), o.verdict);
    check.StartOver();
    EXPECT_EQ(check.Check(1, 7000, 123456, 2210), Verdict::kNew);
    EXPECT_EQ(check.Check(1, 7001, 123476, 2230), Verdict::kNew);
    EXPECT_EQ(check.Check(1, 160, kAhead + 2240, 2240), Verdict::kForeign);
}

// However long it goes on, a forger that cannot see the member's sequence, sending runs that
// continue one another under its clock, never mutes a member that keeps talking.
TEST(MediaStreamCheckTest, AMemberTalkingThroughAForgedFloodIsRelayedThroughout) {
    MediaStreamCheck check;
    uint32_t seq = 100;
    uint32_t forged = 50000;
    size_t relayed = 0, sent = 0, forgedRelayed = 0;
    for (uint64_t at = 1000; at < 61000; at += 20) {
        ++sent;
        relayed += check.Check(1, seq++, kAhead + static_cast<uint32_t>(at), at) == Verdict::kNew;
        if (at < 3000) continue;
        for (int i = 0; i < 20; ++i) {
            // A run of its own that jumps away now and then, its clock dragged ahead as far as it is taken.
            if (i % 7 == 0) forged += 1000;
            const uint32_t drag = static_cast<uint32_t>((at * 37 + static_cast<uint64_t>(i) * 131) % 2900);
            forgedRelayed += check.Check(1, ++forged, kAhead + static_cast<uint32_t>(at) + drag, at) == Verdict::kNew;
        }
    }
    EXPECT_EQ(relayed, sent);
    EXPECT_EQ(forgedRelayed, 0u);
}

}  // namespace
}  // namespace vyx::server
