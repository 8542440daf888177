/*
 * Runs synthetic PCM through the AAC encoder and decoder and checks frame counts, stream
 * descriptions, delay, signal quality and refusals. EncodeAll turns PCM into raw access units plus
 * the encoder's info; OpenDecoder takes a configuration, usually the one in that info, and
 * DecodeUnit feeds one unit at a time and appends the PCM. The units carry no headers, so the
 * configuration has to reach the decoder before the first of them. The expected numbers depend on
 * one rule: the first encoded frame gives no unit, so n whole frames yield n - 1 units.
 */
#include "platform/aac/aac_codec.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/aac/audio_specific_config.h"
#include "testing/signals.h"

namespace {

using vyx::testing::FindDelay;
using vyx::testing::SnrDb;
using vyx::testing::SpeechLike;

// What one encoder run leaves behind: the access units in stream order and the info read after
// initialisation, before any audio went in.
struct Encoded {
    std::vector<std::vector<uint8_t>> units;
    AACENC_InfoStruct info{};
};

// Encodes interleaved PCM frame by frame as the encoder wrapper does.
Encoded EncodeAll(const std::vector<int16_t>& pcm, int32_t rate, int32_t channels, int32_t bitRate,
                  uint32_t aot = 2, uint32_t granule = 1024) {
    // The checks in this helper are EXPECT and not ASSERT, because ASSERT needs a function
    // returning void; a failed setting is reported but the run goes on.
    Encoded result;
    HANDLE_AACENCODER enc = nullptr;
    EXPECT_EQ(aacEncOpen(&enc, static_cast<uint32_t>(channels)), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_AOT, aot), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_SAMPLERATE, static_cast<uint32_t>(rate)), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_GRANULE_LENGTH, granule), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_CHANNELMODE, static_cast<uint32_t>(channels)), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_CHANNELORDER, 1), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_BITRATE, static_cast<uint32_t>(bitRate)), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_TRANSMUX, 0), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_AFTERBURNER, 1), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(enc, AACENC_HEADER_PERIOD, 1), AACENC_OK);
    // The call with four null pointers applies the parameters set above. It has to come before
    // aacEncInfo, which has nothing to describe until the encoder is initialised.
    EXPECT_EQ(aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr), AACENC_OK);
    EXPECT_EQ(aacEncInfo(enc, &result.info), AACENC_OK);
    // Samples over all channels, 2048 for stereo. The length comes from the info and not from
    // granule, since a request for 960 runs as 1024.
    const int32_t frame = static_cast<int32_t>(result.info.frameLength) * channels;
    std::vector<uint8_t> out(20480);
    // Only whole frames are fed and a shorter tail is dropped: 96000 interleaved stereo samples
    // make 46 frames of 2048, and the last 1792 samples are left out.
    for (size_t pos = 0; pos + static_cast<size_t>(frame) <= pcm.size(); pos += static_cast<size_t>(frame)) {
        // The buffer description holds plain void pointers, so the const of the input must be cast
        // away.
        void* inPtr = const_cast<int16_t*>(&pcm[pos]);
        void* outPtr = out.data();
        int32_t inId = IN_AUDIO_DATA, outId = OUT_BITSTREAM_DATA;
        // Buffer sizes are in bytes while numInSamples counts samples: a stereo frame is 2048
        // samples and 4096 bytes.
        int32_t inSize = frame * 2, outSize = static_cast<int32_t>(out.size()), elSize = 2, outElSize = 1;
        const AACENC_BufDesc inDesc{1, &inPtr, &inId, &inSize, &elSize};
        const AACENC_BufDesc outDesc{1, &outPtr, &outId, &outSize, &outElSize};
        const AACENC_InArgs inArgs{frame, 0};
        AACENC_OutArgs outArgs{};
        EXPECT_EQ(aacEncEncode(enc, &inDesc, &outDesc, &inArgs, &outArgs), AACENC_OK);
        EXPECT_EQ(outArgs.numInSamples, frame);
        // The priming call succeeds with 0 bytes; storing it would put an empty unit at the head
        // of the stream.
        if (outArgs.numOutBytes > 0)
            result.units.emplace_back(out.begin(), out.begin() + outArgs.numOutBytes);
    }
    EXPECT_EQ(aacEncClose(&enc), AACENC_OK);
    EXPECT_EQ(enc, nullptr);
    return result;
}

// Returns a configured decoder that the caller must close. The configuration is taken by value
// because the call wants a non-const pointer; the decoder copies the bytes, so the vector may end
// with this function.
HANDLE_AACDECODER OpenDecoder(std::vector<uint8_t> asc) {
    HANDLE_AACDECODER dec = aacDecoder_Open(TT_MP4_RAW, 1);
    EXPECT_NE(dec, nullptr);
    uint8_t* conf[] = {asc.data()};
    const uint32_t len[] = {static_cast<uint32_t>(asc.size())};
    EXPECT_EQ(aacDecoder_ConfigRaw(dec, conf, len), AAC_DEC_OK);
    return dec;
}

// Fills and decodes one unit and appends its PCM only on success. The decode error is returned
// rather than checked, so that a test can also pass a broken unit.
AAC_DECODER_ERROR DecodeUnit(HANDLE_AACDECODER dec, std::vector<uint8_t> unit, std::vector<int16_t>& pcm) {
    uint8_t* buf[] = {unit.data()};
    const uint32_t size[] = {static_cast<uint32_t>(unit.size())};
    uint32_t valid = size[0];
    EXPECT_EQ(aacDecoder_Fill(dec, buf, size, &valid), AAC_DEC_OK);
    EXPECT_EQ(valid, 0u);
    // Room for the largest frame the decoder gives out, 2048 samples in each of 2 channels.
    std::vector<int16_t> frame(4096);
    const AAC_DECODER_ERROR err =
        aacDecoder_DecodeFrame(dec, frame.data(), static_cast<int32_t>(frame.size()), 0);
    if (err == AAC_DEC_OK) {
        // The info is read after decoding, because a decoded frame updates its size and channel
        // count.
        const CStreamInfo* info = aacDecoder_GetStreamInfo(dec);
        pcm.insert(pcm.end(), frame.begin(), frame.begin() + info->frameSize * info->numChannels);
    }
    return err;
}

// Picks one channel out of interleaved samples: from l0 r0 l1 r1, c = 1 gives r0 r1.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int32_t channels, int32_t c) {
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(c); i < interleaved.size(); i += static_cast<size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

TEST(AacCodecTest, LcStereoAt48kRoundTripsThroughRawUnitsAndTheEncodersConfig) {
    const size_t samples = 48000;
    const std::vector<int16_t> left = SpeechLike(48000, samples, 1), right = SpeechLike(48000, samples, 7);
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < samples; ++i) {
        pcm.push_back(left[i]);
        pcm.push_back(right[i]);
    }
    const Encoded enc = EncodeAll(pcm, 48000, 2, 128000);
    EXPECT_EQ(enc.info.frameLength, 1024u);
    EXPECT_EQ(enc.info.inputChannels, 2u);
    EXPECT_EQ(enc.info.encoderDelay, 1024u);
    ASSERT_GE(enc.info.confSize, 2u);
    ASSERT_LT(enc.info.confSize, 16u);
    const auto asc = vyx::platform::aac::ParseAudioSpecificConfig({enc.info.confBuf, enc.info.confSize});
    ASSERT_TRUE(asc.has_value());
    EXPECT_EQ(asc->aot, 2);
    EXPECT_EQ(asc->sampleRate, 48000);
    EXPECT_EQ(asc->channels, 2);
    // The first frame only primes the encoder.
    EXPECT_EQ(enc.units.size(), samples / 1024 - 1);

    HANDLE_AACDECODER dec = OpenDecoder({enc.info.confBuf, enc.info.confBuf + enc.info.confSize});
    const CStreamInfo* info = aacDecoder_GetStreamInfo(dec);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->frameSize, 1024);
    EXPECT_EQ(info->numChannels, 2);
    std::vector<int16_t> decoded;
    // 46 whole frames less the priming one make 45 units, so 92160 samples come out, 46080 for
    // each channel.
    for (const auto& unit : enc.units) ASSERT_EQ(DecodeUnit(dec, unit, decoded), AAC_DEC_OK);
    ASSERT_EQ(decoded.size(), enc.units.size() * 2048);
    // Each channel is measured against its own input, so mixed-up interleaving on either side
    // would cost signal quality.
    for (int32_t c = 0; c < 2; ++c) {
        const std::vector<int16_t> ref = c == 0 ? left : right;
        const std::vector<int16_t> out = Channel(decoded, 2, c);
        // The encoder's priming delay comes out ahead of the signal, and nothing else.
        const size_t delay = FindDelay(std::span(ref).first(ref.size() / 2), out, 2048);
        EXPECT_EQ(delay, enc.info.encoderDelay) << c;
        // The reference is cut to the decoded length, 46080 of 48000 samples, since the undecoded
        // tail has no counterpart.
        const double snr = SnrDb(std::span(ref).first(out.size()), out, delay);
        std::printf("AAC-LC 48 kHz stereo 128 kbit/s channel %d: delay %zu, SNR %.1f dB\n", c, delay, snr);
        // The codec is lossy, so the test asks for a minimum ratio instead of equal samples.
        EXPECT_GT(snr, 12.0) << c;
    }
    aacDecoder_Close(dec);
}

TEST(AacCodecTest, LostFramesAreConcealedAndMisuseIsRefused) {
    const std::vector<int16_t> pcm = SpeechLike(48000, 1024 * 6);
    const Encoded enc = EncodeAll(pcm, 48000, 1, 64000);
    ASSERT_EQ(enc.units.size(), 5u);
    HANDLE_AACDECODER dec = OpenDecoder({enc.info.confBuf, enc.info.confBuf + enc.info.confSize});
    std::vector<int16_t> decoded, frame(1024);
    // Nothing filled: not enough bits.
    EXPECT_EQ(aacDecoder_DecodeFrame(dec, frame.data(), 1024, 0), AAC_DEC_NOT_ENOUGH_BITS);
    // The fifth unit is held back for the buffer size check further down.
    for (size_t i = 0; i < 4; ++i) ASSERT_EQ(DecodeUnit(dec, enc.units[i], decoded), AAC_DEC_OK);
    // A concealed frame continues the last one at a lower level; then it fades out.
    std::vector<int16_t> concealed(1024);
    ASSERT_EQ(aacDecoder_DecodeFrame(dec, concealed.data(), 1024, AACDEC_CONCEAL), AAC_DEC_OK);
    // The first concealed frame falls from full gain to 0.75, so a floor of 0.2 leaves ample
    // margin for a signal whose level varies.
    EXPECT_GT(vyx::testing::Rms(concealed), 0.2 * vyx::testing::Rms(std::span(decoded).last(1024)));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(aacDecoder_DecodeFrame(dec, concealed.data(), 1024, AACDEC_CONCEAL), AAC_DEC_OK);
    // The gain reaches zero at the end of the fourth lost frame. The loop ends with the fifth,
    // which is silent throughout, so exact equality holds.
    EXPECT_EQ(vyx::testing::Rms(concealed), 0.0);
    // Too little room is refused rather than overrun; a broken unit is an error.
    std::vector<uint8_t> unit = enc.units[4];
    uint8_t* buf[] = {unit.data()};
    const uint32_t size[] = {static_cast<uint32_t>(unit.size())};
    uint32_t valid = size[0];
    ASSERT_EQ(aacDecoder_Fill(dec, buf, size, &valid), AAC_DEC_OK);
    // The mono frame has 1024 samples and only 512 are offered.
    EXPECT_EQ(aacDecoder_DecodeFrame(dec, frame.data(), 512, 0), AAC_DEC_OUTPUT_BUFFER_TOO_SMALL);
    std::vector<int16_t> sink;
    // Filling only copies bytes and succeeds even for this unit; the error comes from the decoding
    // step.
    EXPECT_NE(DecodeUnit(dec, std::vector<uint8_t>(40, 0xff), sink), AAC_DEC_OK);
    // A configuration that is not AAC is refused.
    uint8_t bad[] = {0xf8, 0x00};
    uint8_t* conf[] = {bad};
    const uint32_t len[] = {2};
    EXPECT_EQ(aacDecoder_ConfigRaw(dec, conf, len), AAC_DEC_UNSUPPORTED_FORMAT);
    // A refused configuration also drops the earlier one, so the decoder that worked until now has
    // no description.
    EXPECT_EQ(aacDecoder_GetStreamInfo(dec), nullptr);
    aacDecoder_Close(dec);
    EXPECT_EQ(aacDecoder_Open(static_cast<TRANSPORT_TYPE>(2), 1), nullptr);

    HANDLE_AACENCODER e = nullptr;
    EXPECT_EQ(aacEncOpen(&e, 3), AACENC_INVALID_CONFIG);
    ASSERT_EQ(aacEncOpen(&e, 2), AACENC_OK);
    EXPECT_EQ(aacEncoder_SetParam(e, AACENC_TRANSMUX, 2), AACENC_UNSUPPORTED_PARAMETER);
    EXPECT_EQ(aacEncoder_SetParam(e, AACENC_CHANNELMODE, 3), AACENC_UNSUPPORTED_PARAMETER);
    // Both settings above were refused and no sample rate or bit rate was given, so initialising
    // must fail, and the info call after it finds no encoder.
    EXPECT_EQ(aacEncEncode(e, nullptr, nullptr, nullptr, nullptr), AACENC_INVALID_CONFIG);
    AACENC_InfoStruct info;
    EXPECT_EQ(aacEncInfo(e, &info), AACENC_INIT_ERROR);
    aacEncClose(&e);
}

TEST(AacCodecTest, HeAacV2And960AreEncodedInTheClosestWorkingForm) {
    const std::vector<int16_t> pcm = SpeechLike(48000, 1024 * 4 * 2);
    const Encoded enc = EncodeAll(pcm, 48000, 2, 24000, 29, 960);
    EXPECT_EQ(enc.info.frameLength, 1024u);
    const auto asc = vyx::platform::aac::ParseAudioSpecificConfig({enc.info.confBuf, enc.info.confSize});
    ASSERT_TRUE(asc.has_value());
    EXPECT_EQ(asc->aot, 2);
    EXPECT_EQ(asc->frameLength, 1024);
    // Four whole frames less the priming one. Frames of 960 would also give 3 units here, so it is
    // the frame length checks above that show 1024 was used.
    EXPECT_EQ(enc.units.size(), 3u);
}

TEST(AacCodecTest, ExplicitSbrSignallingDecodesAtTwiceTheCoreRate) {
    // AAC-LC at 24 kHz stereo, announced as HE-AAC with a 48 kHz output: the decoder runs the
    // SBR path (with no SBR data it upsamples) and reports 2048 samples at 48 kHz.
    const std::vector<int16_t> pcm = SpeechLike(24000, 1024 * 2 * 4);
    const Encoded enc = EncodeAll(pcm, 24000, 2, 64000);
    // AOT 5, rate index 6 (24000), 2 channels, extension rate index 3 (48000), core AOT 2, GA config 0.
    HANDLE_AACDECODER dec = OpenDecoder({0x2b, 0x11, 0x88, 0x00});
    // The pointer leads into the decoder itself. It is checked here with values derived from the
    // configuration, and again after decoding with values taken from real frames.
    const CStreamInfo* info = aacDecoder_GetStreamInfo(dec);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->aot, 5);
    EXPECT_EQ(info->aacSampleRate, 24000);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->frameSize, 2048);
    std::vector<int16_t> decoded;
    for (const auto& unit : enc.units) ASSERT_EQ(DecodeUnit(dec, unit, decoded), AAC_DEC_OK);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->frameSize, 2048);
    // Each unit gives 2048 samples in 2 channels, twice the 1024 per channel that were encoded.
    EXPECT_EQ(decoded.size(), enc.units.size() * 4096);
    aacDecoder_Close(dec);
}

}  // namespace
