/*
 * Drives the speech codec's C-style calls end to end: synthetic speech goes through an encoder and
 * a decoder, and the tests measure what comes out. Codec pairs one encoder state with one decoder
 * state and exposes both control structs, so a test changes a setting by writing to ctl or dctl
 * before the next call. SearchRedundancy walks a payload record by record to find the copy of the
 * previous packet. The round-trip, packet, loss, silence and error tests build on these two.
 * Packets are decoded in encoding order, since both states carry history between frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/silk/silk_sdk.h"
#include "testing/signals.h"

namespace {

using vyx::testing::FindDelay;
using vyx::testing::SnrDb;
using vyx::testing::SpeechLike;

// One encoder and one decoder on caller-owned state memory, as the callers hold them.
class Codec {
public:
    explicit Codec(int32_t rate, int32_t bitRate = 25000, int32_t framesPerPacket = 1) {
        int32_t size = 0;
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size), 0);
        enc_.resize(static_cast<size_t>(size));
        // Filled with 0xff so that the zeros checked below can only come from InitEncoder having
        // written the struct.
        ZOFT_SKP_SILK_SDK_EncControlStruct status;
        std::memset(&status, 0xff, sizeof status);
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_InitEncoder(enc_.data(), &status), 0);
        EXPECT_EQ(status.API_sampleRate, 0);
        EXPECT_EQ(status.useInBandFEC, 0);
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size), 0);
        dec_.resize(static_cast<size_t>(size));
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_InitDecoder(dec_.data()), 0);
        ctl.API_sampleRate = rate;
        ctl.maxInternalSampleRate = 24000;
        // The packet size counts samples at the API rate: 16000 / 50 * 3 gives 960 for a packet of
        // three 20 ms frames.
        ctl.packetSize = rate / 50 * framesPerPacket;
        ctl.bitRate = bitRate;
        ctl.complexity = 2;
        dctl.API_sampleRate = rate;
    }

    // Encodes one call's samples; the payload (empty while a packet is being collected).
    std::vector<uint8_t> Encode(std::span<const int16_t> pcm, int32_t* result = nullptr,
                                int16_t capacity = 1250) {
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        // Goes in as the room in the buffer and comes back as the payload length.
        int16_t bytes = capacity;
        const int32_t r = ZOFT_SKP_Silk_SDK_Encode(enc_.data(), &ctl, pcm.data(),
                                                   static_cast<int32_t>(pcm.size()), out.data(), &bytes);
        if (result) {
            *result = r;
        } else {
            EXPECT_EQ(r, 0);
        }
        // An error and a successful call that finished no packet both give an empty vector; a test
        // that must tell them apart passes result.
        out.resize(r == 0 ? static_cast<size_t>(bytes) : 0);
        return out;
    }

    // Decodes one frame of `payload` (lost when null); appends it to `pcm` and returns the result.
    int32_t Decode(const std::vector<uint8_t>* payload, std::vector<int16_t>& pcm) {
        // 480 samples are 20 ms at 24 kHz, the highest rate the decoder accepts, so one call's
        // output fits at any valid rate.
        int16_t frame[480];
        // Stays 0 when the decoder refuses the call outright, and then nothing is appended to pcm.
        int16_t samples = 0;
        const int32_t r =
            ZOFT_SKP_Silk_SDK_Decode(dec_.data(), &dctl, payload ? 0 : 1, payload ? payload->data() : nullptr,
                                     payload ? static_cast<int32_t>(payload->size()) : 0, frame, &samples);
        pcm.insert(pcm.end(), frame, frame + samples);
        return r;
    }

    ZOFT_SKP_SILK_SDK_EncControlStruct ctl{};
    ZOFT_SKP_SILK_SDK_DecControlStruct dctl{};

private:
    std::vector<uint8_t> enc_;
    std::vector<uint8_t> dec_;
};

// The in-band FEC search as the decoder wrapper walks a payload: the redundancy of the previous
// packet, or nothing.
std::vector<uint8_t> SearchRedundancy(const std::vector<uint8_t>& payload) {
    ZOFT_SKP_Silk_decoder_state walk{};
    ZOFT_SKP_Silk_decoder_control ctrl{};
    // The payload is copied into the walk's own buffer, and this also sets the read position to
    // the start.
    ZOFT_SKP_Silk_range_dec_init(&walk.sRC, payload.data(), static_cast<int32_t>(payload.size()));
    for (;;) {
        // Reads one record and moves the position behind it, so repeated calls step through the
        // frames.
        ZOFT_SKP_Silk_decode_parameters(&walk, &ctrl);
        if (walk.sRC.error) return {};
        // A positive even termination code says that redundancy follows this record. The
        // nBytesLeft bytes at the end of the payload are then a complete payload, which Decode
        // accepts like a normal one.
        if (walk.FrameTermination > 0 && walk.FrameTermination % 2 == 0 && walk.nBytesLeft >= 0) {
            return std::vector<uint8_t>(payload.end() - walk.nBytesLeft, payload.end());
        }
        if (walk.FrameTermination == ZOFT_SKP_SILK_MORE_FRAMES && walk.nBytesLeft > 0) {
            // The walker counts frames itself, as decode_parameters leaves this field alone.
            ++walk.nFramesDecoded;
            continue;
        }
        return {};
    }
}

TEST(SilkCodecTest, RoundTripAtEveryRateKeepsTimingAndQuality) {
    const struct {
        int32_t rate, bitRate;
    } cases[] = {{8000, 15000}, {12000, 20000}, {16000, 25000}, {24000, 32000}};
    for (const auto& c : cases) {
        Codec codec(c.rate, c.bitRate);
        const std::vector<int16_t> speech = SpeechLike(c.rate, static_cast<size_t>(c.rate));
        std::vector<int16_t> decoded;
        size_t bytes = 0;
        // 20 ms in samples, which is also the packet size here, so one Encode call gives one
        // payload.
        const size_t frame = static_cast<size_t>(c.rate / 50);
        for (size_t pos = 0; pos < speech.size(); pos += frame) {
            const std::vector<uint8_t> payload = codec.Encode(std::span(speech).subspan(pos, frame));
            ASSERT_FALSE(payload.empty());
            bytes += payload.size();
            ASSERT_EQ(codec.Decode(&payload, decoded), 0);
            EXPECT_EQ(codec.dctl.frameSize, c.rate / 50);
            EXPECT_EQ(codec.dctl.moreInternalDecoderFrames, 0);
        }
        ASSERT_EQ(decoded.size(), speech.size());
        // The delay is the same in both halves of the second, and short.
        const size_t half = speech.size() / 2;
        const size_t maxLag = static_cast<size_t>(c.rate / 50);
        // Both windows leave out two frames of their half, so a lag of up to one frame stays
        // inside the decoded signal. At 16000 Hz they cover samples 320 to 7679 and 8000 to 15359,
        // and the first skips the frame in which the coder starts up.
        const size_t d1 = FindDelay(std::span(speech).subspan(frame, half - 2 * frame),
                                    std::span(decoded).subspan(frame), maxLag);
        const size_t d2 = FindDelay(std::span(speech).subspan(half, half - 2 * frame),
                                    std::span(decoded).subspan(half), maxLag);
        EXPECT_NEAR(static_cast<double>(d1), static_cast<double>(d2), 1.0) << c.rate;
        // Below 10 ms, for example under 160 samples at 16000 Hz.
        EXPECT_LT(d1, static_cast<size_t>(c.rate / 100)) << c.rate;
        const double snr = SnrDb(speech, decoded, d1);
        EXPECT_GT(snr, 6.0) << c.rate;
        // The signal lasts one second, so its total bits are also its bits per second. The
        // payloads include the record headers, and the limit leaves 40 percent over the target: 21
        // kbit/s for 15000.
        const double kbps = bytes * 8.0 / 1000.0;
        EXPECT_LT(kbps, c.bitRate * 1.4 / 1000.0) << c.rate;
        std::printf("rate %d: delay %zu samples, SNR %.1f dB, %.1f kbit/s\n", c.rate, d1, snr, kbps);
    }
}

TEST(SilkCodecTest, PacketsOfThreeFramesAreServedOneFramePerCall) {
    Codec codec(16000, 25000, 3);
    // Two packets' worth of samples: the first 960 go in as 20 ms calls, the rest as 10 ms calls.
    const std::vector<int16_t> speech = SpeechLike(16000, 960 * 2);
    std::vector<uint8_t> payload;
    for (int i = 0; i < 3; ++i) {
        payload = codec.Encode(std::span(speech).subspan(static_cast<size_t>(i) * 320, 320));
        // The first two calls succeed with zero bytes while the frames are collected; the third
        // returns the whole packet.
        EXPECT_EQ(payload.empty(), i < 2) << i;
    }
    ZOFT_SKP_Silk_TOC_struct toc;
    ZOFT_SKP_Silk_SDK_get_TOC(payload.data(), static_cast<int32_t>(payload.size()), &toc);
    EXPECT_EQ(toc.corrupt, 0);
    EXPECT_EQ(toc.framesInPacket, 3);
    EXPECT_EQ(toc.fs_kHz, 16);
    // A sum of 3 means that the activity flag is set for all three frames.
    EXPECT_EQ(toc.vadFlags[0] + toc.vadFlags[1] + toc.vadFlags[2], 3);
    std::vector<int16_t> pcm;
    for (int i = 0; i < 3; ++i) {
        // The same payload is passed three times. The decoder copies it on the first call and
        // serves the other two frames from that copy.
        ASSERT_EQ(codec.Decode(&payload, pcm), 0);
        EXPECT_EQ(codec.dctl.framesPerPacket, 3);
        EXPECT_EQ(codec.dctl.moreInternalDecoderFrames, i < 2 ? 1 : 0);
    }
    EXPECT_EQ(pcm.size(), 960u);
    // A null state reports a rate of 0 here, not an error code.
    EXPECT_EQ(ZOFT_SKP_Silk_SDK_Decode_GetInternalFs(nullptr), 0);
    // Ten milliseconds at a time work as well: six calls per packet.
    int packets = 0;
    for (size_t pos = 960; pos < speech.size(); pos += 160) {
        packets += codec.Encode(std::span(speech).subspan(pos, 160)).empty() ? 0 : 1;
    }
    EXPECT_EQ(packets, 1);
}

TEST(SilkCodecTest, ALostPacketIsConcealedAndFecRecoversItFromTheNextPacket) {
    Codec codec(16000, 25000);
    // Redundancy needs both this switch and a loss percentage above zero.
    codec.ctl.useInBandFEC = 1;
    codec.ctl.packetLossPercentage = 10;
    const std::vector<int16_t> speech = SpeechLike(16000, 16000);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t pos = 0; pos < speech.size(); pos += 320)
        packets.push_back(codec.Encode(std::span(speech).subspan(pos, 320)));
    // The first packet has no predecessor whose redundancy it could carry.
    EXPECT_TRUE(SearchRedundancy(packets[0]).empty());
    const size_t lost = 20;  // inside a syllable
    // The copy of packet 20 travels in packet 21, so a receiver must hold the next packet before
    // it can repair the loss.
    const std::vector<uint8_t> redundancy = SearchRedundancy(packets[lost + 1]);
    ASSERT_FALSE(redundancy.empty());
    ZOFT_SKP_Silk_TOC_struct toc;
    ZOFT_SKP_Silk_SDK_get_TOC(packets[lost + 1].data(), static_cast<int32_t>(packets[lost + 1].size()), &toc);
    EXPECT_EQ(toc.inbandLBRR, 1);

    // Three decoders: every packet, the lost one concealed, the lost one replaced by the redundancy.
    Codec all(16000), concealed(16000), recovered(16000);
    std::vector<int16_t> pcmAll, pcmConcealed, pcmRecovered;
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(all.Decode(&packets[i], pcmAll), 0);
        // A null payload sets the lost flag, and the decoder then produces 20 ms by itself, which
        // keeps the three outputs equally long.
        ASSERT_EQ(concealed.Decode(i == lost ? nullptr : &packets[i], pcmConcealed), 0);
        ASSERT_EQ(recovered.Decode(i == lost ? &redundancy : &packets[i], pcmRecovered), 0);
        if (i == lost) {
            // The redundancy is closed as a plain last frame and carries no further redundancy of
            // its own.
            EXPECT_EQ(recovered.dctl.inBandFECOffset, 0);
        }
    }
    ASSERT_EQ(pcmConcealed.size(), speech.size());
    // Measured on the undisturbed output and used for all three, since the decoders run at the
    // same rate on the same stream.
    const size_t delay = FindDelay(speech, pcmAll, 320);
    // Compares just the lost frame: 320 speech samples from 6400 on against the output from 6400
    // on, shifted by the delay.
    const auto segment = [&](const std::vector<int16_t>& pcm) {
        return SnrDb(std::span(speech).subspan(lost * 320, 320), std::span(pcm).subspan(lost * 320), delay);
    };
    const double snrAll = segment(pcmAll), snrConcealed = segment(pcmConcealed),
                 snrRecovered = segment(pcmRecovered);
    std::printf("lost frame SNR: decoded %.1f dB, concealed %.1f dB, recovered %.1f dB\n", snrAll,
                snrConcealed, snrRecovered);
    // Concealment is a plausible continuation, not silence.
    EXPECT_GT(vyx::testing::Rms(std::span(pcmConcealed).subspan(lost * 320, 320)),
              0.1 * vyx::testing::Rms(std::span(speech).subspan(lost * 320, 320)));
    EXPECT_GT(snrRecovered, 3.0);
    // Using the redundancy must beat plain concealment by a clear margin, or it would not be worth
    // its bytes.
    EXPECT_GT(snrRecovered, snrConcealed + 3.0);
}

TEST(SilkCodecTest, FecNeedsExpectedLossAndDtxSendsNothingForSilence) {
    Codec codec(8000, 15000);
    codec.ctl.useInBandFEC = 1;
    const std::vector<int16_t> speech = SpeechLike(8000, 1600);
    // FEC is switched on but the expected loss is still zero, so none of the ten packets may carry
    // redundancy.
    for (size_t pos = 0; pos < speech.size(); pos += 160) {
        EXPECT_TRUE(SearchRedundancy(codec.Encode(std::span(speech).subspan(pos, 160))).empty());
    }
    codec.ctl.useDTX = 1;
    const std::vector<int16_t> silence(160, 0);
    int empty = 0;
    // One second of zeros in 20 ms packets. Encode checks for success, so an empty result here is
    // a packet left out by DTX and not an error.
    for (int i = 0; i < 50; ++i) empty += codec.Encode(silence).empty() ? 1 : 0;
    // More than 30 of 50 leaves room for frames coded before DTX sets in and for occasional
    // refresh frames.
    EXPECT_GT(empty, 30);
}

TEST(SilkCodecTest, BadSettingsAndPayloadsGiveClearErrors) {
    const std::vector<int16_t> frame(320, 0);
    // Each setter spoils one field of an otherwise valid setup for 16000 Hz, so the result names
    // that field alone. A packet of 480 samples fails because it is one and a half frames of 320,
    // and 320 * 6 because it holds too many frames.
    const struct {
        void (*set)(ZOFT_SKP_SILK_SDK_EncControlStruct&);
        int32_t expected;
    } cases[] = {
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.API_sampleRate = 44100; },
         ZOFT_SKP_SILK_ENC_FS_NOT_SUPPORTED},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.maxInternalSampleRate = 32000; },
         ZOFT_SKP_SILK_ENC_FS_NOT_SUPPORTED},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.packetSize = 320 * 6; },
         ZOFT_SKP_SILK_ENC_PACKET_SIZE_NOT_SUPPORTED},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.packetSize = 480; },
         ZOFT_SKP_SILK_ENC_PACKET_SIZE_NOT_SUPPORTED},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.packetLossPercentage = 101; },
         ZOFT_SKP_SILK_ENC_INVALID_LOSS_RATE},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.complexity = 3; },
         ZOFT_SKP_SILK_ENC_INVALID_COMPLEXITY_SETTING},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.useInBandFEC = 2; },
         ZOFT_SKP_SILK_ENC_INVALID_INBAND_FEC_SETTING},
        {[](ZOFT_SKP_SILK_SDK_EncControlStruct& c) { c.useDTX = -1; }, ZOFT_SKP_SILK_ENC_INVALID_DTX_SETTING},
    };
    for (const auto& c : cases) {
        // A fresh codec for each case keeps a spoiled setting from reaching the next one.
        Codec codec(16000);
        c.set(codec.ctl);
        int32_t result = 0;
        EXPECT_TRUE(codec.Encode(frame, &result).empty());
        EXPECT_EQ(result, c.expected);
    }
    Codec codec(16000);
    int32_t result = 0;
    // 100 samples are not a multiple of 10 ms, which is 160 samples at this rate.
    codec.Encode(std::span(frame).first(100), &result);
    EXPECT_EQ(result, ZOFT_SKP_SILK_ENC_INPUT_INVALID_NO_OF_SAMPLES);
    // A payload that does not fit the caller's capacity is refused, not cut; a null state is refused.
    const std::vector<int16_t> speech = SpeechLike(16000, 320);
    std::vector<uint8_t> out(4);
    int16_t bytes = 4;
    EXPECT_EQ(ZOFT_SKP_Silk_SDK_Encode(nullptr, &codec.ctl, speech.data(), 320, out.data(), &bytes),
              ZOFT_SKP_SILK_INVALID_STATE);
    // The frame is coded first and found to be larger than four bytes when the packet is finished;
    // the packet is then dropped.
    EXPECT_EQ(codec.Encode(speech, &result, 4).size(), 0u);
    EXPECT_EQ(result, ZOFT_SKP_SILK_ENC_PAYLOAD_BUF_TOO_SHORT);

    // Malformed payloads decode as concealment with an error; the TOC calls them corrupt.
    const std::vector<std::vector<uint8_t>> bad = {
        {0x00}, {0x22, 0x05, 1, 2}, {0x12, 0x01, 0xfc}, {0x22, 0x81}};
    // One decoder takes all of them in turn: concealment leaves no held payload behind, so the
    // next one is parsed from its start.
    for (const auto& payload : bad) {
        std::vector<int16_t> pcm;
        EXPECT_EQ(codec.Decode(&payload, pcm), ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR);
        // The caller still gets a full 20 ms frame to play along with the error.
        EXPECT_EQ(pcm.size(), 320u);
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_Decode_GetError(nullptr), ZOFT_SKP_SILK_INVALID_STATE);
        ZOFT_SKP_Silk_TOC_struct toc;
        ZOFT_SKP_Silk_SDK_get_TOC(payload.data(), static_cast<int32_t>(payload.size()), &toc);
        EXPECT_EQ(toc.corrupt, 1);
        EXPECT_TRUE(SearchRedundancy(payload).empty());
    }
    std::vector<int16_t> pcm;
    codec.dctl.API_sampleRate = 44100;
    // The rate is checked before the lost flag, so even concealment is refused at an unsupported
    // rate.
    EXPECT_EQ(codec.Decode(nullptr, pcm), ZOFT_SKP_SILK_DEC_INVALID_SAMPLING_FREQUENCY);
    ZOFT_SKP_Silk_decoder_state walk{};
    // A null buffer is an error whatever length is given with it.
    ZOFT_SKP_Silk_range_dec_init(&walk.sRC, nullptr, 10);
    EXPECT_NE(walk.sRC.error, 0);
}

}  // namespace
