/*
 * Feeds hand-written bytes to the frame reader, frame writer, accept value and upgrade parser, and
 * compares the results exactly. No connection is needed, since all of them work on buffers.
 */
#include "server/ws_server_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyx::server {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(WsServerFramesTest, ClientFramesMustBeMaskedWholeAndWithinTheCap) {
    // "Hi" masked with 01 02 03 04.
    const std::string hi("\x82\x82\x01\x02\x03\x04\x49\x6b", 8);
    struct Case {
        std::string bytes;
        FrameRead want;
    };
    // The over-cap entry states a length of 0x100001, one more than the cap of 0x100000. Both
    // oversized entries stop before the mask, so kError rather than kIncomplete shows that the cap
    // is tested first.
    const Case cases[] = {
        {hi, FrameRead::kFrame},
        {hi.substr(0, 7), FrameRead::kIncomplete},
        {hi.substr(0, 1), FrameRead::kIncomplete},
        {std::string("\x82\x02Hi", 4), FrameRead::kError},                                 // not masked
        {std::string("\xc2\x80\x01\x02\x03\x04", 6), FrameRead::kError},                   // reserved bit
        {std::string("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x01", 10), FrameRead::kError},  // over the cap
        {std::string("\x82\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10), FrameRead::kError},  // near 2^64
        {std::string("\x82\xfe\x00", 3), FrameRead::kIncomplete},
    };
    for (const Case& c : cases) {
        ClientFrame frame;
        EXPECT_EQ(ReadClientFrame(Bytes(c.bytes), frame), c.want) << c.bytes.size();
    }
    ClientFrame frame;
    // Bytes after the frame must be left alone: length is 2 header bytes, 4 mask bytes and 2 of
    // payload.
    ASSERT_EQ(ReadClientFrame(Bytes(hi + "more"), frame), FrameRead::kFrame);
    EXPECT_EQ(frame.payload, "Hi");
    EXPECT_EQ(frame.opcode, 2);
    EXPECT_TRUE(frame.fin);
    EXPECT_EQ(frame.length, 8u);

    // The literal is split because "\x02ab" would be read as one long hex escape.
    EXPECT_EQ(ServerFrame(2, "ab"), std::string("\x82\x02"
                                                "ab",
                                                4));
    // 300 is over 125, so the marker 0x7e comes first, then 0x012c.
    EXPECT_EQ(ServerFrame(2, std::string(300, 'x')).substr(0, 4), std::string("\x82\x7e\x01\x2c", 4));
    EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsServerFramesTest, UpgradeRequestsAreDecoded) {
    UpgradeRequest request;
    // A '+' decodes to a space while %2B gives a real plus. The last line has no colon and must be
    // skipped without failing the request.
    ASSERT_TRUE(ParseUpgradeRequest(
        "GET /realtime/asr?roomid=room+7%26x&authbuffer=%2B%2F8B&flag&=v HTTP/1.1\r\nHost:h\r\n"
        "Sec-WebSocket-Key:  abc \r\nUPGRADE: websocket\r\nbroken line",
        request));
    EXPECT_EQ(request.path, "/realtime/asr");
    EXPECT_EQ(request.params["roomid"], "room 7&x");
    EXPECT_EQ(request.params["authbuffer"], "+/8B");
    EXPECT_EQ(request.params["flag"], "");
    EXPECT_EQ(request.headers["sec-websocket-key"], "abc");
    EXPECT_EQ(request.headers["upgrade"], "websocket");
    EXPECT_EQ(request.headers["host"], "h");
    EXPECT_FALSE(ParseUpgradeRequest("POST /realtime/asr HTTP/1.1", request));
    // Without the space after it, "GET" does not match the required prefix.
    EXPECT_FALSE(ParseUpgradeRequest("GET", request));
}

}  // namespace
}  // namespace vyx::server
