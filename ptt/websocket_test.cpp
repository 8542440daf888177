/*
 * Google Test cases that check the frame writer and the readers against hand-built bytes. Frames
 * from makeFrame are taken apart byte by byte and then fed to getFrame, so writer and reader are
 * held to the same layout. Frames coming down are written out as literal bytes, and getFrame and
 * checkFrame both run over that one table, which keeps their answers in step. The last test covers
 * the opening request and the small text and byte-order helpers.
 */
#include "ptt/websocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace korvane::av {
namespace {

using Bytes = std::vector<unsigned char>;

// The payload of a frame we wrote, unmasked with its key.
std::string Unmask(const Bytes& frame, int header) {
    std::string out;
    // The four key bytes sit right after the length header and repeat over the payload. With a
    // header of 2, the key is bytes 2 to 5 and the payload starts at 6, so byte 10 uses (10 - 6) %
    // 4 = 0, the key byte at 2 again.
    for (size_t i = header + 4; i < frame.size(); ++i)
        out.push_back(static_cast<char>(frame[i] ^ frame[header + (i - header - 4) % 4]));
    return out;
}

TEST(WebSocketTest, MakeFrameUsesTheShortestLengthFormAndMasksThePayload) {
    struct Case {
        int size;
        int header;
    };
    WebSocket ws;
    // The sizes stand on both sides of each switch of length form: 125 is the last that fits the
    // 7-bit field, 126 the first with a 16-bit length, 65535 the last of those, and 65536 the
    // first with a 64-bit length.
    for (const Case c : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
        SCOPED_TRACE(c.size);
        std::string data(static_cast<size_t>(c.size), '\0');
        // The values change from byte to byte, so a payload that is shifted or masked with the
        // wrong key byte does not compare equal.
        for (int i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7 + 1);
        // The spare 64 bytes leave room for the longest header (10) and the key (4), and keep the
        // buffer longer than the frame, as makeFrame demands.
        Bytes out(static_cast<size_t>(c.size) + 64);
        const int length = ws.makeFrame(WS_BINARY_FRAME, reinterpret_cast<const unsigned char*>(data.data()),
                                        c.size, out.data(), static_cast<int>(out.size()));
        ASSERT_EQ(length, c.header + 4 + c.size);
        out.resize(static_cast<size_t>(length));
        EXPECT_EQ(out[0], 130);
        EXPECT_EQ(out[1] & 0x80, 0x80);
        if (c.header == 2) {
            EXPECT_EQ(out[1] & 0x7F, c.size);
        }
        if (c.header == 4) {
            EXPECT_EQ(out[1] & 0x7F, 126);
            EXPECT_EQ((out[2] << 8) | out[3], c.size);
        }
        if (c.header == 10) {
            EXPECT_EQ(out[1] & 0x7F, 127);
            // A 64-bit length goes out with its high bytes first, so for 65536 the upper four are
            // zero and the lower four are 00 01 00 00.
            EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 6), Bytes(4, 0));
            EXPECT_EQ((uint32_t{out[6]} << 24) | (out[7] << 16) | (out[8] << 8) | out[9], uint32_t(c.size));
        }
        // This check must come before getFrame, which unmasks the payload in place and would leave
        // nothing to unmask here.
        EXPECT_EQ(Unmask(out, c.header), data);
        // Our own reader takes it back.
        std::string payload;
        int header = 0;
        EXPECT_EQ(ws.getFrame(out.data(), length, payload, header), WS_BINARY_FRAME);
        // The reader counts the key as part of the header: 2 + 4 = 6 for the short form.
        EXPECT_EQ(header, c.header + 4);
        EXPECT_EQ(payload, data);
    }
}

TEST(WebSocketTest, MakeFrameRefusesABufferNotLongerThanTheFrame) {
    WebSocket ws;
    const unsigned char data[20] = {1, 2, 3};
    // 20 bytes of payload need 2 + 4 + 20 = 26 bytes, and the buffer must be at least one byte
    // longer than that.
    Bytes out(26);
    EXPECT_EQ(ws.makeFrame(WS_TEXT_FRAME, data, 20, out.data(), 26), 0);  // exactly the frame's length
    Bytes bigger(27);
    EXPECT_EQ(ws.makeFrame(WS_TEXT_FRAME, data, 20, bigger.data(), 27), 26);
    EXPECT_EQ(ws.makeFrame(WS_TEXT_FRAME, data, -1, bigger.data(), 27), 0);
    // An empty frame takes 6 bytes, yet 13 are expected to be refused: that is one less than the
    // longest header (10) plus the key (4).
    EXPECT_EQ(ws.makeFrame(WS_TEXT_FRAME, data, 0, bigger.data(), 13), 0);  // no room for head and key
    // Empty control frames: first byte, MASK with length 0, and the key.
    EXPECT_EQ(ws.makeFrame(WS_PING_FRAME_OUT, nullptr, 0, bigger.data(), 27), 6);
    EXPECT_EQ(bigger[0], 0x89);
    EXPECT_EQ(bigger[1], 0x80);
    EXPECT_EQ(ws.makeFrame(WS_PONG_FRAME_OUT, nullptr, 0, bigger.data(), 27), 6);
    EXPECT_EQ(bigger[0], 0x8A);
}

TEST(WebSocketTest, MaskingKeysDifferFromFrameToFrame) {
    WebSocket ws;
    std::set<uint32_t> keys;
    Bytes out(64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(ws.makeFrame(WS_PING_FRAME_OUT, nullptr, 0, out.data(), 64), 6);
        uint32_t key = 0;
        // An empty payload has a 2-byte header, so the key starts at offset 2. Its byte order does
        // not matter, because the values are just compared with each other.
        std::memcpy(&key, out.data() + 2, 4);
        keys.insert(key);
    }
    // 32 random bits per key: a repeat among 64 would point at a weak source.
    EXPECT_EQ(keys.size(), 64u);
}

TEST(WebSocketTest, GetFrameKindsAndIncompleteFrames) {
    struct Case {
        Bytes in;
        int kind;
        std::string payload;
        // Expected headerLength, or -1 where no complete frame is found and the caller's value
        // must stay as it was.
        int header;
    };
    // In the first wrapping case the length is 2^64 - 8, and adding the 10-byte header would wrap
    // to 2, fewer than the 13 bytes given. In the masked one, 2^64 - 14 plus 14 would wrap to 0.
    // The last case announces 16777217 bytes, one more than kMaxFramePayload.
    const std::vector<Case> cases = {
        {{0x8A, 0x00}, WS_INCOMPLETE_FRAME, "", -1},  // two bytes are never enough
        {{0x8A, 0x00, 0x00}, WS_PONG_FRAME, "", 2},
        {{0x89, 0x01, 'p'}, WS_PING_FRAME, "p", 2},
        {{0x81, 0x02, 'h', 'i'}, WS_TEXT_FRAME, "hi", 2},
        {{0x80, 0x01, 'c'}, WS_TEXT_FRAME, "c", 2},  // continuation with FIN
        {{0x01, 0x01, 'h'}, WS_INCOMPLETE_TEXT_FRAME, "h", 2},
        {{0x00, 0x01, 'h'}, WS_INCOMPLETE_TEXT_FRAME, "h", 2},
        {{0x02, 0x01, 'b'}, WS_INCOMPLETE_BINARY_FRAME, "b", 2},
        {{0x82, 0x01, 'b'}, WS_BINARY_FRAME, "b", 2},
        {{0x88, 0x02, 0x03, 0xE8}, WS_CLOSING_FRAME, "\x03\xE8", 2},
        {{0x83, 0x01, 'x'}, WS_ERROR_FRAME, "", -1},
        {{0x8B, 0x00, 0x00}, WS_ERROR_FRAME, "", -1},
        {{0x82, 0x03, 'a', 'b'}, WS_INCOMPLETE_FRAME, "", -1},             // payload cut
        {{0x82, 0x7E, 0x00}, WS_INCOMPLETE_FRAME, "", -1},                 // 16-bit length cut
        {{0x82, 0x7F, 0, 0, 0, 0}, WS_INCOMPLETE_FRAME, "", -1},           // 64-bit length cut
        {{0x82, 0x81, 1, 2, 3}, WS_INCOMPLETE_FRAME, "", -1},              // key cut
        {{0x82, 0x82, 1, 2, 3, 4, 'a' ^ 1}, WS_INCOMPLETE_FRAME, "", -1},  // masked payload cut
        {{0x82, 0x82, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2}, WS_BINARY_FRAME, "ab", 6},
        // A 64-bit length near 2^64 must not wrap the size check into a "complete" frame.
        {{0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8, 'a', 'b', 'c'}, WS_ERROR_FRAME, "", -1},
        {{0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF2, 1, 2, 3, 4}, WS_ERROR_FRAME, "", -1},
        // Longer than any frame we take: an error, not an endless wait.
        {{0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01}, WS_ERROR_FRAME, "", -1},
    };
    WebSocket ws;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Bytes in = cases[i].in;
        // Starting from a filled string shows that getFrame replaces the payload instead of
        // appending to it.
        std::string payload = "untouched";
        int header = -1;
        EXPECT_EQ(ws.getFrame(in.data(), static_cast<int>(in.size()), payload, header), cases[i].kind);
        EXPECT_EQ(header, cases[i].header);
        if (cases[i].header >= 0) {
            EXPECT_EQ(payload, cases[i].payload);
        }

        // A fresh copy is needed, since getFrame may have unmasked the first one.
        Bytes again = cases[i].in;
        uint64_t length = again.size();
        const int kind = ws.checkFrame(again.data(), length);
        if (cases[i].header >= 0) {
            EXPECT_EQ(kind, cases[i].kind);
            // The masked "ab" frame gives 6 + 2 = 8 bytes.
            EXPECT_EQ(length, uint64_t(cases[i].header) + cases[i].payload.size());
        } else if (cases[i].in.size() > 2) {
            // Two-byte input is left out, because there the two readers rightly differ.
            EXPECT_EQ(kind, cases[i].kind);
        }
    }
    // checkFrame needs only two bytes; getFrame three.
    Bytes pong = {0x8A, 0x00};
    uint64_t length = 2;
    EXPECT_EQ(ws.checkFrame(pong.data(), length), WS_PONG_FRAME);
    EXPECT_EQ(length, 2u);
    // The buffer still holds two bytes, so this shows that checkFrame goes by length alone.
    length = 1;
    EXPECT_EQ(ws.checkFrame(pong.data(), length), WS_INCOMPLETE_FRAME);
}

TEST(WebSocketTest, ParseHandshakeReadsTheRequestLineAndKnownHeaders) {
    WebSocket ws;
    // The request mixes in padding around a value, a second host line in lower case that must not
    // replace the first, and a line without a colon that must not stop the parsing.
    std::string request =
        "GET /chat HTTP/1.1\r\nHost:  server.example \t\r\nhost: lower\r\nOrigin: http://o\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: chat\r\nNoColon\r\n\r\nbody";
    unsigned header = 0;
    EXPECT_EQ(ws.parseHandshake(reinterpret_cast<unsigned char*>(request.data()), header), WS_OPENING_FRAME);
    EXPECT_EQ(header, request.find("body"));
    EXPECT_EQ(ws.resource, "/chat");
    EXPECT_EQ(ws.host, "server.example");
    EXPECT_EQ(ws.origin, "http://o");
    EXPECT_EQ(ws.key, "dGhlIHNhbXBsZSBub25jZQ==");
    EXPECT_EQ(ws.protocol, "chat");

    // A new object, so the empty host below shows that an unfinished request fills in nothing.
    WebSocket partial;
    std::string cut = "GET / HTTP/1.1\r\nHost: a\r\n";
    header = 0;
    EXPECT_EQ(partial.parseHandshake(reinterpret_cast<unsigned char*>(cut.data()), header),
              WS_INCOMPLETE_FRAME);
    EXPECT_EQ(partial.host, "");

    EXPECT_EQ(WebSocket::explode("a,,b,", ",", false), (std::vector<std::string>{"a", "b"}));
    // A delimiter at the very end yields one more empty piece after it.
    EXPECT_EQ(WebSocket::explode("a,,b,", ",", true), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(WebSocket::trim(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(WebSocket::trim(" \t"), "");
    const uint64_t value = 0x0102030405060708ull;
    EXPECT_EQ(WebSocket_ntohll(&value), 0x0807060504030201ull);
}

}  // namespace
}  // namespace korvane::av
