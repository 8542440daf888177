/*
 * Checks the stream decoder against DecodeVoiceFile and against known sample counts. EncodedFrames
 * makes real SILK frames without the file header, so each test can put a right, wrong or missing
 * header before them. FrameStart finds frame borders, which lets the tests cut a stream at or just
 * past a frame.
 */
#include "server/voice_stream_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/speech_recognizer.h"
#include "testing/signals.h"

namespace vyx::server {
namespace {

constexpr int kFrames = 25;  // 20 ms each at 16 kHz

// kFrames SILK frames of speech-like audio, each as a 16-bit little-endian length and its payload.
std::string EncodedFrames() {
    int32_t size = 0;
    EXPECT_EQ(ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size), 0);
    std::vector<uint8_t> state(static_cast<size_t>(size));
    ZOFT_SKP_SILK_SDK_EncControlStruct control{};
    ZOFT_SKP_Silk_SDK_InitEncoder(state.data(), &control);
    control.API_sampleRate = 16000;
    control.maxInternalSampleRate = 16000;
    control.packetSize = 320;
    control.bitRate = 15000;
    control.complexity = 2;
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(16000, 320 * kFrames, 3);
    std::string frames;
    for (int i = 0; i < kFrames; ++i) {
        uint8_t payload[1024];
        // Goes in as the room in payload and comes back as the number of bytes written, so it is
        // set anew for each frame.
        int16_t produced = sizeof(payload);
        EXPECT_EQ(ZOFT_SKP_Silk_SDK_Encode(state.data(), &control, speech.data() + 320 * i, 320, payload,
                                           &produced),
                  0);
        EXPECT_GT(produced, 0);
        // Low byte first, the order in which Append reads the length.
        frames.push_back(static_cast<char>(produced & 0xFF));
        frames.push_back(static_cast<char>(produced >> 8));
        frames.append(reinterpret_cast<const char*>(payload), static_cast<size_t>(produced));
    }
    return frames;
}

std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The byte offset of frame index in frames.
size_t FrameStart(const std::string& frames, int index) {
    // Frames differ in size, so the offset is found by walking the length fields: a frame of 40
    // bytes moves at by 42.
    size_t at = 0;
    for (int i = 0; i < index; ++i)
        at += 2 + (static_cast<uint8_t>(frames[at]) | (static_cast<uint8_t>(frames[at + 1]) << 8));
    return at;
}

TEST(VoiceStreamDecoderTest, AnyCutOfTheStreamDecodesAsTheWholeFile) {
    const std::string file = "#!SILK_V3" + EncodedFrames();
    const std::basic_string<int16_t> whole = DecodeVoiceFile(Bytes(file));
    // 25 frames of 320 samples make 8000; this also keeps the comparison below from passing on two
    // empty results.
    ASSERT_EQ(whole.size(), size_t{320} * kFrames);
    // Pieces of 1 byte split the header and each length field; the last size gives the whole file
    // in a single call.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{100}, file.size()}) {
        VoiceStreamDecoder decoder;
        for (size_t at = 0; at < file.size(); at += piece)
            decoder.Append(Bytes(std::string_view(file).substr(at, piece)));
        EXPECT_EQ(decoder.Samples(), whole) << "pieces of " << piece << " bytes";
    }
}

TEST(VoiceStreamDecoderTest, RestartGoesOnAsANewFileWithoutItsHeader) {
    const std::string frames = EncodedFrames();
    const size_t half = FrameStart(frames, kFrames / 2);
    VoiceStreamDecoder decoder;
    // The first half, then half a frame that the restart drops.
    decoder.Append(Bytes("#!SILK_V3" + frames.substr(0, half + 3)));
    // kFrames / 2 is 12, so 3840 samples. The 3 extra bytes are the next frame's length and one
    // payload byte, which yield nothing yet.
    EXPECT_EQ(decoder.Samples().size(), size_t{320} * (kFrames / 2));
    decoder.Restart();
    EXPECT_TRUE(decoder.Samples().empty());
    decoder.Append(Bytes(std::string_view(frames).substr(half)));
    // The expected samples come from a file that starts at the same frame, so state left over from
    // the first half would show up as a difference.
    EXPECT_EQ(decoder.Samples(), DecodeVoiceFile(Bytes("#!SILK_V3" + frames.substr(half))));
}

TEST(VoiceStreamDecoderTest, AWrongHeaderOrAnEmptyFrameEndsTheStreamUntilRestart) {
    const std::string frames = EncodedFrames();
    const size_t one = FrameStart(frames, 1);
    struct Case {
        const char* name;
        std::string stream;
        size_t samples;
    };
    // In the cut-short case the frames appended next fill the missing header bytes with wrong
    // ones, so that stream ends too. In the third case only the frame before the zero length
    // counts, hence 320.
    const Case cases[] = {
        {"wrong header", "#!SILK_V2" + frames, 0},
        {"header cut short", "#!SILK", 0},
        {"empty frame after the first", "#!SILK_V3" + frames.substr(0, one) + std::string(2, '\0') + frames,
         320},
    };
    for (const Case& c : cases) {
        VoiceStreamDecoder decoder;
        decoder.Append(Bytes(c.stream));
        // Good frames after the end must add no samples.
        decoder.Append(Bytes(frames));
        EXPECT_EQ(decoder.Samples().size(), c.samples) << c.name;
        EXPECT_EQ(DecodeVoiceFile(Bytes(c.stream)).size(), c.samples) << c.name;
        decoder.Restart();
        // No header here: after Restart the decoder expects a frame at once.
        decoder.Append(Bytes(frames.substr(0, one)));
        EXPECT_EQ(decoder.Samples().size(), size_t{320}) << c.name;
    }
}

}  // namespace
}  // namespace vyx::server
