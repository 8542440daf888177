#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/graph/par_ctx.h"
#include "engine/nodes/qt_dec.h"
#include "engine/nodes/qt_enc.h"
#include "engine/packet/zoft_fmt.h"

namespace {

using namespace TE;
using Bytes = std::vector<uint8_t>;

// Makes a buffer whose payload is data, over a block of at least blockSize bytes. With neither
// data nor a size there is no block at all, which is how the tests form end-of-stream and empty
// buffers.
CRefPtr<CDatBuf> Buf(const Bytes& data, int blockSize = 0) {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    const int size = std::max(blockSize, static_cast<int>(data.size()));
    if (size > 0) {
        CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
        blk->Alloc(size);
        if (!data.empty()) std::memcpy(blk->GetData(), data.data(), data.size());
        buf->m_pBlk = blk;
    }
    buf->m_nLength = static_cast<int>(data.size());
    return buf;
}

Bytes BytesOf(const CDatBuf* buf) {
    const std::span<uint8_t> p = buf->Payload();
    return Bytes(p.begin(), p.end());
}

// Hands the node fresh buffers over whole blocks, as the graph's output pools do.
class PoolNotify : public CParserNotify {
public:
    explicit PoolNotify(int size) : m_nSize(size) {}
    int NotifyBuffer(int, CDatBuf*) override { return 0; }
    int GetOutputBuffer(int, CDatBuf** out) override {
        // Stands for a pool that has run out, so the encoder gets no buffer to write a packet
        // into.
        if (m_bEmpty) return -1;
        *out = Buf({}, m_nSize).Detach();
        return 0;
    }
    int GetInputBuffer(int, CDatBuf**) override { return -1; }
    int PullInput(int, CDatBuf*, bool) override { return -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int GetDownstreamParserStreamType(int, int, CParStrmType**) override { return 3; }
    bool m_bEmpty = false;

private:
    int m_nSize;
};

// Keeps events in the order they arrive, so comparing the whole vector also catches extra, missing
// or swapped events.
class EventLog : public CEngineEventSink {
public:
    void HandleEngineEvent(unsigned id, unsigned a, unsigned b) override { events.push_back({id, a, b}); }
    struct E {
        unsigned id, a, b;
        bool operator==(const E&) const = default;
    };
    std::vector<E> events;
};

CRefPtr<CParStrmType> AudioType(int codec, int rate, int channels) {
    CParStrmType* raw = nullptr;
    CParStrmType::CreateAudio(&raw, codec, rate, channels, 16, 200000, 0);
    CRefPtr<CParStrmType> t;
    // Takes over the reference from CreateAudio instead of adding a second one, which would leak
    // the type.
    t.Attach(raw);
    return t;
}

// The type is set before StartParser, because the encoder object is created there from it. The
// notifier is declared ahead of the node and so outlives it. The stream id has four different
// bytes, which makes its place and byte order visible in the packets.
struct EncFixture {
    PoolNotify notify{12791};
    CQTEnc enc;
    explicit EncFixture(int codec = 4129, int rate = 48000, int channels = 1) {
        enc.SetParserNotify(&notify);
        EXPECT_EQ(enc.SetInputType(0, AudioType(codec, rate, channels)), 0);
        CParStrmId id{{0xA1B2C3D4, 0, 0}};
        enc.SetInputStrmId(0, &id);
        EXPECT_EQ(enc.StartParser(), 0);
    }
    int Frame(const Bytes& data, int64_t ts) {
        CRefPtr<CDatBuf> b = Buf(data);
        b->m_llTS = ts;
        return enc.ProcessInput(0, b);
    }
    // Finished packets waiting.
    std::vector<CRefPtr<CDatBuf>> Drain() {
        std::vector<CRefPtr<CDatBuf>> out;
        for (;;) {
            CRefPtr<CDatBuf> b = MakeRefObj<CDatBuf>();
            // One call hands out one packet, so the loop runs until the node reports that it needs
            // input.
            if (enc.ProcessOutput(0, b) != QT_S_NO_MORE_ITEM) break;
            out.push_back(b);
        }
        return out;
    }
};

// Nine frames at three per packet make three packets. Frame i is 20 + i bytes long, so the lengths
// tell which frames a packet holds.
TEST(QTEnc, OpusThreeFramesPerPacketVersion3) {
    EncFixture f;
    f.enc.SetFramePerPacket(3);
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(f.Frame(Bytes(static_cast<size_t>(20 + i), static_cast<uint8_t>(i)), 200000LL * i), 0);
    const auto packets = f.Drain();
    ASSERT_EQ(packets.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        const Bytes pkt = BytesOf(packets[static_cast<size_t>(p)]);
        ASSERT_GE(pkt.size(), 3u);
        EXPECT_EQ(pkt[2], 0x3F);  // duration, format, 2-byte lengths, sequence, timestamp, stream id
        ASSERT_GE(pkt.size(), 17u);
        EXPECT_EQ(pkt[3], 1);                           // duration byte
        EXPECT_EQ(pkt[4], 0x7E);                        // format byte: mono, 48000 Hz, Opus
        // The first length sits at byte 15: 3 leading bytes, duration 1, format 1, sequence 2,
        // timestamp 4 and stream id 4.
        EXPECT_EQ(pkt[15] << 8 | pkt[16], 20 + 3 * p);  // first frame's 2-byte length
        EXPECT_EQ(packets[static_cast<size_t>(p)]->m_nFrameCnt, 3);
        EXPECT_TRUE(packets[static_cast<size_t>(p)]->m_nFlags & DBF_RECV_UID_EX);
        zoft_fmt_desc d;
        ASSERT_EQ(zoft_fmt_decode(pkt.data(), static_cast<int>(pkt.size()), &d), 0);
        // Sequence numbers begin at 1, as AllocSN increments before it returns.
        EXPECT_EQ(d.seq, p + 1);
        EXPECT_EQ(d.codec, 14);
        EXPECT_EQ(d.mode, 7);
        EXPECT_EQ(d.duration, 1);
        EXPECT_EQ(d.sid, 0xA1B2C3D4u);
        // A 20 ms frame at 48000 Hz is 960 samples, so packet 1, which begins with frame 3,
        // carries 2880.
        EXPECT_EQ(d.ts, static_cast<uint32_t>(3 * p * 960));
        const uint8_t* fr;
        int n;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(zoft_fmt_payload(&d, &fr, &n), 0);
            EXPECT_EQ(n, 20 + 3 * p + i);
        }
        EXPECT_EQ(zoft_fmt_payload(&d, &fr, &n), 1);
        EXPECT_EQ(pkt[pkt.size() - 1], 0);  // 2-byte terminator
        EXPECT_EQ(pkt[pkt.size() - 2], 0);
    }
}

TEST(QTEnc, FramesPerPacketCapAndEndOfStream) {
    EncFixture f;
    // Above the cap on purpose: the node cuts 15 to 10, so the tenth frame completes a packet.
    f.enc.SetFramePerPacket(15);
    for (int i = 0; i < 10; ++i) f.Frame(Bytes(10, 1), 200000LL * i);
    ASSERT_EQ(f.Drain().size(), 1u);  // ten frames made one packet

    f.Frame(Bytes(10, 1), 0);  // a partial packet is flushed by the end of stream
    CRefPtr<CDatBuf> eos = Buf({});
    eos->m_nFlags = DBF_EOS;
    EXPECT_EQ(f.enc.ProcessInput(0, eos), 0);
    const auto packets = f.Drain();
    // The first is the flushed partial packet, the second the end-of-stream packet.
    ASSERT_EQ(packets.size(), 2u);
    const Bytes last = BytesOf(packets[1]);
    EXPECT_TRUE(packets[1]->m_nFlags & DBF_EOS);
    ASSERT_EQ(last.size(), 17u);
    EXPECT_EQ(last[2], 0x43);
    zoft_fmt_desc d;
    ASSERT_EQ(zoft_fmt_decode(last.data(), 17, &d), 0);
    EXPECT_EQ(d.cmd, 1u);
}

TEST(QTEnc, VersionOneWith48kBuildsVersionTwo) {
    EncFixture f;
    f.enc.SetDAvurVersion(1);
    // The fixture has already started a version 3 encoder, so the switch happens when the next
    // frame comes in. At 48000 Hz the node then picks the version 2 encoder, and the low half of
    // the packet's second byte shows it.
    f.Frame(Bytes(12, 7), 200000);
    const auto packets = f.Drain();
    ASSERT_EQ(packets.size(), 1u);
    const Bytes pkt = BytesOf(packets[0]);
    EXPECT_EQ(pkt[1] & 0x0F, 2);

    EncFixture nb(4102, 8000, 1);
    nb.enc.SetDAvurVersion(1);
    nb.Frame(Bytes(12, 7), 200000);
    const auto v1 = nb.Drain();
    ASSERT_EQ(v1.size(), 1u);
    EXPECT_EQ(BytesOf(v1[0]).size(), 22u);  // 10-byte head and the frame
    EXPECT_EQ(BytesOf(v1[0])[1], 1);
}

TEST(QTEnc, EndOfStreamPacketOfEachVersion) {
    struct Case {
        int version, codec, rate;
        Bytes expected;
    };
    // In the version 3 bytes, 0, 0, 0x03, 0xC0 is the timestamp 960, which is 20 ms at 48000 Hz.
    // The stream id appears in the packets of all three versions.
    const Case cases[] = {
        {1, 4102, 8000, {0x10, 0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1}},
        {2, 4129, 48000, {0x10, 0x02, 0xC0, 0xA1, 0xB2, 0xC3, 0xD4, 0x04, 0, 0, 0, 1, 0}},
        {3, 4129, 48000, {0x10, 0x03, 0x43, 0, 0, 0x03, 0xC0, 0xA1, 0xB2, 0xC3, 0xD4, 0x04, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        EncFixture f(c.codec, c.rate, 1);
        f.enc.SetDAvurVersion(c.version);
        f.Frame(Bytes(10, 1), 200000);  // the last voice packet's timestamp: 20 ms
        CRefPtr<CDatBuf> eos = Buf({});
        eos->m_nFlags = DBF_EOS;
        EXPECT_EQ(f.enc.ProcessInput(0, eos), 0) << c.version;
        const auto packets = f.Drain();
        // With one frame per packet the voice frame has already gone out by itself, so the end of
        // stream adds exactly one packet.
        ASSERT_EQ(packets.size(), 2u) << c.version;
        EXPECT_EQ(BytesOf(packets[1]), c.expected) << c.version;
        zoft_fmt_desc d;
        const Bytes last = BytesOf(packets[1]);
        ASSERT_EQ(zoft_fmt_decode(last.data(), static_cast<int>(last.size()), &d), 0) << c.version;
        EXPECT_EQ(d.kind, 1);
        EXPECT_EQ(d.cmd, 1u);
    }
}

TEST(QTEnc, NoPacketBufferLosesTheFrame) {
    EncFixture f;
    f.notify.m_bEmpty = true;
    EXPECT_EQ(f.Frame(Bytes(10, 1), 0), -1);
    EXPECT_TRUE(f.Drain().empty());
    // This node has neither an input type nor a start, so it holds no encoder: input fails and
    // sets bit 0 of the error flags, and the output size is refused for lack of a type.
    CQTEnc bare;
    EXPECT_EQ(bare.ProcessInput(0, Buf(Bytes(4, 0))), -1);
    EXPECT_EQ(bare.GetErrorFlags() & 1, 1);
    ParBufReq_t req;
    EXPECT_EQ(bare.GetOutputBufReq(0, &req), QT_E_INVALID_ARG);
    EXPECT_EQ(f.enc.GetOutputBufReq(0, &req), 0);
    EXPECT_EQ(req.nSize, 12791);
}

// A version-3 Opus packet of three frames with 1-byte lengths, timestamp ts and stream id sid.
Bytes Packet3(uint32_t ts, uint32_t sid, const std::vector<uint64_t>& senders = {}) {
    zoft_fmt_param p{};
    p.size = sizeof p;
    // Bit 0x80 is added just when there are senders to write.
    p.flags = 0x77 | (senders.empty() ? 0 : 0x80);
    p.channels = 1;
    p.mode = 7;
    p.codec = 14;
    p.duration = 1;
    p.seq = 5;
    p.ts = ts;
    p.sid = sid;
    p.sender_count = static_cast<uint8_t>(senders.size());
    for (size_t i = 0; i < senders.size(); ++i) p.senders[i] = senders[i];
    Bytes buf(256);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, buf.data(), 256, &ctx);
    // Frame i is i bytes of the value i, so both a wrong length and a wrong start show up in the
    // output.
    for (uint8_t i = 1; i <= 3; ++i) {
        const Bytes frame(i, i);
        zoft_fmt_enc_payload_v3(&ctx, frame.data(), i);
    }
    int len = 0;
    zoft_fmt_enc_end_v3(&ctx, &len);
    // Cuts the 256-byte work area down to the length the packet writer reports.
    buf.resize(static_cast<size_t>(len));
    return buf;
}

// The decoder reads the trusted mixer setting in its constructor, so a test that needs one must
// set it before declaring the fixture. The context and the log are declared first and so outlive
// the decoder.
struct DecFixture {
    CParCtx ctx;
    EventLog log;
    CQTDec dec;
    DecFixture() {
        ctx.SetNotify(&log);
        dec.SetCtx(&ctx);
        dec.StartParser();
    }
    // Without withUid the buffer carries no member id, and the sender is known just by the
    // packet's stream id.
    int Input(const Bytes& pkt, uint64_t uid = 0, bool withUid = false) {
        CRefPtr<CDatBuf> b = Buf(pkt);
        if (withUid) {
            b->m_nFlags |= DBF_UID_VALID;
            b->m_nUidLo = static_cast<uint32_t>(uid);
            b->m_nUidHi = static_cast<uint32_t>(uid >> 32);
        }
        return dec.ProcessInput(0, b);
    }
};

TEST(QTDec, ThreeFramesAt20msStepsWithResults223) {
    DecFixture f;
    ASSERT_EQ(f.Input(Packet3(48000, 77)), PARSER_INPUT_EOS);
    std::vector<int> results;
    std::vector<int64_t> times;
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; ++i) {
        CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
        results.push_back(f.dec.ProcessOutput(0, out));
        times.push_back(out->m_llTS);
        frames.push_back(BytesOf(out));
        EXPECT_EQ(out->m_nFlags, 0x238Cu);
        // No member id came with the buffer, so the stream id 77 stands in as the sender.
        EXPECT_EQ(out->m_nUidLo, 77u);
        EXPECT_EQ(out->m_nPktSeq, 5);
        ASSERT_TRUE(out->m_pStrmType);
        EXPECT_EQ(out->m_pStrmType->GetType(), 4129);
        EXPECT_EQ(out->m_pStrmType->GetDetails()->nSampleRate, 48000);
    }
    EXPECT_EQ(results, (std::vector<int>{2, 2, 3}));
    // 48000 samples at 48000 Hz are one second, or 10000000 units of 100 ns; each following frame
    // adds 200000, which is 20 ms.
    EXPECT_EQ(times, (std::vector<int64_t>{10000000, 10200000, 10400000}));
    EXPECT_EQ(frames, (std::vector<Bytes>{{1}, {2, 2}, {3, 3, 3}}));
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    EXPECT_EQ(f.dec.ProcessOutput(0, out), QT_S_NEED_INPUT);
    // The first packet raised the speaking events for its sender.
    EXPECT_EQ(f.log.events, (std::vector<EventLog::E>{{3000, 77, 2}, {3001, 77, 0}}));
}

TEST(QTDec, MutedSenderIsDroppedUntilEnabled) {
    DecFixture f;
    const uint64_t id = 0x0000000500000009ull;
    f.dec.EnableOutputByUid(false, 9, 5);
    // Were the id stored twice, the single enable below would leave one copy behind and the sender
    // would stay muted.
    f.dec.EnableOutputByUid(false, 9, 5);  // no duplicate
    EXPECT_EQ(f.Input(Packet3(0, 1), id, true), PARSER_INPUT_NO_PUSH);
    f.dec.EnableOutputByUid(true, 9, 5);
    EXPECT_EQ(f.Input(Packet3(0, 1), id, true), PARSER_INPUT_EOS);
    // Unmuting another sender leaves this one muted.
    f.dec.EnableOutputByUid(false, 9, 5);
    f.dec.EnableOutputByUid(false, 1, 0);
    f.dec.EnableOutputByUid(true, 1, 0);
    // The muted list shrinks from two ids to one here, so the count that lets packets skip the
    // check must not read 0.
    EXPECT_EQ(f.Input(Packet3(0, 1), id, true), PARSER_INPUT_NO_PUSH);
}

TEST(QTDec, EndOfStreamAndBadPackets) {
    DecFixture f;
    CRefPtr<CDatBuf> eos = Buf({});
    eos->m_nFlags = DBF_EOS;
    // End of stream counts as taken input even without a packet; the next output then passes it on
    // with the flag and nothing else.
    EXPECT_EQ(f.dec.ProcessInput(0, eos), PARSER_INPUT_EOS);
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    EXPECT_EQ(f.dec.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
    EXPECT_EQ(out->m_nFlags, DBF_EOS);

    EXPECT_EQ(f.Input({}), PARSER_INPUT_NO_PUSH);
    EXPECT_EQ(f.Input({0x00, 0x03, 0x10, 0x0F}), PARSER_INPUT_NO_PUSH);  // codec 15
    const Bytes fec{0x20, 0x03, 0x00, 0x01, 0x02};
    EXPECT_EQ(f.Input(fec), PARSER_INPUT_NO_PUSH);  // not voice
    const Bytes eosPkt{0x10, 0x03, 0x40, 0x04, 0, 0, 0, 1, 0};
    EXPECT_EQ(f.Input(eosPkt), PARSER_INPUT_NO_PUSH);  // command other than the frame container
}

TEST(QTDec, SenderListsComeOnlyFromTheTrustedMixer) {
    // Low and high halves are both 1, and in decimal this is 4294967297, the form the setting uses
    // below.
    const uint64_t mixer = 0x100000001ull;
    {
        // Untrusted (no setting): the list is ignored, the sender itself is reported.
        DecFixture f;
        // The member id does come with the buffer here, but no trusted mixer is named, so the list
        // is still refused.
        ASSERT_EQ(f.Input(Packet3(0, 1, {11, 12}), mixer, true), PARSER_INPUT_EOS);
        EXPECT_EQ(f.dec.GetSenderCount(), 0);
        EXPECT_EQ(f.log.events, (std::vector<EventLog::E>{{3000, 1, 2}, {3001, 1, 1}}));
    }
    ASSERT_EQ(setenv(kTrustedMixerSetting, "4294967297", 1), 0);
    DecFixture f;
    // The fixture above has already read the setting, so it keeps its mixer while later fixtures
    // start without one.
    unsetenv(kTrustedMixerSetting);
    // The trusted id claimed only by the packet's stream id does not count.
    ASSERT_EQ(f.Input(Packet3(0, 1, {11, 12})), PARSER_INPUT_EOS);
    EXPECT_EQ(f.dec.GetSenderCount(), 0);
    f.log.events.clear();
    f.dec.StartParser();
    ASSERT_EQ(f.Input(Packet3(0, 1, {11, 12}), mixer, true), PARSER_INPUT_EOS);
    EXPECT_EQ(f.dec.GetSenderCount(), 2);
    // With a list held, the listed ids are reported in place of the mixer, so there is no 3000
    // event.
    EXPECT_EQ(f.log.events, (std::vector<EventLog::E>{{3001, 11, 0}, {3001, 12, 0}}));
    // Later packets without a list keep it: 20 more frames bring the next events.
    f.log.events.clear();
    // No output is drawn in this loop, so it is the arriving packets that bring the events round
    // again.
    for (int i = 0; i < 20; ++i) f.Input(Packet3(0, 1), mixer, true);
    EXPECT_EQ(f.log.events, (std::vector<EventLog::E>{{3001, 11, 0}, {3001, 12, 0}}));
    // A different sender clears it; so does a stop.
    f.Input(Packet3(0, 1), 42, true);
    EXPECT_EQ(f.dec.GetSenderCount(), 0);
    // The mixer's return does not bring the old list back: the count is 1, from this packet's own
    // list.
    f.Input(Packet3(0, 1, {11}), mixer, true);
    EXPECT_EQ(f.dec.GetSenderCount(), 1);
    f.dec.StopParser();
    EXPECT_EQ(f.dec.GetSenderCount(), 0);
}

}  // namespace

namespace {

TEST(QTEnc, VersionOneTakesAnEmptyFrameWithoutCopying) {
    EncFixture f(4102, 8000, 1);
    f.enc.SetDAvurVersion(1);
    // The buffer has no block and no bytes, yet without the end-of-stream flag it is still a frame
    // and makes a packet.
    f.Frame(Bytes{}, 200000);
    const auto packets = f.Drain();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(BytesOf(packets[0]).size(), 10u);  // the head alone
}

}  // namespace
