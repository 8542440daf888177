/*
 * Checks the decode gap flag on both sides of its 30000 ms limit, with explicit times instead of
 * the clock, and the signature's round trip.
 */
#include "room/session/room_info.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {

TEST(RoomInfoTest, DecodeGapNeedsPreviousStampAndMoreThan30s) {
    auto* info = new tagRoomInfo;
    info->UpdateDecodeTickAt(100000);
    EXPECT_FALSE(info->HasDecodeGap()) << "the first stamp has nothing to compare with";
    info->UpdateDecodeTickAt(130000);
    EXPECT_FALSE(info->HasDecodeGap()) << "exactly 30000 ms is no gap";
    // 160001 - 130000 is 30001, one past the limit; each call compares with the stamp just before
    // it.
    info->UpdateDecodeTickAt(160001);
    EXPECT_TRUE(info->HasDecodeGap());
    EXPECT_EQ(info->GetLastDecodeTick(), 160001u);
    info->ClearDecodeGap();
    EXPECT_FALSE(info->HasDecodeGap());
    info->Release();
}

TEST(RoomInfoTest, SignatureIsCopiedInAndOut) {
    auto* info = new tagRoomInfo;
    const uint8_t sig[] = {1, 2, 3};
    info->SetSig(sig, 3);
    CBIBuffer copy = info->GetSig();
    ASSERT_EQ(copy.GetSize(), 3u);
    EXPECT_EQ(copy.GetNativeBuf()[2], 3);
    // A null pointer goes with length 0 to empty the signature.
    info->SetSig(nullptr, 0);
    EXPECT_EQ(info->GetSig().GetSize(), 0u);
    info->Release();
}

}  // namespace
}  // namespace korvane::av
