/*
 * Decodes files the tests make themselves: a 1 kHz tone is written as WAV, MP3, ADTS or M4A into a
 * scratch folder, decoded to 48000 Hz stereo and measured. The compressed writers start from
 * StereoTone, the two AAC ones by way of EncodeAac; DecodeAll and Channel turn the decoder's
 * output into single channels whose tone level can be checked. One test follows a single decoder
 * object through its life, the other sends compressed files through type detection and the
 * factory.
 */
#include "engine/file/ios_audio_file_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/audio_file_coder.h"
#include "engine/file/file_test_util.h"
#include "platform/aac/aac_codec.h"
#include "testing/signals.h"
#include "testing/tone_level.h"
#include "testing/wav_file.h"

namespace TE {
namespace {

constexpr int kToneHz = 1000;
constexpr double kToneLevel = 10000.0;

// Each mono sample goes in twice, so the result holds 2 * frames values.
std::vector<int16_t> StereoTone(int rate, size_t frames) {
    std::vector<int16_t> out;
    for (int16_t s : vyx::testing::Tone(rate, kToneHz, frames, kToneLevel)) out.insert(out.end(), {s, s});
    return out;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& stereo, int ch) {
    std::vector<int16_t> out;
    for (size_t i = ch; i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

// 1 s of the tone at 44100 Hz stereo through the MP3 encoder the factory makes.
void WriteMp3(const std::string& path) {
    AudioCoder::CAudioEncoder* e = nullptr;
    ASSERT_EQ(CreateEncoder(1, &e), 0);
    ASSERT_EQ(e->OpenFile(path.c_str()), 0);
    ASSERT_EQ(e->SetAudioFormat({44100, 2, 16}), 0);
    const auto pcm = StereoTone(44100, 44100);
    // Blocks of 882 frames are 20 ms at 44100 Hz, which gives 50 calls. Indices count samples of
    // both channels, so a block is 1764 values, and Encode gets twice that number as bytes.
    for (size_t i = 0; i < pcm.size(); i += 2 * 882) {
        const size_t n = std::min<size_t>(2 * 882, pcm.size() - i);
        ASSERT_EQ(e->Encode(reinterpret_cast<const char*>(pcm.data() + i), static_cast<int>(2 * n)), 0);
    }
    EXPECT_EQ(e->CloseFile(), 0);
    DestroyEncoder(e);
}

// 1 s of the tone at 48000 Hz stereo as AAC-LC access units, with the stream's configuration.
struct AacStream {
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> config;
};
AacStream EncodeAac() {
    AacStream s;
    HANDLE_AACENCODER enc = nullptr;
    EXPECT_EQ(aacEncOpen(&enc, 2), AACENC_OK);
    aacEncoder_SetParam(enc, AACENC_AOT, 2);
    aacEncoder_SetParam(enc, AACENC_SAMPLERATE, 48000);
    aacEncoder_SetParam(enc, AACENC_CHANNELMODE, 2);
    aacEncoder_SetParam(enc, AACENC_BITRATE, 128000);
    // A call without buffers makes the encoder take over the parameters set above. It has to come
    // before aacEncInfo, which reports the configuration and frame length that result from them.
    EXPECT_EQ(aacEncEncode(enc, nullptr, nullptr, nullptr, nullptr), AACENC_OK);
    AACENC_InfoStruct info{};
    EXPECT_EQ(aacEncInfo(enc, &info), AACENC_OK);
    s.config.assign(info.confBuf, info.confBuf + info.confSize);
    auto pcm = StereoTone(48000, 48000);
    // Counted in samples of both channels, as are numInSamples and the positions in pcm.
    const size_t frame = 2 * info.frameLength;
    // With a frameLength of 1024, 96000 values are 46 whole frames of 2048 and a remainder; 46 + 2
    // gives 48 frames, or 98304 values. Every pass of the loop therefore finds a full frame, and
    // the extra silence pushes the delayed end of the tone out of the encoder.
    pcm.resize((pcm.size() / frame + 2) * frame);  // silence to the end of the last frames
    std::vector<uint8_t> out(8192);
    for (size_t pos = 0; pos < pcm.size(); pos += frame) {
        void* inPtr = &pcm[pos];
        void* outPtr = out.data();
        int32_t inId = IN_AUDIO_DATA, outId = OUT_BITSTREAM_DATA;
        int32_t inSize = static_cast<int32_t>(frame * 2), outSize = static_cast<int32_t>(out.size());
        int32_t elSize = 2, outElSize = 1;
        const AACENC_BufDesc inDesc{1, &inPtr, &inId, &inSize, &elSize};
        const AACENC_BufDesc outDesc{1, &outPtr, &outId, &outSize, &outElSize};
        const AACENC_InArgs inArgs{static_cast<int32_t>(frame), 0};
        AACENC_OutArgs outArgs{};
        EXPECT_EQ(aacEncEncode(enc, &inDesc, &outDesc, &inArgs, &outArgs), AACENC_OK);
        // The encoder may take a frame without giving a unit back, and an empty unit must not
        // reach the writers.
        if (outArgs.numOutBytes > 0) s.units.emplace_back(out.begin(), out.begin() + outArgs.numOutBytes);
    }
    aacEncClose(&enc);
    return s;
}

// The access units behind ADTS headers (MPEG-4, no CRC, 48000 Hz stereo AAC-LC).
void WriteAdts(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& unit : EncodeAac().units) {
        const size_t len = unit.size() + 7;
        // The third byte holds the object type less one, rate index 3 and the top bit of the
        // channel count: 0x40 | 0x0C | 0 = 0x4C. The length counts the header too and is spread
        // over 2, 8 and 3 bits: for 348 bytes these are 0, 43 and 4, so the sixth byte is 0x80 |
        // 0x1F = 0x9F.
        const uint8_t head[7] = {0xFF,
                                 0xF1,
                                 static_cast<uint8_t>(1 << 6 | 3 << 2 | 2 >> 2),
                                 static_cast<uint8_t>((2 & 3) << 6 | len >> 11),
                                 static_cast<uint8_t>(len >> 3),
                                 static_cast<uint8_t>((len & 7) << 5 | 0x1F),
                                 0xFC};
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        out.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
    }
}

// The access units in an M4A file, muxed by libavformat.
void WriteM4a(const std::string& path) {
    const AacStream s = EncodeAac();
    AVFormatContext* oc = nullptr;
    // "ipod" is libavformat's name for its M4A muxer.
    ASSERT_GE(avformat_alloc_output_context2(&oc, nullptr, "ipod", path.c_str()), 0);
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->time_base = {1, 48000};
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    st->codecpar->codec_id = AV_CODEC_ID_AAC;
    st->codecpar->sample_rate = 48000;
    st->codecpar->frame_size = 1024;
    av_channel_layout_default(&st->codecpar->ch_layout, 2);
    // The context frees extradata with its stream, so it has to come from the av_malloc family.
    // The zeroed padding is there for libavcodec parsers that read past the end.
    st->codecpar->extradata =
        static_cast<uint8_t*>(av_mallocz(s.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(st->codecpar->extradata, s.config.data(), s.config.size());
    st->codecpar->extradata_size = static_cast<int>(s.config.size());
    ASSERT_GE(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(oc, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    for (const auto& unit : s.units) {
        ASSERT_GE(av_new_packet(pkt, static_cast<int>(unit.size())), 0);
        std::memcpy(pkt->data, unit.data(), unit.size());
        pkt->pts = pkt->dts = pts;
        pkt->duration = 1024;
        pkt->stream_index = 0;
        // Writing the header may have replaced the stream's time base, so the times counted in
        // 1/48000 s are converted to whatever it is now.
        av_packet_rescale_ts(pkt, AVRational{1, 48000}, st->time_base);
        ASSERT_GE(av_interleaved_write_frame(oc, pkt), 0);
        // One unit stands for 1024 frames, so the third starts at 2048.
        pts += 1024;
    }
    av_packet_free(&pkt);
    ASSERT_GE(av_write_trailer(oc), 0);
    // Freeing the context doesn't close its output, so this comes first.
    avio_closep(&oc->pb);
    avformat_free_context(oc);
}

// Reads 20 ms blocks until Decode answers 0. Decode counts bytes, so n / 2 values of the block are
// new; the rest is left over from the read before.
std::vector<int16_t> DecodeAll(CiOSAudioFileDecoder& d) {
    std::vector<int16_t> all;
    std::vector<int16_t> block(1920);
    for (int n; (n = d.Decode(block.data(), 3840)) > 0;)
        all.insert(all.end(), block.begin(), block.begin() + n / 2);
    return all;
}

TEST(CiOSAudioFileDecoderTest, MonoWaveAt44100) {
    filetest::ScratchDir dir;
    ASSERT_TRUE(vyx::testing::WriteWav(dir / "m.wav", 44100, 1,
                                       vyx::testing::Tone(44100, kToneHz, 44100, kToneLevel)));
    CiOSAudioFileDecoder d;
    std::vector<int16_t> block(1920);
    // Before the first OpenFile both calls answer 0 instead of failing.
    EXPECT_EQ(d.Decode(block.data(), 3840), 0);
    EXPECT_EQ(d.SeekTo(100), 0);
    ASSERT_EQ(d.OpenFile((dir / "m.wav").c_str(), 0), 0);
    const auto f = d.GetCurrentAudioFormat();
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(d.GetTotalSamples(), 48000);

    // Whole 20 ms reads until the last partial one, then 0.
    std::vector<int> answers;
    for (int n; (n = d.Decode(block.data(), 3840)) > 0;) answers.push_back(n);
    ASSERT_FALSE(answers.empty());
    // Only the last read may be short; a gap in the middle would show here as a partial answer.
    for (size_t i = 0; i + 1 < answers.size(); ++i) ASSERT_EQ(answers[i], 3840) << i;
    EXPECT_LE(answers.back(), 3840);
    int bytes = 0;
    for (int n : answers) bytes += n;
    // One second at 44100 Hz has to become one second at 48000 Hz; the resampler may gain or lose
    // up to 50 frames.
    EXPECT_NEAR(bytes / 4, 48000, 50);
    EXPECT_EQ(d.Decode(block.data(), 3840), 0);

    // Positions in ms.
    ASSERT_EQ(d.SeekTo(0), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(d.Decode(block.data(), 3840), 3840);
    // A negative position moves nothing and reports the current one: ten reads of 20 ms make 200
    // ms.
    EXPECT_EQ(d.SeekTo(-5), 200);
    EXPECT_EQ(d.SeekTo(500), 500);
    EXPECT_EQ(d.SeekTo(-1), 500);
    ASSERT_EQ(d.Decode(block.data(), 3840), 3840);
    // Measures the right channel, which shows that the mono source reaches both sides.
    EXPECT_NEAR(vyx::testing::ToneAmplitude(Channel(block, 1), 48000, kToneHz), kToneLevel, 1500.0);
    // A position past the end is answered as asked, and the next read then finds no data.
    EXPECT_EQ(d.SeekTo(5000), 5000);
    EXPECT_EQ(d.Decode(block.data(), 3840), 0);

    EXPECT_EQ(d.CloseFile(), 0);
    // Closing takes the format back to zero although the decoder object stays.
    EXPECT_EQ(d.GetCurrentAudioFormat().sampleRate, 0);
    EXPECT_EQ(d.OpenFile(nullptr, 0), -1);
    EXPECT_EQ(d.OpenFile((dir / "missing.wav").c_str(), 0), -2);
    EXPECT_EQ(d.OpenFile((dir / "m.wav").c_str(), 0), 0);  // the same object opens again
}

// Each case writes its file, detects the type, decodes all of it and then seeks to the middle. The
// compressed formats add delay and padding, so lengths are checked to within 4800 frames, or 100
// ms.
TEST(CiOSAudioFileDecoderTest, CompressedFilesComeOutAt48000Stereo) {
    filetest::ScratchDir dir;
    const struct {
        const char* name;
        void (*write)(const std::string&);
        int type;
        bool exactLength;  // the container states the length
    } cases[] = {
        {"tone.mp3", &WriteMp3, 1, true},
        {"tone.aac", &WriteAdts, 3, false},
        {"tone.m4a", &WriteM4a, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        c.write(path);
        EXPECT_EQ(GetAudioFileType(path.c_str(), 1), c.type);
        AudioCoder::CAudioDecoder* d = nullptr;
        ASSERT_EQ(CreateDecoder(c.type, &d), 0);
        ASSERT_EQ(d->OpenFile(path.c_str(), 0), 0);
        const auto f = d->GetCurrentAudioFormat();
        EXPECT_EQ(f.sampleRate, 48000);
        EXPECT_EQ(f.channels, 2);
        if (c.exactLength) {
            EXPECT_NEAR(d->GetTotalSamples(), 48000, 4800);
        }
        // DecodeAll takes the concrete class, so the cast relies on the factory making a
        // CiOSAudioFileDecoder for types 1, 3 and 5.
        const auto all = DecodeAll(*static_cast<CiOSAudioFileDecoder*>(d));
        EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000.0, 4800.0);
        // More than 40000 frames must be there before the window below is cut: it ends at frame
        // 9600 + 28800 = 38400.
        ASSERT_GT(all.size(), 2u * 40000);
        for (int ch = 0; ch < 2; ++ch) {
            const auto side = Channel(all, ch);
            // Leaves out the first 200 ms and the end, where encoder delay and padding disturb the
            // level.
            const auto middle = std::span(side).subspan(9600, 28800);
            EXPECT_NEAR(vyx::testing::ToneAmplitude(middle, 48000, kToneHz), kToneLevel, 1000.0);
            // The source has nothing at 1300 Hz, so a level there would come from distortion or
            // noise.
            EXPECT_LT(vyx::testing::ToneAmplitude(middle, 48000, 1300.0), 500.0);
        }
        // Back to the middle: about half the frames follow, the tone goes on.
        EXPECT_EQ(d->SeekTo(500), 500);
        const auto rest = DecodeAll(*static_cast<CiOSAudioFileDecoder*>(d));
        // all.size() counts both channels, so a quarter of it is half the frames: 96000 values
        // give 24000.
        EXPECT_NEAR(static_cast<double>(rest.size() / 2), all.size() / 4.0, 2400.0);
        ASSERT_GT(rest.size(), 2u * 12000);
        const auto restLeft = Channel(rest, 0);
        EXPECT_NEAR(vyx::testing::ToneAmplitude(std::span(restLeft).first(9600), 48000, kToneHz), kToneLevel,
                    1000.0);
        DestroyDecoder(d);
    }
}

}  // namespace
}  // namespace TE
