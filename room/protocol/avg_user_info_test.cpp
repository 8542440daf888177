/*
 * Checks how a member's state byte maps to the state tests, and which fields copying and comparing
 * take into account.
 */
#include "room/protocol/avg_user_info.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {

// The last three rows separate the nibbles. 0x14 has low nibble 4, so no audio, but bits 4-6 are
// 1, so screen sharing alone makes it active. 0xA4 has bit 7 set and bits 4-6 equal to 2: a
// visitor showing slides. 0x84 is only a visitor and stays inactive.
TEST(AVGUserInfoTest, StateByteTests) {
    struct Case {
        uint8_t flag;
        bool audio, video, baned, quited, screen, ppt, visitor, active;
    } cases[] = {
        {0x00, false, false, false, true, false, false, false, false},
        {0x01, true, true, false, false, false, false, false, true},
        {0x03, true, false, true, false, false, false, false, true},
        {0x05, false, false, false, true, false, false, false, false},
        {0x14, false, false, false, false, true, false, false, true},
        {0xA4, false, false, false, false, false, true, true, true},
        {0x84, false, false, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        tagAVGUserInfo u;
        u.cFlag = c.flag;
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(u.HasAudio(), c.audio);
        EXPECT_EQ(u.HasVideo(), c.video);
        EXPECT_EQ(u.IsAudioBaned(), c.baned);
        EXPECT_EQ(u.HasQuited(), c.quited);
        EXPECT_EQ(u.HasScreenShare(), c.screen);
        EXPECT_EQ(u.HasPPTShare(), c.ppt);
        EXPECT_EQ(u.IsVisitor(), c.visitor);
        EXPECT_EQ(u.IsActive(), c.active);
    }
}

TEST(AVGUserInfoTest, CopyKeepsCrossRoomFlagAndEqualityIgnoresOrder) {
    tagAVGUserInfo a, b;
    a.u64Uin = 5;
    a.cFlag = 2;
    a.dwOrder = 9;
    a.dwUpdateMark = 1;
    a.dwConnRoom = 1;
    b.CopyFrom(a);
    EXPECT_EQ(b.dwOrder, 9u);
    // The flag was 1 in a, while b keeps its default 0.
    EXPECT_FALSE(b.IsConnRoomUser());
    b.dwOrder = 10;
    EXPECT_TRUE(a.IsEqual(b));
    // 9 sorts before 10 although IsEqual has just called the two equal.
    EXPECT_TRUE(tagAVGUserInfoLesser()(&a, &b));
    EXPECT_TRUE(a.istype("bi_object"));
    EXPECT_FALSE(a.istype("bi_array"));
}

}  // namespace
}  // namespace korvane::av
