#include "engine/convert/pcm_format_convert_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(PCMFormatConvertBuffer, ScopedWriterAndReaderMoveTheFillLevel) {
    TE::CPCMFormatConvertBuffer b;
    EXPECT_FALSE(b.Create(-1));
    ASSERT_TRUE(b.Create(8));
    {
        TE::CPCMFormatConvertorBufferWrite w(b);
        EXPECT_EQ(w.Size(), 8);
        std::memcpy(w.Data(), "abcdef", 6);
        w.Wrote(6);
        EXPECT_EQ(b.Fill(), 0);  // committed only when the writer ends
    }
    EXPECT_EQ(b.Fill(), 6);
    {
        TE::CPCMFormatConvertorBufferWrite w(b);
        w.Wrote(5);  // more than fits: the fill stops at the capacity
    }
    EXPECT_EQ(b.Fill(), 8);
    b.Clear();
    {
        TE::CPCMFormatConvertorBufferWrite w(b);
        std::memcpy(w.Data(), "abcdef", 6);
        w.Wrote(6);
    }
    {
        TE::CPCMFormatConvertorBufferRead r(b);
        EXPECT_EQ(r.Size(), 6);
        r.Consumed(2);
        r.Consumed(-3);
    }
    ASSERT_EQ(b.Fill(), 4);
    EXPECT_EQ(std::memcmp(b.Data(), "cdef", 4), 0);  // the rest moved to the front
    {
        TE::CPCMFormatConvertorBufferRead r(b);
        r.Consumed(100);
    }
    EXPECT_EQ(b.Fill(), 0);
}

}  // namespace
