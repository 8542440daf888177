#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/codec/autoenc_codecs.h"
#include "engine/codec/codec_ids.h"
#include "engine/codec/opus_dec.h"
#include "engine/codec/silk_dec.h"
#include "engine/codec/silk_enc.h"
#include "engine/nodes/auto_dec.h"
#include "engine/nodes/auto_enc.h"
#include "engine/nodes/node_test_util.h"
#include "engine/nodes/qt_enc.h"
#include "engine/observer/data_observer.h"
#include "engine/packet/zoft_fmt.h"
#include "engine/stat/engine_stat.h"
#include "testing/signals.h"

namespace {

using namespace TE;
using Bytes = std::vector<uint8_t>;

CRefPtr<CParStrmType> Pcm(int rate, int channels) {
    CPCMStrmType* raw = nullptr;
    CPCMStrmType::Create(&raw, rate, channels, 16, 200000);
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    return t;
}

CRefPtr<CParStrmType> Audio(int codec, int rate, int channels) {
    CParStrmType* raw = nullptr;
    CParStrmType::CreateAudio(&raw, codec, rate, channels, 16, 200000, 0);
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    return t;
}

CRefPtr<CDatBuf> Block(int size) {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    blk->Alloc(size);
    buf->m_pBlk = blk;
    return buf;
}

CRefPtr<CDatBuf> PcmFrame(std::span<const int16_t> pcm, int64_t time, uint32_t flags = 0) {
    CRefPtr<CDatBuf> buf = Block(static_cast<int>(pcm.size_bytes()));
    std::memcpy(buf->m_pBlk->GetData(), pcm.data(), pcm.size_bytes());
    buf->m_nLength = static_cast<int>(pcm.size_bytes());
    buf->m_llTS = time;
    buf->m_nStamp = 5000;
    buf->m_nFlags = flags;
    return buf;
}

TEST(AutoEnc, RowSelectionFollowsFormatCodecAndFirstMatch) {
    const struct {
        int rate, channels, codec;
        bool firstMatch;
        int row;
    } cases[] = {
        {48000, 1, CODEC_ID_OPUS, false, 7}, {48000, 1, CODEC_ID_SILK, false, 5},
        {16000, 1, CODEC_ID_OPUS, true, 0},  {16000, 1, CODEC_ID_OPUS, false, 8},
        {8000, 1, CODEC_ID_PCM, false, 6},   {48000, 2, CODEC_ID_AACLC, false, 4},
    };
    for (const auto& c : cases) {
        CAutoEnc enc;
        ASSERT_EQ(enc.SetInputType(0, Pcm(c.rate, c.channels)), 0);
        enc.SetCodec(c.codec, c.firstMatch);
        EXPECT_EQ(enc.StartParser(), 0) << c.rate << "/" << c.codec;
        EXPECT_EQ(enc.GetRow(), c.row) << c.rate << "/" << c.codec;
        CParStrmType* out = nullptr;
        ASSERT_EQ(enc.GetOutputType(0, &out), 0);
        CRefPtr<CParStrmType> held;
        held.Attach(out);
        EXPECT_EQ(out->GetType(), AUTOENC_CODECS[c.row].nCodecId);
    }
    CAutoEnc none;
    EXPECT_EQ(none.SetInputType(0, Pcm(44100, 2)), -1);
    EXPECT_EQ(none.StartParser(), -1);
    CRefPtr<CDatBuf> frame = PcmFrame(std::vector<int16_t>(960, 0), 200000);
    EXPECT_EQ(none.ProcessInput(0, frame), static_cast<int>(0x80000001u));
}

// Runs frames of 20 ms through the encoder node; the result and the output of each.
struct EncRun {
    int result;
    CRefPtr<CDatBuf> out;
};

EncRun Step(CAutoEnc& enc, std::span<const int16_t> frame, int64_t time, uint32_t flags = 0) {
    EXPECT_EQ(enc.ProcessInput(0, PcmFrame(frame, time, flags)), 0);
    CRefPtr<CDatBuf> out = Block(1060);
    out->m_nPacketSizeInband = 0;  // a pool buffer may carry anything
    const int rc = enc.ProcessOutput(0, out);
    return {rc, out};
}

TEST(AutoEnc, SixtyMsOpusPacketsCarryTheFirstFrameTimeAndTheirDuration) {
    CAutoEnc enc;
    enc.SetInputType(0, Pcm(48000, 1));
    enc.SetCodec(CODEC_ID_OPUS, false);
    enc.SetPacketSizeInband(3, false);
    ASSERT_EQ(enc.StartParser(), 0);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(48000, 960 * 6);
    std::vector<EncRun> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(Step(enc, std::span<const int16_t>(speech).subspan(static_cast<size_t>(i) * 960, 960),
                            1000000 + static_cast<int64_t>(i) * 200000));
    const int expected[] = {-1, -1, 3, -1, -1, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(runs[i].result, expected[i]) << i;
    int err = 0;
    OpusEncoder* reference = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    opus_int32 lookahead = 0;  // samples
    opus_encoder_ctl(reference, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(reference);
    const int lookaheadMs = static_cast<int>((lookahead * 1000 + 24000) / 48000);
    EXPECT_GT(lookaheadMs, 0);
    for (int i : {2, 5}) {
        const CDatBuf& out = *runs[i].out;
        EXPECT_EQ(out.m_llTS, 1000000 + static_cast<int64_t>(i - 2) * 200000) << i;
        EXPECT_EQ(out.m_nPacketSizeInband, 3u);
        EXPECT_EQ(out.m_nFlags & 0x2004u, 0x2004u);
        // The capture stamp of the last frame less a frame (the speech encoders' encode delay is 0);
        // the look-ahead goes to the statistics instead.
        EXPECT_EQ(out.m_nStamp, 5000u - 20);
        EXPECT_EQ(CZOFTEngineStat::GetEngineStatInstance()->m_nEncLookaheadMs.Load(), lookaheadMs);
        const std::span<uint8_t> pkt = out.Payload();
        EXPECT_EQ(opus_packet_get_nb_samples(pkt.data(), static_cast<opus_int32>(pkt.size()), 48000), 2880);
    }
    // The first output announces the new type; the settings ride on the one after it.
    EXPECT_TRUE(runs[2].out->m_nFlags & DBF_TYPE_CHANGED);
    EXPECT_FALSE(runs[2].out->m_nFlags & DBF_CODEC_PARAM_CHANGED);
    EXPECT_TRUE(runs[5].out->m_nFlags & DBF_CODEC_PARAM_CHANGED);
    ASSERT_TRUE(runs[2].out->m_pStrmType);
    EXPECT_EQ(runs[2].out->m_pStrmType->GetType(), CODEC_ID_OPUS);
}

TEST(AutoEnc, EndOfStreamGivesOneEmptyOutput) {
    CAutoEnc enc;
    enc.SetInputType(0, Pcm(16000, 1));
    ASSERT_EQ(enc.StartParser(), 0);
    const std::vector<int16_t> frame(320, 0);
    EXPECT_EQ(enc.ProcessInput(0, PcmFrame(frame, 0, DBF_EOS)), 0);
    CRefPtr<CDatBuf> out = Block(1060);
    EXPECT_EQ(enc.ProcessOutput(0, out), 3);
    EXPECT_EQ(out->m_nLength, 0);
    EXPECT_EQ(out->m_nFlags, DBF_EOS);
    EXPECT_GE(out->m_nPacketSizeInband, 1u);
    EXPECT_EQ(enc.ProcessOutput(0, Block(1060)), 4);
}

// A listener decodes the stream that follows an end of stream with a new decoder. That stream
// decodes as it was said from its first frame: the encoder does not carry over what it kept from
// the stream before and its silent end (that made the first frames up to 17 dB too loud).
TEST(AutoEnc, AStreamAfterAnEndOfStreamDecodesWithANewDecoder) {
    for (const int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        const int frame = rate / 50;
        CAutoEnc enc;
        enc.SetInputType(0, Pcm(rate, 1));
        enc.SetCodec(CODEC_ID_OPUS, false);
        enc.SetPacketSizeInband(1, false);
        ASSERT_EQ(enc.StartParser(), 0);
        const std::vector<int16_t> voice = vyx::testing::SwayingVoice(rate, static_cast<size_t>(frame) * 60);
        const std::vector<int16_t> silence(static_cast<size_t>(frame), 0);
        std::span<const int16_t> first(voice.data(), static_cast<size_t>(frame) * 30);
        std::span<const int16_t> second(voice.data() + frame * 30, static_cast<size_t>(frame) * 30);
        for (size_t at = 0; at < first.size(); at += static_cast<size_t>(frame))
            Step(enc, first.subspan(at, static_cast<size_t>(frame)), 0);
        for (int i = 0; i < 12; ++i) Step(enc, silence, 0);
        EXPECT_EQ(Step(enc, silence, 0, DBF_EOS).out->m_nFlags, DBF_EOS);
        int err = 0;
        OpusDecoder* dec = opus_decoder_create(rate, 1, &err);
        ASSERT_EQ(err, OPUS_OK);
        std::vector<int16_t> heard;
        for (size_t at = 0; at < second.size(); at += static_cast<size_t>(frame)) {
            const EncRun run = Step(enc, second.subspan(at, static_cast<size_t>(frame)), 0);
            ASSERT_EQ(run.result, 3);
            const std::span<uint8_t> pkt = run.out->Payload();
            std::vector<int16_t> pcm(static_cast<size_t>(frame));
            ASSERT_EQ(opus_decode(dec, pkt.data(), static_cast<opus_int32>(pkt.size()), pcm.data(), frame, 0),
                      frame);
            heard.insert(heard.end(), pcm.begin(), pcm.end());
        }
        opus_int32 lookahead = 0;  // samples
        OpusEncoder* reference = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(reference, OPUS_GET_LOOKAHEAD(&lookahead));
        opus_encoder_destroy(reference);
        opus_decoder_destroy(dec);
        // The first five 20 ms blocks, each where the encoder's look-ahead puts it.
        for (int block = 0; block < 5; ++block) {
            const auto said = second.subspan(static_cast<size_t>(block * frame), static_cast<size_t>(frame));
            const auto got = std::span<const int16_t>(heard).subspan(static_cast<size_t>(block * frame + lookahead),
                                                                     static_cast<size_t>(frame));
            EXPECT_NEAR(20 * std::log10(vyx::testing::Rms(got) / vyx::testing::Rms(said)), 0.0, 3.0) << block;
        }
    }
}

TEST(AutoEnc, SingleFrameFlagRunsTheSpeechCodecOneFrameAtLowComplexity) {
    CAutoEnc enc;
    enc.SetInputType(0, Pcm(16000, 1));
    enc.SetCodec(CODEC_ID_SILK, true);
    enc.SetPacketSizeInband(3, true);
    enc.SetComplexity(2);
    ASSERT_EQ(enc.StartParser(), 0);
    auto* silk = dynamic_cast<CSILKEnc*>(enc.GetEncoder());
    ASSERT_NE(silk, nullptr);
    EXPECT_EQ(silk->Control().packetSize, 320);
    EXPECT_EQ(silk->Control().complexity, 1);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 320);
    const EncRun r = Step(enc, speech, 400000);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.out->m_nPacketSizeInband, 1u);
}

TEST(AutoEnc, RecreateRequestGivesAFreshEncoderAtTheNextFrame) {
    CAutoEnc enc;
    enc.SetInputType(0, Pcm(16000, 1));
    enc.SetCodec(CODEC_ID_SILK, true);
    ASSERT_EQ(enc.StartParser(), 0);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 320);
    Step(enc, speech, 0);
    const CEncBase* first = enc.GetEncoder();
    ASSERT_NE(first, nullptr);
    Step(enc, speech, 200000);
    EXPECT_EQ(enc.GetEncoder(), first);  // an ordinary frame keeps the encoder
    enc.RequestRecreate();
    EXPECT_EQ(enc.GetEncoder(), first);  // taken up by the encoding thread, not the caller's
    Step(enc, speech, 400000);
    ASSERT_NE(enc.GetEncoder(), nullptr);
    EXPECT_NE(enc.GetEncoder(), first);
}

TEST(AutoEnc, EnergyIsTheRmsOfTheFirstHalfOfTheFrame) {
    CAutoEnc enc;
    enc.SetInputType(0, Pcm(8000, 1));
    enc.SetCodec(CODEC_ID_PCM, false);
    enc.EnableEnergyReport(true);
    ASSERT_EQ(enc.StartParser(), 0);
    std::vector<int16_t> frame(160, 3000);
    std::fill(frame.begin(), frame.begin() + 80, static_cast<int16_t>(-1000));
    const EncRun r = Step(enc, frame, 200000);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(enc.GetFrameEnergy(), 1000);
    EXPECT_EQ(r.out->m_nAux12, 1000);
    EXPECT_EQ(r.out->m_bAux13, 1);
    EXPECT_EQ(r.out->m_nLength, 320);
}

TEST(AutoEnc, PacketsThroughTheDAvurEncoderNeverCarryDurationZero) {
    CAutoEnc enc;
    enc.SetInputType(0, Pcm(48000, 1));
    enc.SetCodec(CODEC_ID_OPUS, false);
    ASSERT_EQ(enc.StartParser(), 0);
    CQTEnc qt;
    TE::testing::RecordingNotify pool(12791);
    qt.SetParserNotify(&pool);
    ASSERT_EQ(qt.SetInputType(0, Audio(CODEC_ID_OPUS, 48000, 1)), 0);
    ASSERT_EQ(qt.StartParser(), 0);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(48000, 960 * 3);
    for (int i = 0; i < 3; ++i) {
        const EncRun r =
            Step(enc, std::span<const int16_t>(speech).subspan(static_cast<size_t>(i) * 960, 960),
                 200000 * (i + 1));
        ASSERT_EQ(r.result, 3);
        EXPECT_EQ(qt.ProcessInput(0, r.out), 0);
        CRefPtr<CDatBuf> pkt = MakeRefObj<CDatBuf>();
        ASSERT_EQ(qt.ProcessOutput(0, pkt), 3);
        const std::span<uint8_t> bytes = pkt->Payload();
        zoft_fmt_desc d;
        ASSERT_EQ(zoft_fmt_decode(bytes.data(), static_cast<int>(bytes.size()), &d), 0) << i;
        EXPECT_EQ(d.kind, 0) << i;
    }
}


// The 20 ms frames a codec frame holds, read from the frame itself.
int CodedFrames(int codec, int rate, std::span<const uint8_t> coded) {
    if (codec == CODEC_ID_OPUS)
        return opus_packet_get_nb_samples(coded.data(), static_cast<opus_int32>(coded.size()), rate) / (rate / 50);
    if (coded.size() < 3) return -1;
    ZOFT_SKP_Silk_TOC_struct toc{};
    ZOFT_SKP_Silk_SDK_get_TOC(coded.data() + 2, static_cast<int32_t>(coded.size() - 2), &toc);
    return toc.corrupt ? -1 : toc.framesInPacket;
}

// A packet-length change set while k frames of the packet under way are gathered loses nothing:
// that packet is completed at its own length, the new length starts with the frame after it, and
// every packet carries, on to the wire, the time of its own first frame and its own frame count. A
// packet whose encode fails (its last frame came short) ends at its boundary all the same: the new
// length follows it.
TEST(AutoEnc, APacketLengthChangeKeepsEveryFrameOnceWithItsTimeAndDuration) {
    const struct {
        int codec, rate, from, to, gathered;
        bool failing;  // the packet under way at the change is cut short and fails to encode
    } cases[] = {
        {CODEC_ID_OPUS, 48000, 3, 2, 2, false}, {CODEC_ID_OPUS, 48000, 2, 4, 1, false},
        {CODEC_ID_OPUS, 48000, 4, 3, 3, false}, {CODEC_ID_OPUS, 48000, 2, 1, 1, false},
        {CODEC_ID_OPUS, 16000, 4, 1, 2, false}, {CODEC_ID_OPUS, 16000, 1, 3, 0, false},
        {CODEC_ID_OPUS, 16000, 3, 4, 0, false}, {CODEC_ID_OPUS, 16000, 3, 4, 2, true},
        {CODEC_ID_OPUS, 48000, 2, 3, 1, true},
        {CODEC_ID_SILK, 16000, 3, 2, 1, false}, {CODEC_ID_SILK, 16000, 1, 4, 0, false},
        {CODEC_ID_SILK, 16000, 4, 2, 3, false}, {CODEC_ID_SILK, 16000, 2, 3, 0, false},
        {CODEC_ID_SILK, 16000, 2, 3, 1, false},
    };
    constexpr int64_t kStart = 7000000;  // 100 ns
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.codec == CODEC_ID_OPUS ? "Opus " : "SILK ") << c.rate << " "
                                        << c.from << "->" << c.to << " after " << c.gathered
                                        << (c.failing ? ", failing" : ""));
        const int frame = c.rate / 50;  // samples
        CAutoEnc enc;
        enc.SetInputType(0, Pcm(c.rate, 1));
        enc.SetCodec(c.codec, false);
        enc.SetPacketSizeInband(c.from, false);
        ASSERT_EQ(enc.StartParser(), 0);
        ASSERT_EQ(AUTOENC_CODECS[enc.GetRow()].nCodecId, c.codec);
        TE::testing::RecordingNotify pool(12791);
        CQTEnc qt;
        qt.SetParserNotify(&pool);
        ASSERT_EQ(qt.SetInputType(0, Audio(c.codec, c.rate, 1)), 0);
        ASSERT_EQ(qt.StartParser(), 0);

        // Two whole packets, k frames of the third, then the rest of it and three packets at the new
        // length. Each frame is a tone or silence, in a pattern that does not repeat, so a frame lost,
        // doubled or moved shows in what is decoded.
        const int before = 2 * c.from + c.gathered;
        const int rest = c.gathered != 0 ? c.from - c.gathered : 0;
        const int total = before + rest + 3 * c.to;
        std::minstd_rand bits(static_cast<uint32_t>(c.rate + 10 * c.from + c.to + 100 * c.gathered));
        std::vector<bool> loud(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) loud[i] = i == 0 || (bits() & 1) != 0;
        const std::vector<int16_t> tone = vyx::testing::Tone(c.rate, 300, static_cast<size_t>(frame * total), 8000);
        std::vector<int16_t> input(static_cast<size_t>(frame * total), 0);
        for (int i = 0; i < total; ++i)
            if (loud[i]) std::copy_n(tone.begin() + i * frame, frame, input.begin() + i * frame);

        struct Packet {
            int frames;
            int64_t time;
            Bytes coded;
            int wireDuration;
            uint32_t wireTs;
        };
        std::vector<Packet> packets;
        const int failingFrame = c.failing ? before + rest - 1 : -1;
        for (int i = 0; i < total; ++i) {
            if (i == before) enc.SetPacketSizeInband(c.to, false);
            const int samples = i == failingFrame ? frame / 2 : frame;
            ASSERT_EQ(enc.ProcessInput(0, PcmFrame(std::span<const int16_t>(input).subspan(
                                                       static_cast<size_t>(i * frame), static_cast<size_t>(samples)),
                                                   kStart + int64_t{i} * 200000)),
                      0);
            CRefPtr<CDatBuf> out = Block(1060);
            out->m_nPacketSizeInband = 0;
            const int rc = enc.ProcessOutput(0, out);
            if (rc != 3) {
                EXPECT_EQ(rc, -1) << i;
                continue;
            }
            const std::span<uint8_t> coded = out->Payload();
            Packet p{static_cast<int>(out->m_nPacketSizeInband), out->m_llTS, Bytes(coded.begin(), coded.end()), -1, 0};
            ASSERT_EQ(qt.ProcessInput(0, out), 0) << i;
            CRefPtr<CDatBuf> pkt = MakeRefObj<CDatBuf>();
            ASSERT_EQ(qt.ProcessOutput(0, pkt), 3) << i;
            const std::span<uint8_t> wire = pkt->Payload();
            zoft_fmt_desc d;
            ASSERT_EQ(zoft_fmt_decode(wire.data(), static_cast<int>(wire.size()), &d), 0) << i;
            p.wireDuration = d.duration;
            p.wireTs = d.ts;
            packets.push_back(std::move(p));
        }

        // The packets in order: the old length up to the end of the packet under way at the change
        // (less the one that failed), then the new length.
        std::vector<int> expected(2, c.from);
        if (c.gathered != 0 && !c.failing) expected.push_back(c.from);
        expected.insert(expected.end(), 3, c.to);
        std::vector<int> lengths;
        for (const Packet& p : packets) lengths.push_back(p.frames);
        EXPECT_EQ(lengths, expected);

        ASSERT_FALSE(packets.empty());
        EXPECT_GT(packets[0].wireTs, 0u);
        EXPECT_EQ(packets[0].wireTs % 35, 0u);
        int first = 0;  // the packet's first frame
        for (size_t n = 0; n < packets.size(); ++n) {
            const Packet& p = packets[n];
            if (c.failing && first == 2 * c.from) first += c.from;
            EXPECT_EQ(p.time, kStart + int64_t{first} * 200000) << "packet " << n;
            EXPECT_EQ(CodedFrames(c.codec, c.rate, p.coded), p.frames) << "packet " << n;
            EXPECT_EQ(p.wireDuration, p.frames) << "packet " << n;
            // The wire's time is in samples at the packet's rate: kStart is 35 frames.
            EXPECT_EQ(p.wireTs, packets[0].wireTs / 35 * static_cast<uint32_t>(35 + first)) << "packet " << n;
            first += p.frames;
        }
        EXPECT_EQ(first, total);
        if (c.failing) continue;

        // Decoded in order, each 20 ms holds the frame it was given, where the codec's look-ahead
        // puts it: a tone or silence as it went in.
        std::unique_ptr<CDecBase> dec;
        if (c.codec == CODEC_ID_OPUS) {
            auto opus = std::make_unique<COPUSDec>();
            opus->CreateDec(c.rate, 1);
            dec = std::move(opus);
        } else {
            auto silk = std::make_unique<CSILKDec>();
            silk->CreateDec(c.rate);
            dec = std::move(silk);
        }
        std::vector<int16_t> decoded;
        for (const Packet& p : packets) {
            CRefPtr<CDatBuf> buf = Block(static_cast<int>(p.coded.size()));
            std::memcpy(buf->m_pBlk->GetData(), p.coded.data(), p.coded.size());
            buf->m_nLength = static_cast<int>(p.coded.size());
            buf->m_nAux2 = 1;
            dec->Decode(buf);
            for (int f = 0; f < p.frames; ++f) {
                std::vector<int16_t> pcm(static_cast<size_t>(frame));
                StatSyncData_t sync{};
                ASSERT_EQ(dec->GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), frame * 2, &sync), frame * 2);
                decoded.insert(decoded.end(), pcm.begin(), pcm.end());
            }
        }
        const int lookahead = enc.GetEncoder()->GetLookaheadMs() * c.rate / 1000;  // samples
        ASSERT_GT(lookahead, 0);
        for (int i = 0; i + 1 < total; ++i) {
            const double level = vyx::testing::Rms(
                std::span<const int16_t>(decoded).subspan(static_cast<size_t>(i * frame + lookahead + frame / 8),
                                                          static_cast<size_t>(frame * 3 / 4)));
            if (loud[i])
                EXPECT_GT(level, 2500) << "frame " << i;
            else
                EXPECT_LT(level, 1500) << "frame " << i;
        }
    }
}

// An end of stream while a new packet length waits for the packet under way: the speech coders
// start the next stream afresh, at the new length, and its packets say so.
TEST(AutoEnc, AnEndOfStreamKeepsAPacketLengthSetButNotYetApplied) {
    for (const int codec : {CODEC_ID_SILK, CODEC_ID_OPUS}) {
        SCOPED_TRACE(codec == CODEC_ID_SILK ? "SILK" : "Opus");
        CAutoEnc enc;
        enc.SetInputType(0, Pcm(16000, 1));
        enc.SetCodec(codec, false);
        enc.SetPacketSizeInband(2, false);
        ASSERT_EQ(enc.StartParser(), 0);
        const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 320 * 12);
        const auto frame = [&](int i) { return std::span<const int16_t>(speech).subspan(static_cast<size_t>(i) * 320, 320); };
        EXPECT_EQ(Step(enc, frame(0), 200000).result, -1);
        EXPECT_EQ(Step(enc, frame(1), 400000).result, 3);
        EXPECT_EQ(Step(enc, frame(2), 600000).result, -1);
        enc.SetPacketSizeInband(3, false);
        EXPECT_EQ(Step(enc, frame(3), 800000, DBF_EOS).out->m_nFlags, DBF_EOS);
        std::vector<EncRun> runs;
        for (int i = 4; i < 10; ++i) runs.push_back(Step(enc, frame(i), 200000 * (i + 1)));
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(runs[i].result, i % 3 == 2 ? 3 : -1) << i;
            if (runs[i].result != 3) continue;
            EXPECT_EQ(runs[i].out->m_nPacketSizeInband, 3u) << i;
            EXPECT_EQ(runs[i].out->m_llTS, 200000 * (i + 3)) << i;
            const std::span<uint8_t> coded = runs[i].out->Payload();
            EXPECT_EQ(CodedFrames(codec, 16000, coded), 3) << i;
        }
        EXPECT_TRUE(runs[2].out->m_nFlags & DBF_CODEC_PARAM_CHANGED) << "the new count is announced with its first packet";
    }
}

// Records the level notifications of the decoder node.
class LevelNotify : public CParserNotify {
public:
    int NotifyBuffer(int, CDatBuf*) override { return 0; }
    int GetOutputBuffer(int, CDatBuf**) override { return -1; }
    int GetInputBuffer(int, CDatBuf**) override { return -1; }
    int PullInput(int, CDatBuf*, bool) override { return -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int pin, int id, SysGenericType_t a, SysGenericType_t) override {
        levels.push_back({pin, id, a});
        return 0;
    }
    int GetDownstreamParserStreamType(int, int, CParStrmType**) override { return 3; }
    struct L {
        int pin, id;
        SysGenericType_t value;
    };
    std::vector<L> levels;
};

std::vector<uint32_t> g_netUids;
int NetCb(int src, char* buf, int* len, CZOFTDataInterface::audio_param*, CZOFTDataInterface::usr_data* usr) {
    EXPECT_EQ(src, 5);
    g_netUids.push_back(usr->low);
    std::memset(buf, 0, static_cast<size_t>(*len));  // the callback silences the sender
    return 0;
}

// The one-pass energy and peak equal the plain sums at full scale (two squares of -32768 fill 31
// bits), at every tail length after the eight-sample steps, and for frames shorter than one step.
TEST(AutoDec, PassesFramesWithTheSenderIdLevelAndObserverDelivery) {
    CZOFTDataObserver* obs = CZOFTDataObserver::CreateInstance();
    ASSERT_EQ(obs->reg(5, NetCb, nullptr, 0), 0);
    ASSERT_EQ(obs->StartTickThread(), 0);
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->m_decSlots[3].bActive = true;
    stat->m_decSlots[3].llUid = (uint64_t{7} << 32) | 9;

    CAutoDec dec;
    LevelNotify notify;
    dec.SetParserNotify(&notify);
    EXPECT_EQ(dec.SetInputType(0, Audio(CODEC_ID_OPUS, 48000, 1)), -1);  // no output type yet
    ASSERT_EQ(dec.SetOutputType(0, Pcm(48000, 1)), 0);
    ASSERT_EQ(dec.SetInputType(0, Audio(CODEC_ID_OPUS, 48000, 1)), 0);
    EXPECT_EQ(dec.GetRow(), 7);
    ASSERT_EQ(dec.StartParser(), 0);
    EXPECT_EQ(stat->m_decSlots[0].nCodec, CODEC_ID_OPUS);

    std::vector<int16_t> pcm(960, 1000);
    pcm[10] = -4000;
    CRefPtr<CDatBuf> in = PcmFrame(pcm, 400000, DBF_UID_VALID);
    in->m_nUidHi = 7;
    in->m_nUidLo = 9;
    EXPECT_EQ(dec.ProcessInput(0, in), 6);
    CRefPtr<CDatBuf> out = Block(3840);
    EXPECT_EQ(dec.ProcessOutput(0, out), 0);
    EXPECT_EQ(out->m_nLength, 1920);
    EXPECT_TRUE(out->m_nFlags & DBF_UID_VALID);
    EXPECT_EQ(out->m_nUidHi, 7u);
    EXPECT_EQ(out->m_nUidLo, 9u);
    ASSERT_EQ(notify.levels.size(), 1u);
    EXPECT_EQ(notify.levels[0].id, 1);
    EXPECT_NEAR(static_cast<double>(notify.levels[0].value), 975e6 / 32767 / 960, 1.0);
    EXPECT_EQ(g_netUids, std::vector<uint32_t>{9});
    int16_t s;
    std::memcpy(&s, out->m_pBlk->GetData() + 40, 2);
    EXPECT_EQ(s, 0);  // the callback's change reached the frame
    EXPECT_EQ(stat->m_decSlots[3].nDynamicVolume, 0);
    EXPECT_EQ(dec.ProcessOutput(0, Block(3840)), 4);

    // Network streams off: silence, still marked, still measured.
    obs->unreg_all(5);
    stat->EnableNetStream(false);
    EXPECT_EQ(dec.ProcessInput(0, PcmFrame(pcm, 600000)), 6);  // the sender id is remembered
    out = Block(3840);
    EXPECT_EQ(dec.ProcessOutput(0, out), 0);
    std::memcpy(&s, out->m_pBlk->GetData() + 20, 2);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(notify.levels.size(), 2u);
    EXPECT_EQ(out->m_nUidLo, 9u);
    stat->EnableNetStream(true);
    // A full-scale frame: its energy passes 32 bits, its level is 2^30 / 32767.
    EXPECT_EQ(dec.ProcessInput(0, PcmFrame(std::vector<int16_t>(960, -32768), 700000)), 6);
    EXPECT_EQ(dec.ProcessOutput(0, Block(3840)), 0);
    ASSERT_EQ(notify.levels.size(), 3u);
    EXPECT_NEAR(static_cast<double>(notify.levels[2].value), 1073741824.0 / 32767, 1.0);
    EXPECT_EQ(stat->m_decSlots[3].nDynamicVolume, 32767);
    EXPECT_EQ(dec.HandleUpstreamNotify(0, 2, 0, 0), 0);
    EXPECT_EQ(dec.HandleUpstreamNotify(0, 1, 0, 0), -1);
    int plc[2] = {-1, -1};
    dec.GetSpeechBreakPlcStat(plc);
    EXPECT_EQ(plc[0], 0);
    EXPECT_EQ(plc[1], 0);
    dec.StopParser();
    obs->StopTickThread();
    CZOFTDataObserver::DestroyInstance();
}

// Hands out whole 3840-byte blocks on request, as the graph does for a pass-block node.
class AttachNotify : public LevelNotify {
public:
    int AttachOutputBlock(int, CDatBuf* buf) override {
        ++attached;
        if (!buf->m_pBlk) {
            buf->m_pBlk = Block(3840)->m_pBlk;
            buf->m_nOffset = 0;
            buf->m_nLength = 3840;
        }
        return 0;
    }
    int attached = 0;
};

TEST(AutoDec, BareOutputHeaderTakesABlockOnlyForAFrameThatMayNotFit) {
    CAutoDec dec;
    AttachNotify notify;
    dec.SetParserNotify(&notify);
    EXPECT_TRUE(dec.GetParserFlags() & PARSER_FLAG_PASS_BLOCK);
    ASSERT_EQ(dec.SetOutputType(0, Pcm(48000, 1)), 0);
    ASSERT_EQ(dec.SetInputType(0, Audio(CODEC_ID_OPUS, 48000, 1)), 0);
    ASSERT_EQ(dec.StartParser(), 0);

    // A 20 ms frame goes on in its own block: no block taken.
    CRefPtr<CDatBuf> in = PcmFrame(std::vector<int16_t>(960, 1000), 400000);
    EXPECT_EQ(dec.ProcessInput(0, in), 6);
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    EXPECT_EQ(dec.ProcessOutput(0, out), 0);
    EXPECT_EQ(notify.attached, 0);
    EXPECT_EQ(out->m_pBlk.Get(), in->m_pBlk.Get());
    EXPECT_EQ(out->m_nLength, 1920);

    // A frame larger than the node's block request may not fit: it is copied, cut to the block taken.
    in = PcmFrame(std::vector<int16_t>(2000, 7), 600000);
    EXPECT_EQ(dec.ProcessInput(0, in), 6);
    out = MakeRefObj<CDatBuf>();
    EXPECT_EQ(dec.ProcessOutput(0, out), 0);
    EXPECT_EQ(notify.attached, 1);
    ASSERT_NE(out->m_pBlk.Get(), nullptr);
    EXPECT_NE(out->m_pBlk.Get(), in->m_pBlk.Get());
    EXPECT_EQ(out->m_pBlk->GetSize(), 3840);
    EXPECT_EQ(out->m_nLength, 3840);
    dec.StopParser();
}

}  // namespace
