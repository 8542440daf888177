/*
 * Checks the URL coder against tables of input and expected output, then by a round trip.
 */
#include "runtime/base/url_codec.h"

#include <gtest/gtest.h>

namespace vyx::ptt {
namespace {

TEST(UrlCodecTest, EncodeKeepsUnreservedBytesAndEscapesTheRest) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b~c/d", "a+b~c%2Fd"},           {"\xE4", "%E4"},
        {"AZaz09-._~", "AZaz09-._~"},       {"localTime=1&x", "localTime%3D1%26x"},
        {std::string("\0\n", 2), "%00%0A"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

TEST(UrlCodecTest, DecodeIsTheInverseAndStopsAtAZeroByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a+b~c%2Fd", "a b~c/d"},
        {"%e4%E4", "\xE4\xE4"},
        {"%zz", std::string(1, static_cast<char>(16 * 35 + 35))},  // letters count from 10 upwards
        {"ab%00cd", "ab"},
        {"50%", "50%"},    // a "%" at the end stays
        {"50%4", "50%4"},  // and with one character after it
        {"%%41", std::string(1, static_cast<char>(16 * 0 + 4)) + "1"},
    };
    // In "%%41" the second % counts as digit 0 and 4 as the low digit, giving byte 4; the 1 is
    // then copied.
    for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
    const std::string all = [] {
        std::string s;
        // Starts at 1 because decoding stops at a zero byte; the other 255 values must all survive
        // the round trip.
        for (int b = 1; b < 256; ++b) s.push_back(static_cast<char>(b));
        return s;
    }();
    EXPECT_EQ(url_decode(url_encode(all)), all);
}

}  // namespace
}  // namespace vyx::ptt
