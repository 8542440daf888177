/*
 * Runs the encoders on synthetic tones and speech-like signals and checks packet timing, framing
 * bytes, sizes and reported delays. Input goes in as 20 ms buffers through EncodeFrame, and one
 * GetEncoded call follows each, so the position of an empty result shows when an encoder is still
 * gathering. The AAC tone test and the speech look-ahead test also pass packets through the
 * matching decoder and compare the PCM with the input. Helpers build the ref-counted buffers that
 * both directions take.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/codec/autoenc_codecs.h"
#include "engine/codec/codec_ids.h"
#include "engine/codec/fdk_aac_dec.h"
#include "engine/codec/fdk_aac_enc.h"
#include "engine/codec/opus_dec.h"
#include "engine/codec/opus_enc.h"
#include "engine/codec/pcm_enc.h"
#include "engine/codec/silk_dec.h"
#include "engine/codec/silk_enc.h"
#include "engine/stat/engine_stat.h"
#include "testing/signals.h"

namespace {

using TE::CDatBuf;
using TE::CRefPtr;
using Bytes = std::vector<uint8_t>;

// Copies the samples into a block of its own, so the caller's vector may go away while an encoder
// still holds the buffer. The length is in bytes: 960 samples give 1920. The time is the capture
// stamp in 100 ns units.
CRefPtr<CDatBuf> PcmBuf(std::span<const int16_t> pcm, int64_t time100ns = 0) {
    CRefPtr<CDatBuf> buf = TE::MakeRefObj<CDatBuf>();
    CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
    blk->Alloc(static_cast<int>(pcm.size_bytes()));
    std::memcpy(blk->GetData(), pcm.data(), pcm.size_bytes());
    buf->m_pBlk = blk;
    buf->m_nLength = static_cast<int>(pcm.size_bytes());
    buf->m_llTS = time100ns;
    return buf;
}

// Wraps an encoded packet for a decoder; the stamp is left alone, as the decoding test does not
// look at it.
CRefPtr<CDatBuf> BytesBuf(const Bytes& data) {
    CRefPtr<CDatBuf> buf = TE::MakeRefObj<CDatBuf>();
    CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
    blk->Alloc(static_cast<int>(data.size()));
    std::memcpy(blk->GetData(), data.data(), data.size());
    buf->m_pBlk = blk;
    buf->m_nLength = static_cast<int>(data.size());
    return buf;
}

// Feeds consecutive 20 ms frames of signal and collects the encoder's results (0 for no output).
std::vector<Bytes> FeedFrames(TE::CEncBase& enc, const std::vector<int16_t>& signal, int frameSamples) {
    std::vector<Bytes> outs;
    // A tail shorter than one frame is not fed, so results equal whole frames: 48000 samples in
    // steps of 960 give 50.
    for (size_t pos = 0; pos + static_cast<size_t>(frameSamples) <= signal.size();
         pos += static_cast<size_t>(frameSamples)) {
        CRefPtr<CDatBuf> buf =
            PcmBuf(std::span<const int16_t>(signal).subspan(pos, static_cast<size_t>(frameSamples)));
        enc.EncodeFrame(buf);
        Bytes out(2048);
        const int n = enc.GetEncoded(out.data(), static_cast<int>(out.size()), nullptr);
        // A negative result is clamped to 0 first; cast straight to size_t it would ask for an
        // enormous vector.
        out.resize(static_cast<size_t>(std::max(n, 0)));
        outs.push_back(out);
    }
    return outs;
}

TEST(OpusEnc, InbandCountTwoPacksTwoFramesIntoOneFortyMsPacket) {
    TE::COPUSEnc enc;
    enc.CreateEnc(48000, 1, 40000);
    ASSERT_TRUE(enc.HasEncoder());
    enc.SetPacketSizeInband(2);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(48000, 960 * 6);
    // Feeding a single frame first leaves the encoder in mid-packet, which is the state the
    // repeated count below must not disturb.
    std::vector<Bytes> outs =
        FeedFrames(enc, std::vector<int16_t>(speech.begin(), speech.begin() + 960), 960);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_TRUE(outs[0].empty());
    // Repeating the same count keeps the collected frame.
    enc.SetPacketSizeInband(2);
    outs = FeedFrames(enc, std::vector<int16_t>(speech.begin() + 960, speech.end()), 960);
    ASSERT_EQ(outs.size(), 5u);
    // One frame was already gathered, so the first of these five completes a packet. Packets
    // therefore come at indexes 0, 2 and 4 (inputs 2, 4 and 6) and the odd indexes are empty.
    for (size_t i = 0; i < outs.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_TRUE(outs[i].empty()) << i;
            continue;
        }
        ASSERT_FALSE(outs[i].empty()) << i;
        // Two 960-sample frames at 48 kHz make 1920 samples, or 40 ms, in one packet.
        EXPECT_EQ(opus_packet_get_nb_samples(outs[i].data(), static_cast<opus_int32>(outs[i].size()), 48000),
                  1920);
    }
}

TEST(OpusEnc, ComplexityIsKeptWithinFiveToTen) {
    TE::COPUSEnc enc;
    enc.CreateEnc(16000, 1, 40000);
    EXPECT_EQ(enc.GetComplexity(), 5);
    // Values outside the range are moved to its nearer end, 3 to 5 and 12 to 10, and the call
    // still answers 0, so a caller learns the applied value from GetComplexity.
    const struct { int asked, applied; } cases[] = {{3, 5}, {7, 7}, {12, 10}, {5, 5}, {10, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(enc.SetComplexity(c.asked), 0);
        EXPECT_EQ(enc.GetComplexity(), c.applied) << c.asked;
    }
}

TEST(OpusEnc, UnsupportedFormatGivesNoEncoderAndNoOutput) {
    TE::COPUSEnc enc;
    // Opus takes 8, 12, 16, 24 and 48 kHz input, so 44100 leaves the object without an encoder.
    // Later calls must still work and give nothing.
    enc.CreateEnc(44100, 1, 40000);
    EXPECT_FALSE(enc.HasEncoder());
    enc.SetPacketSizeInband(1);
    const std::vector<int16_t> tone = vyx::testing::Tone(44100, 440, 882);
    EXPECT_TRUE(FeedFrames(enc, tone, 882)[0].empty());
}

TEST(SilkEnc, InbandCountThreeGivesOneLengthPrefixedPacketPerThreeFrames) {
    TE::CSILKEnc enc;
    enc.CreateEnc(16000, 1, 42200);
    ASSERT_TRUE(enc.HasEncoder());
    enc.SetBitRate(42200);
    enc.SetComplexity(2);
    // The control structure holds 1 after a request for 2, so the applied complexity is not simply
    // the number asked for.
    EXPECT_EQ(enc.Control().complexity, 1);
    EXPECT_EQ(enc.Control().maxInternalSampleRate, 24000);
    enc.SetPacketSizeInband(3);
    // The packet size is in samples: 3 frames of 320 at 16 kHz are 960.
    EXPECT_EQ(enc.Control().packetSize, 960);
    // The statistics object is a process-wide instance, so this value is what the latest
    // SetBitRate reported, not something kept per encoder.
    EXPECT_EQ(TE::CZOFTEngineStat::GetEngineStatInstance()->m_nEncBitRate, 42200);
    const std::vector<Bytes> outs = FeedFrames(enc, vyx::testing::SpeechLike(16000, 320 * 6), 320);
    ASSERT_EQ(outs.size(), 6u);
    for (size_t i = 0; i < outs.size(); ++i) {
        // Six inputs at three to a packet give output at indexes 2 and 5 and nothing at the
        // others.
        if (i % 3 != 2) {
            EXPECT_TRUE(outs[i].empty()) << i;
            continue;
        }
        ASSERT_GT(outs[i].size(), 2u) << i;
        // The packet starts with its length, low byte first. Bytes 0x40 0x01 would mean 320, with
        // 322 bytes in all; the equality below shows that nothing follows the one packet.
        const size_t len = outs[i][0] | (outs[i][1] << 8);
        EXPECT_EQ(len + 2, outs[i].size());
    }
}

TEST(SilkEnc, PacketSizeChangeWaitsForTheNextPacketOnceEncoding) {
    TE::CSILKEnc enc;
    enc.CreateEnc(16000, 1, 42200);
    enc.SetBitRate(42200);
    enc.SetPacketSizeInband(2);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 320 * 8);
    std::vector<Bytes> outs =
        FeedFrames(enc, std::vector<int16_t>(speech.begin(), speech.begin() + 320), 320);
    EXPECT_TRUE(outs[0].empty());
    // The change arrives after one of two frames was gathered. Applying it at once would break the
    // packet under way, so the size must still read 640, which is 2 x 320.
    enc.SetPacketSizeInband(1);
    EXPECT_EQ(enc.Control().packetSize, 640);  // a packet is being collected
    // The first of these two frames completes the old 40 ms packet. The second starts under the
    // new count and is a packet by itself, so both give output and the size has become 320.
    outs = FeedFrames(enc, std::vector<int16_t>(speech.begin() + 320, speech.begin() + 960), 320);
    EXPECT_FALSE(outs[0].empty());
    EXPECT_EQ(enc.Control().packetSize, 320);
    EXPECT_FALSE(outs[1].empty());
}

TEST(SilkEnc, ResetWithoutStateFails) {
    TE::CSILKEnc enc;
    // CreateEnc was not called, so there is no state to reset. GetEncoded must then return before
    // it touches the null output pointer.
    EXPECT_EQ(enc.ResetEncoder(), -1);
    EXPECT_EQ(enc.GetEncoded(nullptr, 0, nullptr), 0);
}

// A speech encoder's encode delay is 0; its look-ahead is how much later its packets hold the
// audio: decoded, the output lags the input by it (to the ms).
TEST(SpeechEncoders, TheEncodeDelayIsZeroAndTheLookaheadIsTheLagOfTheDecodedAudio) {
    constexpr int kRate = 16000, kFrame = 320;
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(kRate, kFrame * 100);
    for (const bool silk : {true, false}) {
        SCOPED_TRACE(silk ? "SILK" : "Opus");
        TE::CSILKEnc silkEnc;
        TE::COPUSEnc opusEnc;
        TE::CSILKDec silkDec;
        TE::COPUSDec opusDec;
        TE::CEncBase* enc = &opusEnc;
        TE::CDecBase* dec = &opusDec;
        if (silk) {
            silkEnc.CreateEnc(kRate, 1, 32000);
            silkEnc.SetBitRate(32000);
            silkEnc.SetComplexity(2);
            silkDec.CreateDec(kRate);
            enc = &silkEnc, dec = &silkDec;
        } else {
            opusEnc.CreateEnc(kRate, 1, 32000);
            opusDec.CreateDec(kRate, 1);
        }
        // With a count of one, each 20 ms input gives its own packet, so decoded sample i lines up
        // with input sample i apart from the codec's lag.
        enc->SetPacketSizeInband(1);
        std::vector<int16_t> decoded;
        for (const Bytes& packet : FeedFrames(*enc, speech, kFrame)) {
            ASSERT_FALSE(packet.empty()) << decoded.size() / kFrame;
            CRefPtr<CDatBuf> buf = TE::MakeRefObj<CDatBuf>();
            CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
            blk->Alloc(static_cast<int>(packet.size()));
            std::memcpy(blk->GetData(), packet.data(), packet.size());
            buf->m_pBlk = blk;
            buf->m_nLength = static_cast<int>(packet.size());
            buf->m_nAux2 = 1;
            dec->Decode(buf);
            std::vector<int16_t> frame(kFrame);
            TE::StatSyncData_t sync{};
            // Each packet must decode to a full 320 samples; a short frame would shift everything
            // after it and spoil the lag measured below.
            ASSERT_EQ(dec->GetFrame(reinterpret_cast<uint8_t*>(frame.data()), kFrame * 2, &sync), kFrame * 2);
            decoded.insert(decoded.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(enc->GetEncodeDelay(), 0);
        const int reported = enc->GetLookaheadMs();
        EXPECT_GT(reported, 0);
        // The lag, in samples, at which the decoded audio best matches the input.
        int best = -1;
        double bestCorrelation = -1;
        // Tries lags of 0 to 480 samples, which is 30 ms at 16 kHz, so a look-ahead beyond that
        // could not be found here.
        for (int lag = 0; lag <= kRate / 1000 * 30; ++lag) {
            double xy = 0, xx = 0, yy = 0;
            // The match starts at sample 1600, leaving the first 100 ms out, and stops where the
            // shifted index would run past the decoded audio.
            for (size_t i = kRate / 10; i + lag < decoded.size(); ++i) {
                const double x = speech[i], y = decoded[i + lag];
                xy += x * y, xx += x * x, yy += y * y;
            }
            // Dividing by both energies makes the score independent of level, so a decoder that
            // changes the volume does not move the peak. The added 1 avoids a division by zero on
            // silence.
            const double c = xy / std::sqrt(xx * yy + 1);
            // The strict comparison keeps the smallest lag when two score the same.
            if (c > bestCorrelation) bestCorrelation = c, best = lag;
        }
        EXPECT_GT(bestCorrelation, 0.5);
        // The look-ahead is reported in whole milliseconds while the lag is found to a sample. A
        // lag of 104 samples is 6.5 ms and would agree with a reported 6 or 7.
        EXPECT_NEAR(best * 1000.0 / kRate, reported, 1.0);
    }
}

TEST(AacEnc, FrameLengthAndHeaderFollowWhatTheEncoderReports) {
    const struct {
        int codec, channels;
    } cases[] = {{TE::CODEC_ID_AACLC, 1},
                 {TE::CODEC_ID_AACLC, 2},
                 {TE::CODEC_ID_HEAAC_960, 2},
                 {TE::CODEC_ID_HEAAC_1024, 2}};
    for (const auto& c : cases) {
        TE::CFDKAACEnc enc;
        enc.CreateEnc(48000, c.channels, c.codec, 24000);
        ASSERT_TRUE(enc.HasEncoder()) << c.codec;
        // This encoder runs every codec as AAC-LC with 1024-sample frames (code 3).
        EXPECT_EQ(enc.FrameLength(), 1024);
        EXPECT_EQ(enc.InputBytesPerFrame(), 1024 * c.channels * 2);
        // Low nibble: the length code in bits 1 to 3 and channels minus one in bit 0, so 6 for
        // mono and 7 for stereo. The high nibble is the configuration length, which must not be 0
        // because the decoder rejects such a frame.
        EXPECT_EQ(enc.HeaderByte() & 0x0F, (3 << 1) | (c.channels - 1));
        EXPECT_GT(enc.HeaderByte() >> 4, 0);
        // GetEncodeDelay adds a constant 20 ms, so a result above 20 shows that the encoder's own
        // delay was picked up too.
        EXPECT_GT(enc.GetEncodeDelay(), 20);
    }
}

TEST(AacEnc, FramesDecodeBackToTheTone) {
    TE::CFDKAACEnc enc;
    enc.CreateEnc(48000, 1, TE::CODEC_ID_AACLC, 64000);
    const std::vector<int16_t> tone = vyx::testing::Tone(48000, 1000, 960 * 50, 8000);
    TE::CFDKAACDec dec;
    dec.CreateDec(48000, 1);
    std::vector<int16_t> decoded;
    int frames = 0;
    for (size_t pos = 0; pos + 960 <= tone.size(); pos += 960) {
        // The stamp is the capture time of the buffer's first sample: position 960 at 48 kHz is
        // 200000 units of 100 ns, or 20 ms.
        CRefPtr<CDatBuf> in = PcmBuf(std::span<const int16_t>(tone).subspan(pos, 960),
                                     static_cast<int64_t>(pos) * 10000000 / 48000);
        enc.EncodeFrame(in);
        Bytes out(1060);
        int64_t ts = 0;
        const int n = enc.GetEncoded(out.data(), 1060, &ts);
        // Inputs of 960 samples fill frames of 1024, so the first call, and now and then a later
        // one, has too little queued and gives nothing.
        if (n <= 0) continue;
        ++frames;
        EXPECT_EQ(out[0], enc.HeaderByte());
        // The timestamp counts samples up to the end of this input minus what is still queued.
        EXPECT_LE(ts, static_cast<int64_t>(pos) + 960);
        // For the second input 1920 samples were fed and 1024 encoded, so 896 are still queued and
        // the stamp is 1024, inside the range 896 to 1920.
        EXPECT_GE(ts, static_cast<int64_t>(pos) + 960 - 1024);
        out.resize(static_cast<size_t>(n));
        dec.Decode(BytesBuf(out));
        std::vector<int16_t> pcm(960);
        if (dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, nullptr) == 1920)
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    // The 50 inputs hold 48000 samples, enough for 46 whole frames of 1024; the bound leaves some
    // room below that.
    EXPECT_GE(frames, 40);
    ASSERT_GT(decoded.size(), 48000u * 3 / 4);
    // The last 9600 samples, 200 ms, are well past the codec's start-up, so their level can be
    // compared with the tone's.
    const std::span<const int16_t> tail(decoded.end() - 9600, decoded.end());
    EXPECT_NEAR(vyx::testing::Rms(tail), vyx::testing::Rms(std::span<const int16_t>(tone).subspan(0, 9600)),
                600.0);
}

TEST(AacEnc, HeldBufferThatWouldOverflowTheQueueIsDropped) {
    TE::CFDKAACEnc enc;
    enc.CreateEnc(48000, 2, TE::CODEC_ID_AACLC, 24000);
    // Two samples more than the queue can hold, so the buffer is refused even though the queue is
    // empty.
    const std::vector<int16_t> big(TE::CFDKAACEnc::kQueueBytes / 2 + 2, 100);
    enc.EncodeFrame(PcmBuf(big));
    Bytes out(1060);
    EXPECT_EQ(enc.GetEncoded(out.data(), 1060, nullptr), 0);
    // The queue is still empty: one frame's worth of input is needed before anything comes out.
    const std::vector<int16_t> frame(1920, 100);
    enc.EncodeFrame(PcmBuf(frame));
    EXPECT_EQ(enc.GetEncoded(out.data(), 1060, nullptr), 0);
}

TEST(PcmEnc, CopiesAtMostTheCapacityOnce) {
    TE::CPCMEnc enc;
    const std::vector<int16_t> pcm = vyx::testing::Tone(8000, 300, 160);
    enc.EncodeFrame(PcmBuf(pcm));
    // The input is 320 bytes, so a capacity of 100 cuts it; the other 220 bytes are not offered
    // again.
    Bytes out(100);
    EXPECT_EQ(enc.GetEncoded(out.data(), 100, nullptr), 100);
    EXPECT_EQ(std::memcmp(out.data(), pcm.data(), 100), 0);
    EXPECT_EQ(enc.GetEncoded(out.data(), 100, nullptr), 0);  // the held buffer was released
}

TEST(AutoEncCodecs, EveryRowBuildsAWorkingEncoderWithItsOutputSize) {
    // Bytes expected from CalcOutBufSize, in the order of the table's rows; a new or moved row
    // needs the same change here.
    const int expectedOut[TE::AUTOENC_ROWS] = {350, 350, 1060, 1060, 1060, 1060, 320, 350, 350};
    for (int i = 0; i < TE::AUTOENC_ROWS; ++i) {
        const TE::AutoEncCodec_t& row = TE::AUTOENC_CODECS[i];
        EXPECT_EQ(row.CalcOutBufSize(row.nSampleRate, row.nChannels, row.nDuration, row.nCodecId,
                                     row.nBitRate, row.nOutChannels),
                  expectedOut[i])
            << i;
        std::unique_ptr<TE::CEncBase> enc = row.CreateEnc(row.nSampleRate, row.nChannels, row.nDuration,
                                                          row.nCodecId, row.nBitRate, row.nOutChannels);
        ASSERT_NE(enc, nullptr);
        enc->SetBitRate(row.nBitRate);
        enc->SetPacketSizeInband(1);
        // Samples of 20 ms over all channels together: 48000 Hz stereo gives 1920.
        const int frame = row.nSampleRate * row.nChannels / 50;
        const std::vector<int16_t> signal =
            vyx::testing::SpeechLike(row.nSampleRate * row.nChannels, static_cast<size_t>(frame) * 6);
        int produced = 0;
        for (const Bytes& out : FeedFrames(*enc, signal, frame)) produced += out.empty() ? 0 : 1;
        // Six inputs go in, but an encoder whose frame is longer than 20 ms gives fewer packets
        // than that, so half is enough.
        EXPECT_GE(produced, 3) << "row " << i;
    }
}

}  // namespace
