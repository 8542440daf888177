/*
 * These tests run the voice codec from set-up through encoding to decoding, without a file in
 * between. Raw PCM goes in as bytes, the encoder hands each finished packet to a callback, and a
 * separate decoder object turns packets back into samples. Each test sets the recording values
 * before setEncodeParam or setDecodeParam. The speech test judges levels rather than exact
 * samples, and the last test builds its packet with the SDK directly.
 */
#include "ptt/jx_silk_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "testing/signals.h"
#include "testing/spoken_text.h"

namespace vyx::ptt {
namespace {

// An encoder with the recording settings: 16000 Hz, 15000 bit/s, 320 samples of 20 ms.
void SetRecording(JXSilkCodec& codec) {
    codec.silkSampleRate = 16000;
    codec.silkBitRate = 15000;
    codec.silkSamplesPerFrame = 320;
    codec.silkDurationPreFrame = 20;
}

// The span points into pcm and copies nothing, so the vector must outlive it. Each sample gives
// two bytes in the machine's own byte order.
std::span<const uint8_t> AsBytes(const std::vector<int16_t>& pcm) {
    return {reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size() * 2};
}

TEST(JXSilkCodecTest, EncoderSetUpFillsTheControlRecord) {
    JXSilkCodec codec;
    EXPECT_EQ(codec.silkSampleRate, 8000u);
    EXPECT_EQ(codec.silkSamplesPerFrame, 160u);
    EXPECT_TRUE(codec.encodeEnableNsx);
    SetRecording(codec);
    ASSERT_TRUE(codec.setEncodeParam());
    const ZOFT_SKP_SILK_SDK_EncControlStruct* control = codec.encoderControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->API_sampleRate, 16000);
    // This limit stays at 24000 although the recording rate is 16000; only the API rate follows
    // silkSampleRate.
    EXPECT_EQ(control->maxInternalSampleRate, 24000);
    EXPECT_EQ(control->packetSize, 320);
    EXPECT_EQ(control->bitRate, 15000);
    EXPECT_EQ(control->complexity, 2);
    EXPECT_EQ(control->useInBandFEC, 0);
    EXPECT_EQ(control->useDTX, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(codec.description().rfind("PTT_silk, ", 0), 0u);
    codec.cleanEncode();
    EXPECT_EQ(codec.encoderControl(), nullptr);
    EXPECT_EQ(codec.encode(AsBytes(std::vector<int16_t>(320)), 320, nullptr), 0)
        << "no encoder after cleaning";
}

TEST(JXSilkCodecTest, FramesAreCollectedAcrossCalls) {
    JXSilkCodec codec;
    SetRecording(codec);
    ASSERT_TRUE(codec.setEncodeParam());
    const std::vector<int16_t> pcm = vyx::testing::SpeechLike(16000, 1280);
    std::vector<std::pair<int64_t, int>> calls;
    auto record = [&](std::span<const uint8_t> payload, int64_t frameCount, int callCount) {
        EXPECT_GT(payload.size(), 0u);
        EXPECT_LE(payload.size(), 640u);
        calls.emplace_back(frameCount, callCount);
    };
    // One byte is less than a sample. It is not kept for later either: the next call would
    // otherwise leave a different remainder than 40.
    EXPECT_EQ(codec.encode(AsBytes(pcm).first(1), 0, record), 0) << "under 2 bytes";
    // 2000 bytes are 1000 samples: three frames of 320 and 40 samples left waiting.
    EXPECT_EQ(codec.encode(AsBytes(pcm).first(2000), 0, record), 3);
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int>>{{1, 1}, {2, 2}, {3, 3}}));
    EXPECT_EQ(codec.frameBufferedSamples(), 40);
    calls.clear();
    // These 280 samples join the 40 waiting ones to fill exactly one frame. The first number runs
    // on to 4 across calls, while the second starts again at 1 in each call.
    EXPECT_EQ(codec.encode(AsBytes(pcm).subspan(2000, 560), 0, record), 1);
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int>>{{4, 1}}));
    EXPECT_EQ(codec.frameBufferedSamples(), 0);
    ASSERT_TRUE(codec.setEncodeParam()) << "a new set-up starts over";
    EXPECT_EQ(codec.frameCount(), 0);
}

TEST(JXSilkCodecTest, DecoderRefusesWhatItCannotDecode) {
    JXSilkCodec codec;
    SetRecording(codec);
    const uint8_t payload[] = {1, 2, 3};
    EXPECT_FALSE(codec.decode(payload, false)) << "not set up";
    ASSERT_TRUE(codec.setDecodeParam());
    EXPECT_FALSE(codec.setDecodeParam()) << "only once";
    EXPECT_FALSE(codec.decode({}, false));
    EXPECT_FALSE(codec.decode(payload, true)) << "lost packets give no concealment";
}

TEST(JXSilkCodecTest, SpokenTextKeepsItsEnergyFrameByFrame) {
    const std::vector<int16_t> speech =
        vyx::testing::SpokenText("The quick brown fox jumps over the lazy dog.", "en", 16000);
    ASSERT_GT(speech.size(), 16000u);
    JXSilkCodec encoder;
    SetRecording(encoder);
    ASSERT_TRUE(encoder.setEncodeParam());
    JXSilkCodec decoder;
    SetRecording(decoder);
    ASSERT_TRUE(decoder.setDecodeParam());
    std::vector<int16_t> decoded;
    // Decoding inside the callback uses each payload while it is valid and keeps the packets in
    // order, which the decoder's running state needs. A failed ASSERT here leaves only the lambda,
    // so the size check after the call is what ends the test when packets are missing.
    encoder.encode(AsBytes(speech), 0, [&](std::span<const uint8_t> payload, int64_t, int) {
        const std::optional<std::vector<int16_t>> pcm = decoder.decode(payload, false);
        ASSERT_TRUE(pcm);
        EXPECT_EQ(pcm->size(), 320u);
        decoded.insert(decoded.end(), pcm->begin(), pcm->end());
    });
    // Integer division drops the last partial frame, which stays in the encoder's buffer.
    ASSERT_EQ(decoded.size(), speech.size() / 320 * 320);
    const size_t delay = vyx::testing::FindDelay(speech, decoded, 960);
    // Frame by frame, where the speaker is loud enough to matter, the level stays close: no frame is
    // lost or blown up, and most are within 3 dB (suppression may dip a speech onset).
    std::vector<double> changes;
    // The bound keeps the delayed window inside decoded. As decoded is no longer than speech, the
    // input window fits too.
    for (size_t at = 0; at + delay + 320 <= decoded.size(); at += 320) {
        const double in = vyx::testing::Rms(std::span(speech).subspan(at, 320));
        // Skipping quiet frames also keeps the division below away from a level near 0.
        if (in < 1000) continue;
        const double out = vyx::testing::Rms(std::span(decoded).subspan(at + delay, 320));
        // Doubling the level gives about 6 dB, and the 10 dB limit is a factor of about 3.2 either
        // way. A silent output frame gives minus infinity and fails.
        changes.push_back(20 * std::log10(out / in));
        EXPECT_NEAR(changes.back(), 0.0, 10.0) << "frame at sample " << at;
    }
    // Without enough loud frames the share tested below would say little.
    ASSERT_GT(changes.size(), 20u);
    const auto close =
        std::count_if(changes.begin(), changes.end(), [](double db) { return std::abs(db) <= 3.0; });
    // The share of 80 percent is tested in whole numbers: of 25 frames, at least 20 must be close.
    EXPECT_GE(close * 10, static_cast<long>(changes.size()) * 8) << close << " of " << changes.size();
}

TEST(JXSilkCodecTest, MultiFramePacketDecodesWhole) {
    // A 40 ms packet holds two frames: both come out, with no overrun of a one-frame buffer.
    int32_t size = 0;
    ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size);
    std::vector<uint8_t> state(static_cast<size_t>(size));
    ZOFT_SKP_SILK_SDK_EncControlStruct control{};
    ZOFT_SKP_Silk_SDK_InitEncoder(state.data(), &control);
    // The settings are assigned after InitEncoder because that call fills the same record. A
    // packet size of 640 samples makes the encoder gather two 320-sample inputs into one packet.
    control = {16000, 24000, 640, 20000, 0, 2, 0, 0};
    const std::vector<int16_t> pcm = vyx::testing::Tone(16000, 440, 640);
    uint8_t payload[1280];
    int16_t bytes = sizeof payload;
    ASSERT_EQ(ZOFT_SKP_Silk_SDK_Encode(state.data(), &control, pcm.data(), 320, payload, &bytes), 0);
    // The SDK reads bytes as the room in payload and overwrites it with the size produced, so it
    // must be set again before the second call.
    bytes = sizeof payload;
    ASSERT_EQ(ZOFT_SKP_Silk_SDK_Encode(state.data(), &control, pcm.data() + 320, 320, payload, &bytes), 0);
    ASSERT_GT(bytes, 0);
    JXSilkCodec decoder;
    SetRecording(decoder);
    ASSERT_TRUE(decoder.setDecodeParam());
    const std::optional<std::vector<int16_t>> out =
        decoder.decode({payload, static_cast<size_t>(bytes)}, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 640u);
}

}  // namespace
}  // namespace vyx::ptt
