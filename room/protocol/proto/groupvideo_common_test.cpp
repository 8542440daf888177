/*
 * Checks the extent messages that carry a scene coordinate and a game audio setting: exact bytes,
 * the size at extreme values, and whether an unset field stays distinct from zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include "room/protocol/proto/groupvideo_common.pb.h"

namespace groupvideo = korvane::im::groupvideo;

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The y value -3 is sign-extended to 64 bits and fills ten bytes, FD to 01. With its tag that is
// 11, plus two bytes each for x and z, giving the length 0F = 15.
TEST(DataControlExtent, WritesAllCoordinatesAndNegativesTakeTenBytes) {
    groupvideo::DataControlExtent extent;
    groupvideo::SceneCoordinate* position = extent.mutable_msg_scene_coordinate();
    position->set_int32_x(0);
    position->set_int32_y(-3);
    position->set_int32_z(0);
    EXPECT_EQ(extent.SerializeAsString(),
              Bytes({0x0A, 0x0F, 0x08, 0x00,                                            //
                     0x10, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  //
                     0x18, 0x00}));

    groupvideo::DataControlExtent parsed;
    ASSERT_TRUE(parsed.ParseFromString(extent.SerializeAsString()));
    EXPECT_EQ(parsed.msg_scene_coordinate().int32_y(), -3);
    EXPECT_FALSE(parsed.has_msg_game_audio_setting());
}

// The minimum makes each coordinate 1 + 10 bytes, so that message takes 33 + 2. The setting adds
// at most 19, which keeps the total well below 256.
TEST(DataControlExtent, LargestExtentFitsOneLengthByte) {
    groupvideo::DataControlExtent extent;
    groupvideo::SceneCoordinate* position = extent.mutable_msg_scene_coordinate();
    position->set_int32_x(std::numeric_limits<int32_t>::min());
    position->set_int32_y(std::numeric_limits<int32_t>::min());
    position->set_int32_z(std::numeric_limits<int32_t>::min());
    groupvideo::GameAudioSetting* setting = extent.mutable_msg_game_audio_setting();
    setting->set_enum_game_audio_mode(groupvideo::GAME_AUDIO_MODE_1);
    setting->set_uint32_team_id(std::numeric_limits<uint32_t>::max());
    EXPECT_LT(extent.ByteSizeLong(), 256u);
}

TEST(GameAudioSetting, TeamIdPresenceIsKept) {
    groupvideo::DataControlExtent extent;
    ASSERT_TRUE(extent.ParseFromString(Bytes({0x12, 0x02, 0x08, 0x01})));
    ASSERT_TRUE(extent.has_msg_game_audio_setting());
    EXPECT_FALSE(extent.msg_game_audio_setting().has_uint32_team_id());

    // Parsing clears the extent first, so the mode from the previous input is gone. Here 10 00 is
    // team id 0, present although zero.
    ASSERT_TRUE(extent.ParseFromString(Bytes({0x12, 0x02, 0x10, 0x00})));
    EXPECT_TRUE(extent.msg_game_audio_setting().has_uint32_team_id());
    EXPECT_EQ(extent.msg_game_audio_setting().uint32_team_id(), 0u);
}

}  // namespace
