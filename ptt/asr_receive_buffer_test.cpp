/*
 * Feeds AsrReceiveBuffer hand-made bytes and checks what it takes, keeps and refuses. One test
 * runs upgrade replies through TakeHandshake, one mixes whole, cut and oversized frames, and one
 * checks which JSON payloads ReadReply accepts. Add passes the raw bytes on, and each handshake
 * case starts with a new buffer so that leftovers cannot mix.
 */
#include "ptt/asr_receive_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::av {
namespace {

// Belongs with the accept value in the cases below: change one and the other must be computed
// again.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Uses the string's size, so NUL bytes inside a frame are passed on too.
bool Add(AsrReceiveBuffer& buffer, const std::string& bytes) {
    return buffer.Append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(AsrReceiveBufferTest, TheUpgradeReplyIsCheckedWhole) {
    EXPECT_EQ(AsrReceiveBuffer::ExpectedAccept(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string headers = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    struct Case {
        std::string reply;
        AsrReceiveBuffer::Handshake want;
    };
    // Among the refusals are a status of 1010, an accept value lacking its final = and a reply
    // without that header; spaces around the value are tolerated, and a lower-case http counts as
    // not HTTP.
    const Case cases[] = {
        {"HTTP/1.1 101 Switching Protocols\r\n" + headers + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\nrest",
         AsrReceiveBuffer::Handshake::kDone},
        {"HTTP/1.1 101\r\n" + headers + " s3pPLMBiTxaQ9kYGzzhZRbK+xOo= \r\n\r\n",
         AsrReceiveBuffer::Handshake::kDone},
        {"HTTP/1.1 101 Switching Protocols\r\n" + headers + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n",
         AsrReceiveBuffer::Handshake::kWait},
        {"HTT", AsrReceiveBuffer::Handshake::kWait},
        {"HTTP/1.1 1010 Odd\r\n" + headers + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         AsrReceiveBuffer::Handshake::kRefused},
        {"HTTP/1.1 200 OK\r\n" + headers + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         AsrReceiveBuffer::Handshake::kRefused},
        {"HTTP/1.1 101 Switching Protocols\r\n" + headers + "s3pPLMBiTxaQ9kYGzzhZRbK+xOo\r\n\r\n",
         AsrReceiveBuffer::Handshake::kRefused},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         AsrReceiveBuffer::Handshake::kRefused},
        {"HTTP/1.1 101 Switching Protocols\r\n" + std::string(AsrReceiveBuffer::kMaxHeaderBytes, 'x'),
         AsrReceiveBuffer::Handshake::kRefused},
        {"http/1.1 101 Switching Protocols\r\n\r\n", AsrReceiveBuffer::Handshake::kNotHttp},
    };
    for (const Case& c : cases) {
        AsrReceiveBuffer buffer;
        ASSERT_TRUE(Add(buffer, c.reply));
        std::string status;
        const char* reason = "";
        EXPECT_EQ(buffer.TakeHandshake(kKey, status, reason), c.want) << c.reply.substr(0, 60);
        if (c.want == AsrReceiveBuffer::Handshake::kDone) {
            // Four bytes are left where rest followed the reply; on a connection they would be the
            // first frame bytes.
            EXPECT_EQ(buffer.Size(), c.reply.find("rest") == std::string::npos ? 0u : 4u) << "what follows stays";
        }
    }
}

TEST(AsrReceiveBufferTest, WholeFramesAreTakenAndTheBufferIsCapped) {
    // The 25 bytes split into frames of 3, 2, 2 and 12 bytes; the last 6 announce 5 payload bytes
    // but bring 4.
    AsrReceiveBuffer buffer;
    // A fragment, an unknown opcode, an empty ping, a reply, then half a frame.
    ASSERT_TRUE(Add(buffer, std::string("\x02\x01x\x83\x00\x89\x00\x82\x0a{\"code\":0}\x82\x05{\"co", 25)));
    WebSocketFrameType kind;
    std::string payload;
    std::vector<WebSocketFrameType> kinds;
    while (buffer.TakeFrame(kind, payload) == AsrReceiveBuffer::Frame::kFrame) kinds.push_back(kind);
    EXPECT_EQ(kinds, (std::vector<WebSocketFrameType>{WS_INCOMPLETE_BINARY_FRAME, WS_ERROR_FRAME,
                                                      WS_PING_FRAME, WS_BINARY_FRAME}));
    // The final TakeFrame returned kNone before clearing payload, so the last reply is still
    // there.
    EXPECT_EQ(payload, "{\"code\":0}");
    EXPECT_EQ(buffer.Size(), 6u) << "the cut frame waits";

    AsrReceiveBuffer huge;
    // The eight length bytes give 16777217, and the header alone must be enough to refuse the
    // frame.
    ASSERT_TRUE(Add(huge, std::string("\x82\x7f\x00\x00\x00\x00\x01\x00\x00\x01", 10)));
    EXPECT_EQ(huge.TakeFrame(kind, payload), AsrReceiveBuffer::Frame::kTooLong);
    AsrReceiveBuffer full;
    EXPECT_TRUE(Add(full, std::string(AsrReceiveBuffer::kMaxBytes, 'a')));
    EXPECT_FALSE(Add(full, "b"));
    EXPECT_EQ(full.Size(), AsrReceiveBuffer::kMaxBytes);
}

TEST(AsrReceiveBufferTest, RepliesNeedAnIntegerCode) {
    struct Case {
        const char* payload;
        bool ok;
        int code;
        bool hasResult;
    };
    const Case cases[] = {
        {R"({"code":0,"result":{"index":1}})", true, 0, true},
        {R"({"code":112})", true, 112, false},
        {R"({"code":0,"result":null})", true, 0, false},
        {R"({"code":"0"})", false, 0, false},
        {R"({"code":1.5})", false, 0, false},
        {R"([{"code":0}])", false, 0, false},
        {"{\"code\":0", false, 0, false},
        {"", false, 0, false},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, so a reply accepted without setting code would show.
        int code = -7;
        bool hasResult = false;
        EXPECT_EQ(AsrReceiveBuffer::ReadReply(c.payload, code, hasResult), c.ok) << c.payload;
        if (!c.ok) continue;
        EXPECT_EQ(code, c.code) << c.payload;
        EXPECT_EQ(hasResult, c.hasResult) << c.payload;
    }
}

}  // namespace
}  // namespace korvane::av
