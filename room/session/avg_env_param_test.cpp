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
    uint64_t before = static_cast<uint64_t>(time(nullptr)) * 1000;
    uint64_t tick = Util::GetCurTimeTick();
    EXPECT_GE(tick + 1000, before);
    EXPECT_LE(tick, before + 2000);
}

}  // namespace
}  // namespace korvane::av
