/*
 * Checks the decoder wrappers and the decoder table with real encoder output. Helpers encode
 * generated signals with the Opus, SILK and AAC libraries, add the engine's framing where the
 * codec has one, and wrap the bytes in reference-counted buffers. Each decoder test then repeats
 * the same cycle: Decode hands over one buffer, and GetFrame draws PCM and fills the sync record.
 * Losses are fed as buffers without data, so concealment, frames left and the loss counters can be
 * followed call by call. Encoders and decoders keep state between frames, so the order of packets
 * matters.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "engine/codec/autodec_codecs.h"
#include "engine/codec/codec_ids.h"
#include "engine/codec/fdk_aac_dec.h"
#include "engine/codec/opus_dec.h"
#include "engine/codec/pcm_dec.h"
#include "engine/codec/silk_dec.h"
#include "platform/aac/aac_codec.h"
#include "platform/silk/silk_sdk.h"
#include "testing/signals.h"

namespace {

using TE::CDatBuf;
using TE::CRefPtr;
using Bytes = std::vector<uint8_t>;

// Copies data into a new block, so the caller's vector may go away afterwards. With empty data the
// buffer gets no block and its length isn't set here, which is the form Lost uses.
CRefPtr<CDatBuf> Buf(const Bytes& data, uint32_t flags = 0) {
    CRefPtr<CDatBuf> buf = TE::MakeRefObj<CDatBuf>();
    if (!data.empty()) {
        CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
        blk->Alloc(static_cast<int>(data.size()));
        std::memcpy(blk->GetData(), data.data(), data.size());
        buf->m_pBlk = blk;
        buf->m_nLength = static_cast<int>(data.size());
    }
    buf->m_nFlags = flags;
    return buf;
}

// Stands for a packet that never arrived: no bytes, just the conceal flag.
CRefPtr<CDatBuf> Lost() {
    return Buf({}, TE::DBF_CONCEAL);
}

// Encodes mono PCM with a single encoder, so consecutive packets continue one another. Samples
// short of a whole frame at the end are dropped: 48000 samples give 50 packets of 960, but 16
// packets of 2880.
std::vector<Bytes> OpusPackets(const std::vector<int16_t>& pcm, int rate, int frameSamples) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    EXPECT_EQ(err, OPUS_OK);
    std::vector<Bytes> out;
    for (size_t pos = 0; pos + static_cast<size_t>(frameSamples) <= pcm.size();
         pos += static_cast<size_t>(frameSamples)) {
        Bytes pkt(1500);
        const int n = opus_encode(enc, &pcm[pos], frameSamples, pkt.data(), 1500);
        EXPECT_GT(n, 0);
        // Cuts the packet to its encoded size, since the payload length tells the decoder where
        // the data ends.
        pkt.resize(static_cast<size_t>(n));
        out.push_back(pkt);
    }
    opus_encoder_destroy(enc);
    return out;
}

TEST(OpusDec, ConcealsLossesAndCountsThem) {
    TE::COPUSDec dec;
    dec.CreateDec(48000, 1);
    ASSERT_TRUE(dec.HasDecoder());
    const auto packets = OpusPackets(vyx::testing::Tone(48000, 440.0, 48000, 8000.0), 48000, 960);
    std::vector<int16_t> pcm(960);
    TE::StatSyncData_t sync{};
    // Ten good frames give the decoder a signal to continue from when the losses start. 1920 bytes
    // are 960 samples, 20 ms at 48 kHz.
    for (int i = 0; i < 10; ++i) {
        dec.Decode(Buf(packets[static_cast<size_t>(i)]));
        ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync), 1920);
        EXPECT_EQ(sync.concealed, 0);
    }
    EXPECT_GT(vyx::testing::Rms(pcm), 2000.0);

    dec.Decode(Lost());
    ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync), 1920);
    EXPECT_EQ(sync.concealed, 1);
    EXPECT_GT(vyx::testing::Rms(pcm), 100.0);  // a continuation, not silence
    // One lost frame adds 2 to the total, while the continuous count stays 0 because a run starts
    // with the second loss in a row. The next loss therefore gives 4 and 1.
    EXPECT_EQ(dec.GetDecLostTotal_12sNum(), 2);
    EXPECT_EQ(dec.GetContiPlcNum(), 0);
    dec.Decode(Lost());
    ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync), 1920);
    EXPECT_EQ(sync.concealed, 1);
    EXPECT_EQ(dec.GetDecLostTotal_12sNum(), 4);
    EXPECT_EQ(dec.GetContiPlcNum(), 1);

    // A good frame ends the run.
    dec.Decode(Buf(packets[12]));
    // Packets 10 and 11 stand for the two lost ones, so the stream resumes at 12.
    ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync), 1920);
    EXPECT_EQ(sync.concealed, 0);
    EXPECT_EQ(dec.GetContiPlcNum(), 0);
    dec.ContiPlcNumReset();
    EXPECT_EQ(dec.GetDecLostTotal_12sNum(), 0);
}

TEST(OpusDec, MultiFramePayloadIsServedFromTheQueue) {
    TE::COPUSDec dec;
    dec.CreateDec(16000, 1);
    // 960 samples at 16 kHz are 60 ms, while each GetFrame below asks for 640 bytes, which is 20
    // ms. One Decode must therefore serve three calls.
    const auto packets = OpusPackets(vyx::testing::Tone(16000, 300.0, 16000, 8000.0), 16000, 960);  // 60 ms
    std::vector<int16_t> pcm(320);
    TE::StatSyncData_t sync{};
    dec.Decode(Buf(packets[0]));
    for (int expectLeft : {2, 1, 0}) {
        ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 640, &sync), 640);
        EXPECT_EQ(sync.frames_left, expectLeft);
    }
    EXPECT_EQ(dec.GetInternalFs(), 16000);
}

// A one-frame packet with nothing queued is decoded straight into the caller's buffer; the same
// stream asked into a buffer the decoder cannot write samples into (odd address) goes through the
// queue. Both give the same bytes, concealments, frames left and loss counts, through losses and a
// multi-frame packet in between.
TEST(OpusDec, FrameDecodedInPlaceEqualsTheQueuedOne) {
    TE::COPUSDec direct, queued;
    direct.CreateDec(48000, 1);
    queued.CreateDec(48000, 1);
    const auto tone = vyx::testing::Tone(48000, 440.0, 48000, 8000.0);
    const auto packets = OpusPackets(tone, 48000, 960);
    const auto longPackets = OpusPackets(tone, 48000, 2880);  // 60 ms
    std::vector<int16_t> a(960);
    // One byte more than a frame, so that a whole frame still fits after the start moves to an odd
    // address.
    std::vector<uint8_t> b(1921);
    uint8_t* odd = b.data() + 1;
    // If this address were even, both decoders could take the direct path and the comparison would
    // prove nothing.
    ASSERT_NE(reinterpret_cast<uintptr_t>(odd) % 2, 0u);
    std::vector<CRefPtr<CDatBuf>> stream;
    for (int i = 0; i < 6; ++i) stream.push_back(Buf(packets[static_cast<size_t>(i)]));
    stream.push_back(Lost());
    stream.push_back(Lost());
    stream.push_back(Buf(longPackets[3]));
    // The packet numbers leave gaps around the long packet. That does no harm, because both
    // decoders get the same sequence and are compared with each other, not with the tone.
    for (int i = 13; i < 18; ++i) stream.push_back(Buf(packets[static_cast<size_t>(i)]));
    int frames = 0;
    for (const CRefPtr<CDatBuf>& packet : stream) {
        direct.Decode(packet);
        queued.Decode(packet);
        // Draws until the packet has nothing left, at most three times, which is what the 60 ms
        // packet needs.
        for (int fetch = 0; fetch < 3; ++fetch) {
            TE::StatSyncData_t sa{}, sb{};
            const int ra = direct.GetFrame(reinterpret_cast<uint8_t*>(a.data()), 1920, &sa);
            const int rb = queued.GetFrame(odd, 1920, &sb);
            ASSERT_EQ(ra, rb) << frames;
            ASSERT_EQ(ra, 1920) << frames;
            ASSERT_EQ(std::memcmp(a.data(), odd, 1920), 0) << frames;
            EXPECT_EQ(sa.concealed, sb.concealed) << frames;
            EXPECT_EQ(sa.frames_left, sb.frames_left) << frames;
            ++frames;
            if (sa.frames_left <= 0) break;
        }
    }
    // 6 good, 2 lost, 3 from the long packet and 5 good make 16. A lower count would mean that the
    // long packet wasn't served in full.
    EXPECT_EQ(frames, 16);
    EXPECT_EQ(direct.GetDecLostTotal_12sNum(), queued.GetDecLostTotal_12sNum());
    // Two silent outputs would also be equal, so the last frame must carry sound.
    EXPECT_GT(vyx::testing::Rms(a), 2000.0);
}

// Opus doesn't run at 44100 Hz, so no library decoder is made. The wrapper must still accept calls
// and give 0 bytes, both for data and for a loss.
TEST(OpusDec, UnsupportedRateLeavesNoDecoder) {
    TE::COPUSDec dec;
    dec.CreateDec(44100, 1);
    EXPECT_FALSE(dec.HasDecoder());
    uint8_t out[1920];
    TE::StatSyncData_t sync{};
    dec.Decode(Buf({0x08, 0x01, 0x02}));
    EXPECT_EQ(dec.GetFrame(out, 1920, &sync), 0);
    dec.Decode(Lost());
    EXPECT_EQ(dec.GetFrame(out, 1920, &sync), 0);
}

// SILK payloads of the engine's frame layout: 16-bit LE length, then the SDK's bitstream.
std::vector<Bytes> SilkFrames(int rate, int framesPerPacket, bool fec, int seconds) {
    // The SDK doesn't allocate its state: the caller asks for the size, provides the memory and
    // initialises it before the first encode.
    int32_t size = 0;
    ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size);
    std::vector<uint8_t> state(static_cast<size_t>(size));
    ZOFT_SKP_SILK_SDK_EncControlStruct status;
    ZOFT_SKP_Silk_SDK_InitEncoder(state.data(), &status);
    ZOFT_SKP_SILK_SDK_EncControlStruct ctl{};
    ctl.API_sampleRate = rate;
    ctl.maxInternalSampleRate = 16000;
    // Counted in samples for the whole packet: at 16 kHz with three frames, 320 * 3 = 960.
    ctl.packetSize = rate / 50 * framesPerPacket;
    ctl.bitRate = 25000;
    ctl.complexity = 2;
    ctl.useInBandFEC = fec ? 1 : 0;
    // The encoder adds redundancy only when it also expects loss, so the FEC flag alone wouldn't
    // be enough.
    ctl.packetLossPercentage = fec ? 10 : 0;
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(rate, static_cast<size_t>(rate * seconds));
    std::vector<Bytes> out;
    const size_t step = static_cast<size_t>(rate / 50);
    for (size_t pos = 0; pos + step <= speech.size(); pos += step) {
        Bytes payload(1250);
        // Holds the capacity on entry and the bytes written on return, so it is set again for each
        // step.
        int16_t n = 1250;
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_Encode(state.data(), &ctl, &speech[pos], static_cast<int32_t>(step),
                                           payload.data(), &n),
                  0);
        // Input goes in 20 ms at a time, and n is 0 until a packet is complete. With three frames
        // per packet, two calls give nothing and the third gives the payload.
        if (n > 0) {
            // Low byte first: a payload of 300 bytes starts with 0x2C, 0x01.
            Bytes frame{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
            frame.insert(frame.end(), payload.begin(), payload.begin() + n);
            out.push_back(frame);
        }
    }
    return out;
}

TEST(SilkDec, ThreeFramePayloadGivesThreeFramesThenReleases) {
    const auto frames = SilkFrames(16000, 3, false, 1);
    ASSERT_GE(frames.size(), 5u);
    TE::CSILKDec dec;
    dec.CreateDec(16000);
    ASSERT_TRUE(dec.HasDecoder());
    std::vector<int16_t> pcm(320);
    std::vector<int16_t> all;
    TE::StatSyncData_t sync{};
    for (size_t p = 0; p < frames.size(); ++p) {
        CRefPtr<CDatBuf> buf = Buf(frames[p]);
        // Matches the three frames that SilkFrames was told to pack into each payload.
        buf->m_nAux2 = 3;
        dec.Decode(buf);
        for (int expectLeft : {2, 1, 0}) {
            ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 640, &sync), 640);
            EXPECT_EQ(sync.frames_left, expectLeft);
            EXPECT_EQ(sync.concealed, 0);
            all.insert(all.end(), pcm.begin(), pcm.end());
        }
        // The decoder let go of the buffer after its third frame.
        EXPECT_EQ(buf->AddRef(), 2);
        // AddRef was called just to read the count: 1 held by buf plus the new one makes 2, and a
        // decoder still holding the buffer would make it 3. This Release takes the extra reference
        // back, otherwise the buffer would never be freed.
        buf->Release();
    }
    EXPECT_GT(vyx::testing::Rms(all), 500.0);
    EXPECT_GT(dec.GetInternalFs(), 0);

    // A lost 60 ms payload conceals three frames.
    dec.Decode(Lost());
    // Nothing here tells the lost buffer how many frames it stands for, yet three are expected, as
    // many as each payload before it carried.
    for (int expectLeft : {2, 1, 0}) {
        ASSERT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 640, &sync), 640);
        EXPECT_EQ(sync.concealed, 1);
        EXPECT_EQ(sync.frames_left, expectLeft);
    }
    EXPECT_GE(dec.GetDecLostTotal_12sNum(), 1);
}

TEST(SilkDec, MalformedLengthsAreLosses) {
    TE::CSILKDec dec;
    dec.CreateDec(8000);
    uint8_t out[640];
    TE::StatSyncData_t sync{};
    // In turn: length 1 with no byte after it, length 0 with one byte after it, and length 9 with
    // just one byte after it. Each must give a full concealed frame, 320 bytes or 20 ms at 8 kHz,
    // rather than an error or an empty result.
    for (const Bytes& bad : {Bytes{0x01, 0x00}, Bytes{0x00, 0x00, 0x55}, Bytes{0x09, 0x00, 0x55}}) {
        dec.Decode(Buf(bad));
        EXPECT_EQ(dec.GetFrame(out, 320, &sync), 320);
        EXPECT_EQ(sync.concealed, 1);
    }
}

TEST(SilkDec, InBandFecSearchFindsTheRedundancy) {
    const auto frames = SilkFrames(16000, 1, true, 1);
    TE::CSILKDec dec;
    dec.CreateDec(16000);
    int found = 0;
    for (const Bytes& f : frames) {
        Bytes out(1500);
        // In and out value: it must hold the capacity again before each search, because a hit
        // replaces it with the bytes written.
        int outLen = static_cast<int>(out.size());
        if (dec.SearchInBandFec(f.data(), static_cast<int>(f.size()), out.data(), &outLen) == 0) {
            ++found;
            ASSERT_GT(outLen, 2);
            // The redundant copy comes in the same layout as a normal payload, so its first two
            // bytes give the length of what follows them.
            EXPECT_EQ(out[0] | (out[1] << 8), outLen - 2);
        }
    }
    // Not every frame has to carry redundancy, so one hit is enough.
    EXPECT_GT(found, 0);
    // Two bytes have room for the length prefix but for no bitstream, so the search must fail.
    uint8_t small[2];
    int len = 2;
    EXPECT_EQ(dec.SearchInBandFec(frames.back().data(), static_cast<int>(frames.back().size()), small, &len),
              -1);
}

// AAC frames of the engine's layout: header byte, AudioSpecificConfig, access unit.
std::vector<Bytes> AacFrames(const std::vector<int16_t>& pcm, int rate, int channels) {
    // Parameters come first, then an encode call with null arguments, which applies them. Only
    // after that does aacEncInfo give the frame length and configuration bytes used below.
    HANDLE_AACENCODER enc = nullptr;
    EXPECT_EQ(aacEncOpen(&enc, static_cast<uint32_t>(channels)), AACENC_OK);
    aacEncoder_SetParam(enc, AACENC_AOT, 2);
    aacEncoder_SetParam(enc, AACENC_SAMPLERATE, static_cast<uint32_t>(rate));
    aacEncoder_SetParam(enc, AACENC_GRANULE_LENGTH, 1024);
    aacEncoder_SetParam(enc, AACENC_CHANNELMODE, static_cast<uint32_t>(channels));
    aacEncoder_SetParam(enc, AACENC_BITRATE, 64000);
    // Raw access units carry no header of their own, which is why the configuration is put in
    // front of each frame.
    aacEncoder_SetParam(enc, AACENC_TRANSMUX, 0);
    EXPECT_EQ(aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr), AACENC_OK);
    AACENC_InfoStruct info{};
    aacEncInfo(enc, &info);
    // The size goes into the upper four bits of the header byte, so 15 is the largest that fits.
    EXPECT_LT(info.confSize, 16u);
    // Counts samples over all channels, as the encoder's input does: 1024 mono, 2048 stereo.
    const int frame = static_cast<int>(info.frameLength) * channels;
    // Size in bits 4 to 7, frame length code from bit 1, channels minus one in bit 0. Two
    // configuration bytes, 1024 samples and mono give 0x26; stereo gives 0x27.
    const uint8_t header = static_cast<uint8_t>((info.confSize << 4) |
                                                ((info.frameLength == 1024 ? 3 : 2) << 1) | (channels - 1));
    std::vector<Bytes> out;
    Bytes au(8192);
    for (size_t pos = 0; pos + static_cast<size_t>(frame) <= pcm.size(); pos += static_cast<size_t>(frame)) {
        void* inPtr = const_cast<int16_t*>(&pcm[pos]);
        void* outPtr = au.data();
        int32_t inId = IN_AUDIO_DATA, outId = OUT_BITSTREAM_DATA;
        int32_t inSize = frame * 2, outSize = 8192, elSize = 2, outElSize = 1;
        const AACENC_BufDesc inDesc{1, &inPtr, &inId, &inSize, &elSize};
        const AACENC_BufDesc outDesc{1, &outPtr, &outId, &outSize, &outElSize};
        const AACENC_InArgs inArgs{frame, 0};
        AACENC_OutArgs outArgs{};
        EXPECT_EQ(aacEncEncode(enc, &inDesc, &outDesc, &inArgs, &outArgs), AACENC_OK);
        // The encoder may take input without giving output yet, and such calls add no frame.
        if (outArgs.numOutBytes > 0) {
            Bytes f{header};
            f.insert(f.end(), info.confBuf, info.confBuf + info.confSize);
            f.insert(f.end(), au.begin(), au.begin() + outArgs.numOutBytes);
            out.push_back(f);
        }
    }
    aacEncClose(&enc);
    return out;
}

TEST(AacDec, DecodesWhatTheEncoderMakesAndConceals) {
    const auto frames = AacFrames(vyx::testing::Tone(48000, 500.0, 48000, 8000.0), 48000, 1);
    ASSERT_GT(frames.size(), 20u);
    TE::CFDKAACDec dec;
    dec.CreateDec(48000, 1);
    ASSERT_TRUE(dec.HasDecoder());
    std::vector<int16_t> pcm(960);
    std::vector<int16_t> tail;
    TE::StatSyncData_t sync{};
    size_t next = 0;
    int served = 0;
    // Each access unit brings 1024 samples while a call takes 960, so once decoding has started
    // one Decode per GetFrame is enough. Up to five calls may give less than a full frame.
    for (int call = 0; call < 40 && next < frames.size(); ++call) {
        dec.Decode(Buf(frames[next++]));
        int n = dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync);
        if (n == 1920) {
            ++served;
            // Skips the first 20 calls, so that the start of the signal doesn't lower the level
            // measured.
            if (call >= 20) tail.insert(tail.end(), pcm.begin(), pcm.end());
        }
    }
    EXPECT_GE(served, 35);
    // A sine with peak 8000 has an RMS of about 5657; the margin leaves room for coding loss.
    EXPECT_NEAR(vyx::testing::Rms(tail), 8000.0 / std::sqrt(2.0), 1500.0);

    // A lost frame is concealed with sound, not silence.
    int concealedCalls = 0;
    // Both losses must be counted, but only one of the two calls has to report concealed sound.
    for (int i = 0; i < 2; ++i) {
        dec.Decode(Lost());
        if (dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync) == 1920 && sync.concealed) {
            ++concealedCalls;
            EXPECT_GT(vyx::testing::Rms(pcm), 300.0);
        }
    }
    EXPECT_GE(concealedCalls, 1);
    EXPECT_GE(dec.GetDecLostTotal_12sNum(), 2);

    // A frame without configuration bytes gives nothing.
    dec.Reset();
    // 0x06 has zero in its upper four bits, so the frame announces no configuration. The Reset
    // before it keeps sound and settings from earlier frames out of the result.
    dec.Decode(Buf({0x06, 0x01, 0x02, 0x03}));
    EXPECT_EQ(dec.GetFrame(reinterpret_cast<uint8_t*>(pcm.data()), 1920, &sync), 0);
}

TEST(AutoDecCodecs, TableRowsAndSizes) {
    const TE::AutoDecCodec_t* row = TE::FindAutoDecCodec(TE::CODEC_ID_OPUS, 16000, 2, 16);
    ASSERT_NE(row, nullptr);
    // The last of the 11 rows, so the search has to pass the other three Opus rows without taking
    // one with a different rate or channel count.
    EXPECT_EQ(row - TE::AUTODEC_CODECS, 10);
    // 16000 * 4 / 50 = 1280, while the SILK row below uses 16000 / 25 = 640.
    EXPECT_EQ(row->CalcInBufSize(16000, 2, 200000, TE::CODEC_ID_OPUS), 1280);
    row = TE::FindAutoDecCodec(TE::CODEC_ID_SILK, 16000, 1, 16);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->CalcInBufSize(16000, 1, 200000, TE::CODEC_ID_SILK), 640);
    EXPECT_EQ(TE::FindAutoDecCodec(TE::CODEC_ID_OPUS, 44100, 1, 16), nullptr);
    // Every row must give an object. Whether its library state was made isn't checked here.
    for (const TE::AutoDecCodec_t& r : TE::AUTODEC_CODECS)
        EXPECT_NE(r.CreateDec(r.nSampleRate, r.nChannels, r.nDuration, r.nCodecId), nullptr);

    TE::CPCMDec pcm;
    pcm.Decode(Buf({1, 2, 3, 4}));
    uint8_t out[8] = {};
    TE::StatSyncData_t sync{};
    // Asking for 8 bytes when 4 are held gives a short count, and the next call finds nothing.
    EXPECT_EQ(pcm.GetFrame(out, 8, &sync), 4);
    EXPECT_EQ(pcm.GetFrame(out, 8, &sync), 0);
    // A packet of several frames gives them one a call, in order, then nothing.
    pcm.Decode(Buf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Ten bytes drawn four at a time come out as 4, 4 and 2. The calls left are rounded up: 6
    // remaining bytes count as 2 and the last 2 bytes as 1.
    const struct {
        int bytes, framesLeft;
        uint8_t first;
    } calls[] = {{4, 2, 1}, {4, 1, 5}, {2, 0, 9}};
    for (const auto& call : calls) {
        EXPECT_EQ(pcm.GetFrame(out, 4, &sync), call.bytes);
        EXPECT_EQ(sync.frames_left, call.framesLeft);
        EXPECT_EQ(out[0], call.first);
    }
    EXPECT_EQ(pcm.GetFrame(out, 4, &sync), 0);
}

}  // namespace
