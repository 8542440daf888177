// The traffic counter: counting by network type, the 500-byte floor, reset, safe first creation.
#include "report/net_traffic_statistics.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace korvane::av {

namespace {

class NetTrafficTest : public ::testing::Test {
protected:
    // The counter outlives a test object, so it is deleted here; the next test then starts with
    // sizes and type at 0.
    void TearDown() override { CNetTrafficStatistics::Destroy(); }
};

TEST_F(NetTrafficTest, NetworkTypesBelowTwoNeverCount) {
    CNetTrafficStatistics* stats = CNetTrafficStatistics::Instance();
    EXPECT_EQ(stats->GetApnType(), 0);
    for (int type : {0, 1}) {
        stats->SetApnType(type);
        stats->AddUploadDataSize(1000, 1);
        stats->AddDownloadDataSize(1000, 0);
        EXPECT_EQ(stats->GetUploadDataSize(), 0);
        EXPECT_EQ(stats->GetDownloadDataSize(), 0);
    }
    stats->SetApnType(-1);  // taken as unsigned: counts
    stats->AddUploadDataSize(10, 1);
    // 10 bytes plus 40 for TCP. Nothing from the uploads under types 0 and 1 was kept for later.
    EXPECT_EQ(stats->GetUploadDataSize(), 50);
}

TEST_F(NetTrafficTest, TotalBelowFiveHundredReadsZeroAndResetClearsEitherWay) {
    CNetTrafficStatistics* stats = CNetTrafficStatistics::Instance();
    stats->SetApnType(2);
    stats->AddUploadDataSize(100, 1);    // 140
    stats->AddDownloadDataSize(100, 0);  // 128
    // 140 + 128 = 268 is under the floor. Passing false keeps those bytes for the next step.
    EXPECT_EQ(stats->GetTotalDataSize(false), 0);
    stats->AddDownloadDataSize(204, 0);  // 268 + 232 = 500
    // Exactly 500 is the smallest total returned as it is.
    EXPECT_EQ(stats->GetTotalDataSize(false), 500);
    stats->ResetDataSize();
    // An empty UDP payload still counts its 28 header bytes.
    stats->AddUploadDataSize(0, 0);
    EXPECT_EQ(stats->GetTotalDataSize(true), 0);  // 28 bytes: below the floor, still reset
    EXPECT_EQ(stats->GetUploadDataSize(), 0);
    EXPECT_EQ(stats->GetDownloadDataSize(), 0);
}

TEST_F(NetTrafficTest, FirstUsesFromManyThreadsShareOneInstance) {
    // Makes sure no counter exists, so the threads compete for its creation.
    CNetTrafficStatistics::Destroy();
    // Sized before the threads start: each writes its own element, and the vector never moves.
    std::vector<CNetTrafficStatistics*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CNetTrafficStatistics::Instance(); });
    for (auto& t : threads) t.join();
    // The set drops equal pointers, so size 1 means all eight threads got the same object.
    EXPECT_EQ(std::set<CNetTrafficStatistics*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], CNetTrafficStatistics::Instance());
}

}  // namespace

}  // namespace korvane::av
