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
     {{1, 100, kAhead + 1000, 1000, Verdict::kNew},
      {1, 101, kAhead + 1020 + 3001, 1020, Verdict::kForeign},
      {1, 101, kAhead + 1020 - 10001, 1020, Verdict::kForeign},
      // A packet sent again a few seconds later still carries its first stamp.
      {1, 101, kAhead + 1020, 6000, Verdict::kNew},
      // A new stream of the member is held to the same clock.
      {2, 7, 12345, 6010, Verdict::kForeign},
      {2, 7, kAhead + 6010, 6010, Verdict::kNew}}},
    {"a stream that starts over is followed after three packets in a row",
     {{1, 100, kAhead + 1000, 1000, Verdict::kNew},
      {1, 90000, kAhead + 1020, 1020, Verdict::kForeign},
      {1, 90001, kAhead + 1040, 1040, Verdict::kForeign},
      {1, 90002, kAhead + 1060, 1060, Verdict::kNew},
      {1, 90003, kAhead + 1080, 1080, Verdict::kNew},
      {1, 101, kAhead + 1090, 1090, Verdict::kForeign}}},
    {"scattered sequences never make a run",
     {{1, 100, kAhead + 1000, 1000, Verdict::kNew},
      {1, 30000, kAhead + 1001, 1001, Verdict::kForeign},
      {1, 50000, kAhead + 1002, 1002, Verdict::kForeign},
      {1, 30001, kAhead + 1003, 1003, Verdict::kForeign},
      {1, 101, kAhead + 1020, 1020, Verdict::kNew}}},
    {"at most eight streams",
     {{1, 1, kAhead + 1000, 1000, Verdict::kNew},
      {2, 1, kAhead + 1000, 1000, Verdict::kNew},
      {3, 1, kAhead + 1000, 1000, Verdict::kNew},
      {4, 1, kAhead + 1000, 1000, Verdict::kNew},
      {5, 1, kAhead + 1000, 1000, Verdict::kNew},
      {6, 1, kAhead + 1000, 1000, Verdict::kNew},
      {7, 1, kAhead + 1000, 1000, Verdict::kNew},
      {8, 1, kAhead + 1000, 1000, Verdict::kNew},
      {9, 1, kAhead + 1000, 1000, Verdict::kForeign},
      {8, 2, kAhead + 1020, 1020, Verdict::kNew}}},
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

}  // namespace
}  // namespace vyx::server
