/*
 * Pins the packet format from both sides: the writers' output is compared byte for byte and read
 * back, while hand-made byte arrays drive the reader through versions 0 to 4, malformed heads and
 * truncated bodies. Writing runs begin, payload and end over one shared context, which carries the
 * write position and the first failure. Reading runs decode once and then the frame step on the
 * same record until it returns something other than 0, so a record yields its frames once per
 * decode. Param, Eos3 and Frames wrap these sequences for the tests.
 */
#include "engine/packet/zoft_fmt.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/packet/net_protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Value initialisation zeroes the fields not set here, so a test names just what it needs.
// Channels is set because a packet has 1 or 2, and zero would be neither.
zoft_fmt_param Param(uint8_t flags, uint8_t kind = 0) {
    zoft_fmt_param p{};
    p.size = sizeof(zoft_fmt_param);
    p.flags = flags;
    p.kind = kind;
    p.channels = 1;
    return p;
}

// The kind is left at 0 on purpose: the end-of-stream writer puts kind 1 into the packet itself,
// as the leading 0x10 in the expected bytes shows. Shrinking the buffer to the reported length
// makes the vector comparisons check the packet size too.
Bytes Eos3(uint8_t flags, uint32_t ts, uint32_t sid) {
    zoft_fmt_param p = Param(flags);
    p.ts = ts;
    p.sid = sid;
    Bytes buf(64);
    int len = 0;
    EXPECT_EQ(zoft_fmt_enc_eos_v3(&p, buf.data(), static_cast<int>(buf.size()), &len), 0);
    buf.resize(static_cast<size_t>(len));
    return buf;
}

// All frames of a decoded packet, and the final frame-step result.
std::vector<Bytes> Frames(zoft_fmt_desc* d, int* last = nullptr) {
    std::vector<Bytes> out;
    const uint8_t* f = nullptr;
    int n = 0;
    int rc;
    while ((rc = zoft_fmt_payload(d, &f, &n)) == 0) out.emplace_back(f, f + n);
    // The loop stops on the normal end (1) and on errors (negative) alike, so a caller that must
    // tell them apart has to pass last.
    if (last) *last = rc;
    return out;
}

TEST(ZoftFmt, EndOfStreamPacketsAreExactAndDecodeToCommandOne) {
    const Bytes davur = Eos3(0x43, 0x01020304, 0xA1B2C3D4);
    // Flags 0x43 switch on 1-byte lengths (0x40), the timestamp (0x02) and the stream id (0x01): 3
    // head bytes, 4 + 4 field bytes, length 4, the 4-byte command and a zero terminator make 17
    // bytes.
    EXPECT_EQ(davur, (Bytes{0x10, 0x03, 0x43, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4, 0x04, 0, 0, 0, 1, 0}));
    const Bytes local = Eos3(0x40, 7, 9);
    // Timestamp 7 and stream id 9 were passed in, but a field whose flag is off is not written,
    // which leaves 9 bytes.
    EXPECT_EQ(local, (Bytes{0x10, 0x03, 0x40, 0x04, 0, 0, 0, 1, 0}));
    const Bytes sidForm = Eos3(0x41, 7, 0x11223344);
    EXPECT_EQ(sidForm, (Bytes{0x10, 0x03, 0x41, 0x11, 0x22, 0x33, 0x44, 0x04, 0, 0, 0, 1, 0}));

    // Version 2 uses other flag positions: here 0x80 is the stream id, whereas in version 3 the
    // same bit announces an extension block.
    zoft_fmt_param p2 = Param(0xC0, FMT_KIND_CMD);
    p2.sid = 0x55667788;
    Bytes v2(32);
    zoft_fmt_enc_ctx ctx;
    ASSERT_EQ(zoft_fmt_enc_begin_v2(&p2, v2.data(), 32, &ctx), 0);
    // The command travels as an ordinary 4-byte big-endian frame, so the payload call adds its
    // length byte 0x04 and the end call adds the terminator.
    const uint8_t cmd[4] = {0, 0, 0, 1};
    ASSERT_EQ(zoft_fmt_enc_payload_v2(&ctx, cmd, 4), 0);
    int len = 0;
    ASSERT_EQ(zoft_fmt_enc_end_v2(&ctx, &len), 0);
    v2.resize(static_cast<size_t>(len));
    EXPECT_EQ(v2, (Bytes{0x10, 0x02, 0xC0, 0x55, 0x66, 0x77, 0x88, 0x04, 0, 0, 0, 1, 0}));

    for (const Bytes& pkt : {davur, local, sidForm, v2}) {
        zoft_fmt_desc d;
        ASSERT_EQ(zoft_fmt_decode(pkt.data(), static_cast<int>(pkt.size()), &d), 0);
        EXPECT_EQ(d.kind, 1);
        EXPECT_EQ(d.cmd, 1u);
        // The command stays the first frame of a command packet.
        EXPECT_EQ(Frames(&d), (std::vector<Bytes>{{0, 0, 0, 1}}));
    }
    zoft_fmt_desc d;
    zoft_fmt_decode(davur.data(), static_cast<int>(davur.size()), &d);
    EXPECT_EQ(d.ts, 0x01020304u);
    EXPECT_EQ(d.sid, 0xA1B2C3D4u);
    // The same record is reused on purpose: decoding clears it first, so the stream id of the
    // previous packet must not show through when this one has none.
    zoft_fmt_decode(local.data(), static_cast<int>(local.size()), &d);
    EXPECT_EQ(d.sid, 0xFFFFFFFFu);
}

TEST(ZoftFmt, ExtensionLengthRunsAndRoundTrip) {
    zoft_fmt_param p = Param(0x80 | 0x3F);
    p.energy_present = 1;
    p.energy = 0xBEEF;
    p.codec = 14;
    p.mode = 7;
    p.channels = 2;
    p.duration = 3;
    p.seq = 0x1234;
    Bytes buf(256);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf.data(), 256, &ctx);
    EXPECT_EQ(ctx.status, 0);
    // The energy element takes a 2-byte tag and a 2-byte value, so the block is 4 bytes long, and
    // 4 is coded as 0x01.
    EXPECT_EQ(buf[3], 0x01);  // E = 4 in one length byte

    for (int i = 0; i < 6; ++i) p.senders[i] = 0x0102030405060708ull * static_cast<uint64_t>(i + 1);
    p.sender_count = 6;
    zoft_fmt_enc_begin_v3(&p, buf.data(), 256, &ctx);
    // Six ids add a 2-byte tag, a length byte and 48 id bytes to the 4 bytes of energy: 55 in all.
    // Each 0xFF stands for 15, so three of them cover 45 and the last byte codes the remaining 10.
    EXPECT_EQ((Bytes{buf[3], buf[4], buf[5], buf[6]}), (Bytes{0xFF, 0xFF, 0xFF, 0x07}));  // E = 55
    const uint8_t f1[3] = {1, 2, 3};
    const uint8_t f2[1] = {9};
    ASSERT_EQ(zoft_fmt_enc_payload_v3(&ctx, f1, 3), 0);
    ASSERT_EQ(zoft_fmt_enc_payload_v3(&ctx, f2, 1), 0);
    int len = 0;
    ASSERT_EQ(zoft_fmt_enc_end_v3(&ctx, &len), 0);
    // The size function must never report less than the writer uses, because callers can size
    // their buffer by it. Here the packet is 74 bytes of head and extension, 5 and 3 bytes of
    // prefixed frames and a 2-byte terminator, 84 in all.
    EXPECT_LE(len, zoft_fmt_enc_size_v3(&p, 2, 4));

    zoft_fmt_desc d;
    ASSERT_EQ(zoft_fmt_decode(buf.data(), len, &d), 0);
    EXPECT_EQ(d.energy, 0xBEEF);
    ASSERT_EQ(d.sender_count, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.senders[i], p.senders[i]);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.mode, 7);
    EXPECT_EQ(d.codec, 14);
    EXPECT_EQ(d.duration, 3);
    EXPECT_EQ(d.seq, 0x1234);
    int last = 0;
    EXPECT_EQ(Frames(&d, &last), (std::vector<Bytes>{{1, 2, 3}, {9}}));
    // The result 1 proves that the terminator ended the list without an error.
    EXPECT_EQ(last, 1);

    // Sender ids are least significant byte first on the wire.
    const int idAt = 3 + 4 + 1 + 1 + 2 + 4 + 4 + 4 + 3;
    // The sum walks the layout: fixed head 3, length run 4, duration, format, sequence 2,
    // timestamp 4, stream id 4, energy element 4, then tag and length of the sender element 3.
    // Index 26 is therefore the first byte of the first id.
    EXPECT_EQ(buf[idAt], 0x08);
}

TEST(ZoftFmt, VoicePacketsAreWrittenByteForByte) {
    // Version 3, energy element on: flags 0xBF = extension, duration, format, 2-byte lengths,
    // sequence, timestamp, stream id.
    zoft_fmt_param p = Param(0xBF);
    p.energy_present = 1;
    p.energy = 0x0A0B;
    p.channels = 2;
    p.mode = 7;
    p.codec = 14;
    p.duration = 2;
    p.seq = 0x0102;
    p.ts = 0x03040506;
    p.sid = 0x0708090A;
    Bytes buf(64);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf.data(), 64, &ctx);
    const uint8_t frame[3] = {0xF1, 0xF2, 0xF3};
    ASSERT_EQ(zoft_fmt_enc_payload_v3(&ctx, frame, 3), 0);
    int len = 0;
    ASSERT_EQ(zoft_fmt_enc_end_v3(&ctx, &len), 0);
    buf.resize(static_cast<size_t>(len));
    // The format byte 0xFE packs stereo (0x80), rate mode 7 (0x70) and codec 14 (0x0E). With
    // 2-byte lengths on, the terminator is two zero bytes as well.
    EXPECT_EQ(buf, (Bytes{0x00, 0x03, 0xBF, 0x01, 0x02, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                          0x09, 0x0A, 0x10, 0x01, 0x0A, 0x0B, 0x00, 0x03, 0xF1, 0xF2, 0xF3, 0x00, 0x00}));

    // Version 2, flags 0xDC: stream id, 1-byte lengths, 4-byte timestamp, format byte; then the
    // same with a 2-byte timestamp (its low 16 bits) and a duration byte (0x56).
    zoft_fmt_param v2 = Param(0xDC);
    v2.mode = 2;
    v2.codec = 5;
    v2.ts = 0x03040506;
    v2.sid = 0x0708090A;
    Bytes b2(64);
    ASSERT_EQ(zoft_fmt_enc_begin_v2(&v2, b2.data(), 64, &ctx), 0);
    ASSERT_EQ(zoft_fmt_enc_payload_v2(&ctx, frame, 2), 0);
    ASSERT_EQ(zoft_fmt_enc_end_v2(&ctx, &len), 0);
    b2.resize(static_cast<size_t>(len));
    EXPECT_EQ(b2, (Bytes{0x00, 0x02, 0xDC, 0x07, 0x08, 0x09, 0x0A, 0x03, 0x04, 0x05, 0x06, 0x25, 0x02, 0xF1,
                         0xF2, 0x00}));
    v2.flags = 0x56;
    v2.duration = 3;
    // The buffer was cut to the 16 bytes of the previous packet, so it is grown again before the
    // writer is told it has room for 64.
    b2.assign(64, 0);
    ASSERT_EQ(zoft_fmt_enc_begin_v2(&v2, b2.data(), 64, &ctx), 0);
    ASSERT_EQ(zoft_fmt_enc_payload_v2(&ctx, frame, 1), 0);
    ASSERT_EQ(zoft_fmt_enc_end_v2(&ctx, &len), 0);
    b2.resize(static_cast<size_t>(len));
    // In version 2 the duration byte follows the format byte 0x25, while version 3 puts duration
    // first.
    EXPECT_EQ(b2, (Bytes{0x00, 0x02, 0x56, 0x05, 0x06, 0x25, 0x03, 0x01, 0xF1, 0x00}));
    zoft_fmt_desc d;
    ASSERT_EQ(zoft_fmt_decode(b2.data(), len, &d), 0);
    EXPECT_EQ(d.ts, 0x0506u);
    // A version-2 packet without a stream id reads as 0, unlike version 3, which reports
    // 0xFFFFFFFF.
    EXPECT_EQ(d.sid, 0u);
    EXPECT_EQ(d.duration, 3);
    EXPECT_EQ(d.mode, 2);
}

TEST(ZoftFmt, WriterSizeMatchesTheEncoderBufferRequirement) {
    zoft_fmt_param p = Param(0x9F);
    p.energy_present = 1;
    // Beyond the 12750 frame bytes there are 41: 3 fixed, 1 extension length, 1 format, 2
    // sequence, 4 timestamp, 4 stream id, 4 energy element, ten 2-byte prefixes and a 2-byte
    // terminator.
    EXPECT_EQ(zoft_fmt_enc_size_v3(&p, 10, 12750), 12791);
}

TEST(ZoftFmt, SenderListsOfSevenIdsAreSkippedAndUnknownElementsStepped) {
    // flags 0x81: extension and stream id; elements: unknown 0x0100 (1 value byte), unknown 0x2100
    // (3 value bytes), unknown 0x8100 (1-byte length), unknown 0xA000 (2-byte LE length), then 0x8002
    // with 56 bytes.
    Bytes pkt{0x00, 0x03, 0x81};
    // The first two elements carry no length on the wire, so the reader has to derive their size
    // from the tag to find the next element. One wrong step would misread everything behind it.
    Bytes ext{0x01, 0x00, 0xAA, 0x21, 0x00, 1,    2,    3,    0x81, 0x00, 0x01,
              0xBB, 0xA0, 0x00, 0x02, 0x00, 0xCC, 0xDD, 0x80, 0x02, 56};
    ext.insert(ext.end(), 56, 0x11);
    int e = static_cast<int>(ext.size());  // 72
    // The 21 bytes above plus 56 id bytes give 77, so five 0xFF are written and 2 is left for the
    // table. A remainder of exactly 15 would still go through the table.
    while (e > 15) {
        pkt.push_back(0xFF);
        e -= 15;
    }
    const uint8_t code[16] = {0,    0x10, 0x04, 0x14, 0x01, 0x11, 0x05, 0x15,
                              0x03, 0x13, 0x07, 0x17, 0x0F, 0x1F, 0x3F, 0x7F};
    pkt.push_back(code[e]);
    pkt.insert(pkt.end(), {0, 0, 0, 5});
    pkt.insert(pkt.end(), ext.begin(), ext.end());
    pkt.push_back(0x42);
    zoft_fmt_desc d;
    ASSERT_EQ(zoft_fmt_decode(pkt.data(), static_cast<int>(pkt.size()), &d), 0);
    // Seven ids exceed the six the record can hold, and the whole list is dropped instead of
    // keeping the first six.
    EXPECT_EQ(d.sender_count, 0);
    EXPECT_EQ(d.sid, 5u);
    EXPECT_EQ(Frames(&d), (std::vector<Bytes>{{0x42}}));

    // A block of E = 3 bytes holding an energy element (4 bytes) ends inside it: -6.
    const Bytes cut{0x00, 0x03, 0x81, 0x14, 0, 0, 0, 5, 0x10, 0x01, 0x00, 0x00};
    // The packet itself still has the fourth byte of the element, so this shows that elements are
    // bounded by their block and not by the packet end.
    EXPECT_EQ(zoft_fmt_decode(cut.data(), static_cast<int>(cut.size()), &d), -6);
}

TEST(ZoftFmt, ReaderErrorsAndEdgeCases) {
    struct Case {
        const char* name;
        Bytes pkt;
        int rc;
    };
    // Several rows come in pairs around a limit: durations 0 and 6 fail while 5 passes, and kind 2
    // fails in version 2 but passes in version 3. The -4 rows have a command frame shorter than 4
    // bytes or a length that runs past the packet.
    const Case cases[] = {
        {"length 1", {0x00}, -2},
        {"length 2", {0x00, 0x03}, -2},
        {"version 4", {0x00, 0x04, 0x00}, -3},
        {"v2 kind 2", {0x20, 0x02, 0x00, 0x01}, -2},
        {"v3 kind 2 accepted", {0x20, 0x03, 0x00, 0x01}, 0},
        {"v3 kind 6", {0x60, 0x03, 0x00}, -2},
        {"v3 duration 0", {0x00, 0x03, 0x20, 0x00, 0x01}, -3},
        {"v3 duration 6", {0x00, 0x03, 0x20, 0x06, 0x01}, -3},
        {"v2 duration 0", {0x00, 0x02, 0x02, 0x00, 0x01}, -3},
        {"v2 duration 6", {0x00, 0x02, 0x02, 0x06, 0x01}, -3},
        {"v2 duration 5", {0x00, 0x02, 0x02, 0x05, 0x01}, 0},
        {"v3 rate mode 1", {0x00, 0x03, 0x10, 0x15, 0x01}, -2},
        {"v3 codec 15", {0x00, 0x03, 0x10, 0x0F, 0x01}, -2},
        {"v3 short fixed fields", {0x00, 0x03, 0x03, 0, 0, 0}, -2},
        {"v3 extension run past the end", {0x00, 0x03, 0x80, 0xFF}, -2},
        {"v3 extension beyond the end", {0x00, 0x03, 0x80, 0x01, 0x10}, -2},
        {"v3 extension length 0", {0x00, 0x03, 0x80, 0x00, 0x55}, 0},
        {"v3 kind 1 short command", {0x10, 0x03, 0x40, 0x03, 0, 0, 1}, -4},
        {"v3 kind 1 command past end", {0x10, 0x03, 0x40, 0x06, 0, 0, 0, 1}, -4},
        {"v1 short", {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}, -2},
        {"v1 kind 1 body too long", {0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1}, -4},
        {"v0 kind 0", {0x00, 0x00, 0, 1, 0, 0, 0, 2, 0xAB}, 0},
    };
    for (const Case& c : cases) {
        zoft_fmt_desc d;
        EXPECT_EQ(zoft_fmt_decode(c.pkt.data(), static_cast<int>(c.pkt.size()), &d), c.rc) << c.name;
        // The record must keep the same code, because the frame step returns it before doing
        // anything else.
        EXPECT_EQ(d.status, c.rc) << c.name;
    }
    zoft_fmt_desc d;
    EXPECT_EQ(zoft_fmt_decode(nullptr, 0, &d), 0);
    EXPECT_EQ(d.version, 0);
    const uint8_t one[1] = {0};
    EXPECT_EQ(zoft_fmt_decode(one, 0, &d), 0);
    EXPECT_EQ(zoft_fmt_decode(one, 1, nullptr), -2);

    // A data packet without a format byte reads as SILK 8000 Hz mono.
    const Bytes noFmt{0x00, 0x03, 0x00, 0x77};
    // The counter is shared by the whole process and other tests raise it too, so just the
    // difference is compared.
    const int before = nUnkownFmtPacket;
    ASSERT_EQ(zoft_fmt_decode(noFmt.data(), 4, &d), 0);
    EXPECT_EQ(d.codec, FMT_CODEC_SILK);
    EXPECT_EQ(d.mode, FMT_MOD_NB);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(nUnkownFmtPacket, before + 1);
    const Bytes fecNoFmt{0x20, 0x03, 0x00, 0x77};
    // The same missing format byte in a kind-2 packet must not count as an assumed format.
    ASSERT_EQ(zoft_fmt_decode(fecNoFmt.data(), 4, &d), 0);
    EXPECT_EQ(nUnkownFmtPacket, before + 1);
}

TEST(ZoftFmt, VersionOneFrames) {
    uint8_t buf[32] = {};
    int w = 0;
    ASSERT_EQ(TE::CNetProtocol::EncodePacketHdr(0, 0x01020304, 12500, buf, 32, &w), 0);
    EXPECT_EQ(w, 10);
    // The time 12500 becomes 10 samples, the 1/1250 ratio of rate mode 0.
    EXPECT_EQ((Bytes(buf, buf + 10)), (Bytes{0x00, 0x01, 1, 2, 3, 4, 0, 0, 0, 10}));
    EXPECT_EQ(TE::CNetProtocol::EncodePacketHdr(0, 1, 0, buf, 9, &w), -1);

    zoft_fmt_desc d;
    // A packet that is nothing but the 10-byte head is valid and has no frames. The 11th byte
    // added below becomes one frame without a prefix.
    ASSERT_EQ(zoft_fmt_decode(buf, 10, &d), 0);
    int last = 0;
    EXPECT_TRUE(Frames(&d, &last).empty());
    EXPECT_EQ(last, 1);
    buf[10] = 0x5A;
    ASSERT_EQ(zoft_fmt_decode(buf, 11, &d), 0);
    EXPECT_EQ(Frames(&d), (std::vector<Bytes>{{0x5A}}));
    EXPECT_EQ(d.flags, 0x9E);

    // A frame container: body length 4 + (4 + 2) + (4 + 1), command 2.
    Bytes c{0x10, 0x01, 0, 0, 0, 7, 0, 0,   0,   0, 0, 0, 0, 15, 0,
            0,    0,    2, 0, 0, 0, 2, 0xA, 0xB, 0, 0, 0, 1, 0xC};
    ASSERT_EQ(zoft_fmt_decode(c.data(), static_cast<int>(c.size()), &d), 0);
    EXPECT_EQ(d.cmd, 2u);
    // For command 2 the command word is skipped and the frames behind it are listed, while a
    // command-1 packet returns its command as a frame.
    EXPECT_EQ(Frames(&d, &last), (std::vector<Bytes>{{0xA, 0xB}, {0xC}}));
    EXPECT_EQ(last, 1);
    // A frame length beyond the body is -4 and stays the status.
    c[21] = 9;
    // Index 21 is the low byte of the first frame length. Decoding still succeeds because it does
    // not walk the frames; the error appears at the frame step, where 9 bytes are asked for and 7
    // remain.
    ASSERT_EQ(zoft_fmt_decode(c.data(), static_cast<int>(c.size()), &d), 0);
    Frames(&d, &last);
    EXPECT_EQ(last, -4);
    const uint8_t* f;
    int n;
    EXPECT_EQ(zoft_fmt_payload(&d, &f, &n), -4);
}

TEST(ZoftFmt, TimestampConversion) {
    zoft_fmt_desc d{};
    d.mode = 7;
    // The record is filled by hand because the conversion depends on the rate mode alone: 48000 x
    // 625 / 3 gives one second in 100 ns units.
    EXPECT_EQ(zoft_fmt_ts_100n(&d, 48000), 10000000);
    d.mode = 4;
    EXPECT_EQ(zoft_fmt_ts_100n(&d, 3), 1250);
    d.mode = 0;
    EXPECT_EQ(zoft_fmt_ts_100n(&d, 8000), 10000000);
    EXPECT_EQ(zoft_fmt_ts_100n(nullptr, 8000), 0);
}

TEST(ZoftFmt, WriterReportsFramesThatDoNotFit) {
    zoft_fmt_param p = Param(0x57);
    uint8_t buf[16];
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf, 16, &ctx);  // head 14 bytes, 2 left
    const uint8_t f[2] = {1, 2};
    EXPECT_EQ(zoft_fmt_enc_payload_v3(&ctx, f, 2), -1);
    // A refused frame does not move the write position, so a 1-byte frame with its prefix still
    // fills the last 2 bytes. The earlier -1 stays in the status all the same.
    EXPECT_EQ(zoft_fmt_enc_payload_v3(&ctx, f, 1), 0);
    int len = 0;
    EXPECT_EQ(zoft_fmt_enc_end_v3(&ctx, &len), -1);  // terminator did not fit either; status kept
    EXPECT_EQ(len, 16);

    // A frame longer than a 1-byte prefix can describe is refused.
    uint8_t big[600];
    uint8_t frame[300] = {};
    zoft_fmt_enc_begin_v3(&p, big, 600, &ctx);
    EXPECT_EQ(zoft_fmt_enc_payload_v3(&ctx, frame, 300), -1);

    // A head that does not fit writes nothing and reports no packet bytes.
    uint8_t tiny[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    zoft_fmt_enc_begin_v3(&p, tiny, 5, &ctx);
    EXPECT_EQ(zoft_fmt_enc_payload_v3(&ctx, f, 1), -1);
    // The odd start value shows that the end call really writes the length, even after a failure.
    len = -7;
    EXPECT_EQ(zoft_fmt_enc_end_v3(&ctx, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(tiny[0], 0xEE);
    zoft_fmt_param p2 = Param(0xDC);
    EXPECT_EQ(zoft_fmt_enc_begin_v2(&p2, tiny, 5, &ctx), -1);
    len = -7;
    EXPECT_EQ(zoft_fmt_enc_end_v2(&ctx, &len), -1);
    EXPECT_EQ(len, 0);

    // An extension element that does not fit is -5.
    zoft_fmt_param e = Param(0x80);
    e.energy_present = 1;
    // The 3-byte head and the extension length byte fit into 5 bytes, so the failure comes from
    // the 4-byte element and not from the head.
    zoft_fmt_enc_begin_v3(&e, buf, 5, &ctx);
    EXPECT_EQ(ctx.status, -5);
}

}  // namespace
