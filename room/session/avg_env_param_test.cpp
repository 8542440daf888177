/*
 * Checks the environment store, the clock, the peer-type table and the local time texts. The cases
 * share the process-wide environment, so the zero checks hold only while nothing in the process
 * has set it.
 */
#include "room/session/avg_env_param.h"

#include <gtest/gtest.h>

#include <ctime>

namespace korvane::av {
namespace {

TEST(AVGEnvParamTest, ZeroUntilSetThenStored) {
    EXPECT_EQ(Util::AVGSDK::GetSelfUin(), 0u);
    EXPECT_EQ(Util::AVGSDK::GetClientType(), 0u);
    EXPECT_EQ(Util::AVGSDK::GetClientVersion(), 0u);
    EXPECT_EQ(Util::AVGSDK::GetSdkAppId(), 0u);
    EXPECT_TRUE(AVGAPI_SetSDKEnv(1400, 0x1122334455667788ull, 14, 0x020A0000));
    EXPECT_EQ(Util::AVGSDK::GetSelfUin(), 0x1122334455667788ull);
    EXPECT_EQ(Util::AVGSDK::GetClientType(), 14u);
    EXPECT_EQ(Util::AVGSDK::GetClientVersion(), 0x020A0000u);
    EXPECT_EQ(Util::AVGSDK::GetSdkAppId(), 1400u);
}

TEST(AVGEnvParamTest, CurTimeTickIsWallClockMs) {
    // time() drops the part below a second: at 5.9 s this gives 5000 while the tick reads about
    // 5900, hence the slack below.
    uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
    uint64_t tick = Util::GetCurTimeTick();
    EXPECT_GE(tick + 1000, before);
    EXPECT_LE(tick, before + 2000);
}

TEST(AVGEnvParamTest, AccessPointTypesMapToPeerTypes) {
    const struct {
        int apType;
        int peer;
    } cases[] = {{0, 0}, {1, 1}, {2, 3}, {7, 3}, {8, 2}, {10, 2}, {11, 4}, {13, 4}, {14, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(APType2PeerType(c.apType), c.peer) << c.apType;
}

TEST(AVGEnvParamTest, LocalTimeTextsCarryMillisecondsOnlyWithATime) {
    std::string dateTime = Util::TimeTick2LocalDateTime(1234);
    ASSERT_GE(dateTime.size(), 4u);
    EXPECT_EQ(dateTime.substr(dateTime.size() - 4), ".234");
    EXPECT_EQ(Util::TimeTick2LocalDate(1234).find('.'), std::string::npos);
    // The first eight characters are "HH:MM:SS"; 1234 ms leaves 234 after the whole second.
    EXPECT_EQ(Util::TimeTick2LocalTime(1234).substr(8), ".234");
}

}  // namespace
}  // namespace korvane::av
