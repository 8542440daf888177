/*
 * Drives a CFECEncParser directly: voice buffers go in through ProcessInput, queued packets come
 * out through Drain, and the tests check their order, kind and RS header fields. EncFixture
 * configures and starts the node with one N and M, and HeaderOf reaches the parity unit inside a
 * kind-2 packet. Expected voice packets are rebuilt with VoicePacket from sequence and frame size.
 */
#include "engine/fec/fec_enc_parser.h"

#include <gtest/gtest.h>

#include "engine/fec/fec_header.h"
#include "engine/fec/fec_test_util.h"

namespace {

using namespace TE;
using namespace TE::fectest;

struct EncFixture {
    PoolNotify notify;
    CFECEncParser enc;
    EncFixture(int n, int m) {
        enc.SetParserNotify(&notify);
        enc.SetRSPacketRedundance(n, m, false);
        EXPECT_EQ(enc.StartParser(), 0);
    }
    // Either item code means a packet was given; any other code ends the loop. The member flags is
    // not cleared here, so flags[i] belongs to out[i] only for the first drain of a fixture.
    std::vector<Bytes> Drain() {
        std::vector<Bytes> out;
        for (;;) {
            CRefPtr<CDatBuf> b = MakeRefObj<CDatBuf>();
            const int rc = enc.ProcessOutput(0, b);
            if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
            out.push_back(BytesOf(b));
            flags.push_back(b->m_nFlags);
        }
        return out;
    }
    std::vector<uint32_t> flags;
};

// The RS header carried by a kind-2 packet.
FECHeader HeaderOf(const Bytes& pkt) {
    zoft_fmt_desc d = Decode(pkt);
    const uint8_t* frame = nullptr;
    int len = 0;
    FECHeader h{};
    if (d.kind == FMT_KIND_FEC && zoft_fmt_payload(&d, &frame, &len) == 0) RSDecodeHeader(frame, len, &h);
    return h;
}

TEST(FECEnc, ThreeAndTwoFollowsEveryThirdPacketWithTwoParityUnits) {
    EncFixture f(3, 2);
    // Frames grow by one byte per sequence, from 40 to 45 bytes, so the last packet of each group
    // is its longest: sequence 12 in the first group, 15 in the second.
    for (uint16_t s = 10; s < 16; ++s) f.enc.ProcessInput(0, VoiceBuf(s, 30 + s));
    const auto out = f.Drain();
    ASSERT_EQ(out.size(), 10u);
    const uint8_t kinds[10] = {0, 0, 0, 2, 2, 0, 0, 0, 2, 2};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(Decode(out[i]).kind, kinds[i]) << i;
    const FECHeader a = HeaderOf(out[3]), b = HeaderOf(out[4]), c = HeaderOf(out[8]);
    EXPECT_EQ(a.ucIndex, 3);
    EXPECT_EQ(b.ucIndex, 4);
    // Row r names the group's packet at position r: index 3 minus N 3 is row 0 and sequence 10,
    // index 4 is row 1 and sequence 11.
    EXPECT_EQ(a.usSeq, 10);
    EXPECT_EQ(b.usSeq, 11);
    EXPECT_EQ(c.usSeq, 13);
    EXPECT_EQ(a.ucN, 3);
    EXPECT_EQ(a.ucM, 2);
    EXPECT_EQ(a.usLen, out[2].size());  // the longest packet of the group
    // Kind-2 packets carry the node's own counter from 1 and the 0x0E flags.
    EXPECT_EQ(Decode(out[3]).seq, 1);
    EXPECT_EQ(Decode(out[4]).seq, 2);
    EXPECT_EQ(Decode(out[3]).flags, 0x0E);
}

TEST(FECEnc, ConfigurationsThatDisableOrRepeat) {
    {
        EncFixture f(3, 7);  // M above 2N: off, packets pass unchanged
        for (uint16_t s = 0; s < 6; ++s) f.enc.ProcessInput(0, VoiceBuf(s));
        const auto out = f.Drain();
        ASSERT_EQ(out.size(), 6u);
        EXPECT_EQ(out[0], VoicePacket(0));
    }
    {
        EncFixture f(3, 5);  // M' = 3 rows, then rows 0 and 1 a second time
        for (uint16_t s = 0; s < 3; ++s) f.enc.ProcessInput(0, VoiceBuf(s));
        const auto out = f.Drain();
        ASSERT_EQ(out.size(), 8u);
        const int indexes[5] = {3, 4, 5, 3, 4};
        for (int i = 0; i < 5; ++i) {
            const FECHeader h = HeaderOf(out[static_cast<size_t>(3 + i)]);
            EXPECT_EQ(h.ucIndex, indexes[i]) << i;
            // The header carries the 3 distinct rows, not the configured 5, so a repeated unit
            // still meets the bound index < 3 + 3.
            EXPECT_EQ(h.ucM, 3);
        }
    }
    {
        EncFixture f(3, 1);  // a change of N in mid-group waits for the next group
        f.enc.ProcessInput(0, VoiceBuf(0));
        f.enc.SetRSPacketRedundance(2, 1, false);
        f.enc.ProcessInput(0, VoiceBuf(1));
        f.enc.ProcessInput(0, VoiceBuf(2));
        f.enc.ProcessInput(0, VoiceBuf(3));
        f.enc.ProcessInput(0, VoiceBuf(4));
        const auto out = f.Drain();
        // Three packets and one parity unit under the old N, then packets 3 and 4 and one unit
        // under the new: 3 + 1 + 2 + 1.
        ASSERT_EQ(out.size(), 7u);
        EXPECT_EQ(HeaderOf(out[3]).ucN, 3);
        EXPECT_EQ(HeaderOf(out[6]).ucN, 2);
    }
}

TEST(FECEnc, EndOfStreamDiscardsThePartialGroup) {
    EncFixture f(3, 1);
    f.enc.ProcessInput(0, VoiceBuf(0));
    f.enc.ProcessInput(0, VoiceBuf(1));
    CRefPtr<CDatBuf> eos = Buf(Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0});
    eos->m_nFlags = DBF_EOS;
    f.enc.ProcessInput(0, eos);
    for (uint16_t s = 2; s < 5; ++s) f.enc.ProcessInput(0, VoiceBuf(s));
    const auto out = f.Drain();
    // The count alone proves little: had packets 0 and 1 stayed in the group, packet 2 would have
    // completed it and the total would still be 7, but with the parity unit at position 4 instead
    // of 6.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(Decode(out[6]).kind, FMT_KIND_FEC);
    EXPECT_EQ(HeaderOf(out[6]).usSeq, 2);  // the new group starts after the end of stream
}

TEST(FECEnc, RetransmissionModeSendsFiveOwnEndOfStreamPacketsFirst) {
    EncFixture f(0, 0);
    f.enc.SetArqOn(true);
    CRefPtr<CDatBuf> eos = Buf(Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0});
    eos->m_nFlags = DBF_EOS;
    f.enc.ProcessInput(0, eos);
    const auto out = f.Drain();
    ASSERT_EQ(out.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        const zoft_fmt_desc d = Decode(out[static_cast<size_t>(i)]);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.kind, FMT_KIND_CMD);
        EXPECT_EQ(d.cmd, FMT_CMD_EOS);
        EXPECT_EQ(d.flags, 0x1E);
        EXPECT_EQ(d.seq, 1);
        EXPECT_EQ(f.flags[static_cast<size_t>(i)], DBF_EOS);
    }
    EXPECT_EQ(out[5], (Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0}));
}

TEST(FECEnc, MergeModeAppendsParityToTheNextAudioPacketOrSendsBothWhenTooLong) {
    EncFixture f(2, 1);
    f.enc.SetMergePacketMode(true);
    // Packets 0 and 1 complete the group and their parity unit is held back; packet 2 then carries
    // it, which gives three outputs instead of four.
    for (uint16_t s = 0; s < 3; ++s) f.enc.ProcessInput(0, VoiceBuf(s));
    auto out = f.Drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0][0], 0x50);
    EXPECT_EQ(out[0].size(), VoicePacket(0).size());  // nothing pending: length unchanged
    const Bytes audio2 = VoicePacket(2);
    ASSERT_GT(out[2].size(), audio2.size());
    EXPECT_EQ(out[2][0], 0x50);
    EXPECT_TRUE(std::equal(audio2.begin() + 1, audio2.end(), out[2].begin() + 1));
    const Bytes fec(out[2].begin() + static_cast<long>(audio2.size()), out[2].end());
    EXPECT_EQ(Decode(fec).kind, FMT_KIND_FEC);
    EXPECT_EQ(HeaderOf(fec).usSeq, 0);

    // Two packets that do not fit one 2560-byte buffer leave one after the other.
    EncFixture g(2, 1);
    g.enc.SetMergePacketMode(true);
    // Each frame has 1500 bytes and the parity is as long as the group's longest packet, so the
    // two together would need over 3000 bytes.
    g.enc.ProcessInput(0, VoiceBuf(0, 1500));
    g.enc.ProcessInput(0, VoiceBuf(1, 1500));
    g.enc.ProcessInput(0, VoiceBuf(2, 1500));
    out = g.Drain();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].size(), VoicePacket(2, 1500).size());
    EXPECT_EQ(out[2][0], 0x50);
    EXPECT_EQ(Decode(out[3]).kind, FMT_KIND_FEC);
}

TEST(FECEnc, HistoryKeepsTheLast501AudioPackets) {
    EncFixture f(0, 0);
    for (uint16_t s = 0; s < 600; ++s) f.enc.ProcessInput(0, VoiceBuf(s));
    uint8_t out[2560];
    int held = 0;
    // After 600 packets the ring of 501 holds sequences 99 to 599, so 98 is the newest one already
    // gone. History is kept although FEC is off here.
    EXPECT_EQ(f.enc.CopyHistoryPacket(98, out, sizeof(out), &held), -1);
    EXPECT_EQ(held, 501);
    const Bytes p = VoicePacket(599);
    ASSERT_EQ(f.enc.CopyHistoryPacket(599, out, sizeof(out), &held), static_cast<int>(p.size()));
    EXPECT_TRUE(std::equal(p.begin(), p.end(), out));
    EXPECT_EQ(f.enc.CopyHistoryPacket(599, out, 10, &held), -2);
}

}  // namespace
