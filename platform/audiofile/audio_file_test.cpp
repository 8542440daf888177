/*
 * Checks AudioFile end to end on WAVE files generated into a temporary directory. The tests read
 * everything back at 48000 Hz and compare length and tone level, follow the position through
 * seeks, and open damaged files to see them refused.
 */
#include "platform/audiofile/audio_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/signals.h"
#include "testing/tone_level.h"
#include "testing/wav_file.h"

namespace vyx::platform::audiofile {
namespace {

class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name in the directory name keep tests running in parallel from
        // touching each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("vyx_audiofile_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static std::vector<int16_t> ReadAll(AudioFile& f) {
        std::vector<int16_t> all;
        std::vector<int16_t> block(2 * 960);
        // Stops on 0 and on -1 alike, so a read error shows up only as too few samples in the
        // caller's checks.
        for (int n; (n = f.Read(block.data(), 960)) > 0;)
            all.insert(all.end(), block.begin(), block.begin() + 2 * n);
        return all;
    }
    static std::vector<int16_t> Channel(const std::vector<int16_t>& stereo, int ch) {
        std::vector<int16_t> out;
        // Stereo is interleaved, so channel 0 takes the even indices and channel 1 the odd ones.
        for (size_t i = ch; i < stereo.size(); i += 2) out.push_back(stereo[i]);
        return out;
    }

    std::filesystem::path dir_;
};

TEST_F(AudioFileTest, MonoWaveComesOutAsStereoAtTheClientRate) {
    const auto tone = testing::Tone(44100, 1000.0, 44100, 12000.0);
    ASSERT_TRUE(testing::WriteWav(Path("m.wav"), 44100, 1, tone));
    AudioFile f;
    ASSERT_EQ(f.Open(Path("m.wav").c_str(), 48000), 0);
    EXPECT_EQ(f.FileFormat().sampleRate, 44100);
    EXPECT_EQ(f.FileFormat().channels, 1);
    EXPECT_EQ(f.FileFormat().bits, 16);
    EXPECT_EQ(f.ClientFormat().sampleRate, 48000);
    EXPECT_EQ(f.ClientFormat().channels, 2);
    EXPECT_EQ(f.TotalFrames(), 44100);
    const auto all = ReadAll(f);
    // One second at 44100 Hz becomes about 48000 frames; the margin of 64 leaves room for the
    // resampler's edges.
    EXPECT_NEAR(static_cast<double>(all.size() / 2), 48000.0, 64.0);
    // Reading on at the end gives 0 again, not an error.
    EXPECT_EQ(f.Read(std::vector<int16_t>(8).data(), 4), 0);
    for (int ch = 0; ch < 2; ++ch) {
        const auto side = Channel(all, ch);
        // Leaves out the first 100 ms, where the resampler starts up, and measures 24000 frames,
        // which hold 500 whole periods of 1000 Hz.
        EXPECT_NEAR(testing::ToneAmplitude(std::span(side).subspan(4800, 24000), 48000, 1000.0), 12000.0,
                    400.0);
    }
}

TEST_F(AudioFileTest, EverySampleLayoutKeepsTheLevel) {
    struct Case {
        int bits;
        bool asFloat;
    } cases[] = {{8, false}, {16, false}, {24, false}, {32, false}, {32, true}};
    const auto mono = testing::Tone(16000, 500.0, 16000, 8000.0);
    std::vector<int16_t> stereo;
    // The right side has half the level, so swapped or mixed channels would fail the checks below.
    for (int16_t s : mono) stereo.insert(stereo.end(), {s, static_cast<int16_t>(s / 2)});
    for (const Case& c : cases) {
        // Adding 100 tells the float case (132) from the integer one with the same 32 bits.
        SCOPED_TRACE(c.bits + (c.asFloat ? 100 : 0));
        const std::string path = Path("s" + std::to_string(c.bits) + (c.asFloat ? "f" : "") + ".wav");
        ASSERT_TRUE(testing::WriteWav(path, 16000, 2, stereo, c.bits, c.asFloat));
        AudioFile f;
        ASSERT_EQ(f.Open(path.c_str(), 48000), 0);
        EXPECT_EQ(f.TotalFrames(), 16000);
        const auto all = ReadAll(f);
        // 16000 frames at three times the rate should give about 48000; this guards the level
        // checks against a short read.
        ASSERT_GT(all.size(), 2u * 40000);
        EXPECT_NEAR(testing::ToneAmplitude(Channel(all, 0), 48000, 500.0), 8000.0, 300.0);
        EXPECT_NEAR(testing::ToneAmplitude(Channel(all, 1), 48000, 500.0), 4000.0, 300.0);
    }
}

TEST_F(AudioFileTest, SeekAndTellCountFileFrames) {
    ASSERT_TRUE(testing::WriteWav(Path("t.wav"), 44100, 1, testing::Tone(44100, 440.0, 44100)));
    AudioFile f;
    ASSERT_EQ(f.Open(Path("t.wav").c_str(), 48000), 0);
    ASSERT_TRUE(f.Seek(22050));
    EXPECT_EQ(f.Tell(), 22050);
    std::vector<int16_t> block(2 * 4800);
    ASSERT_EQ(f.Read(block.data(), 4800), 4800);
    // 4800 client frames are 100 ms, which is 4410 frames of the 44100 Hz file.
    EXPECT_EQ(f.Tell(), 22050 + 4410);
    EXPECT_FALSE(f.Seek(44101));
    EXPECT_FALSE(f.Seek(-1));
    // The position just past the last frame is a valid target, one further is not; from there a
    // read finds the end at once.
    ASSERT_TRUE(f.Seek(44100));
    EXPECT_EQ(f.Read(block.data(), 4800), 0);
}

TEST_F(AudioFileTest, DataSizePastTheEndCountsUpToTheEnd) {
    ASSERT_TRUE(testing::WriteWav(Path("g.wav"), 8000, 1, testing::Tone(8000, 440.0, 800)));
    // The header still announces 800 frames. After its 44 bytes 1001 remain, which is 500 whole
    // 2-byte frames and one odd byte.
    std::filesystem::resize_file(Path("g.wav"), 44 + 2 * 500 + 1);  // half a frame at the end
    AudioFile f;
    ASSERT_EQ(f.Open(Path("g.wav").c_str(), 48000), 0);
    EXPECT_EQ(f.TotalFrames(), 500);
}

TEST_F(AudioFileTest, UnreadableFilesAreRefused) {
    AudioFile f;
    EXPECT_EQ(f.Open(nullptr, 48000), -1);
    EXPECT_EQ(f.Open(Path("missing.wav").c_str(), 48000), -2);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.ClientFormat().sampleRate, 0);

    ASSERT_TRUE(testing::WriteWav(Path("ok.wav"), 8000, 1, testing::Tone(8000, 440.0, 800)));
    std::ifstream in(Path("ok.wav"), std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    // Each case spoils one thing in a valid file: bytes 22 to 23 hold the channel count, 32 to 33
    // the block size, 34 to 35 the bits per sample, and dropping bytes 12 to 35 removes the format
    // chunk. The explicit length 2 keeps the zero bytes in the strings.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", std::string(200, 'x')},
        {"truncated header", good.substr(0, 30)},
        {"12-bit samples", good.substr(0, 34) + std::string("\x0c\x00", 2) + good.substr(36)},
        {"block size mismatch", good.substr(0, 32) + std::string("\x03\x00", 2) + good.substr(34)},
        {"no channels", good.substr(0, 22) + std::string("\x00\x00", 2) + good.substr(24)},
        {"data before format", good.substr(0, 12) + good.substr(36)},
    };
    // Only the plain text lacks the RIFF/WAVE mark and goes to the libavformat source; the other
    // cases must be refused by the WAVE reader.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("bad.wav");
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before Open reads it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_EQ(f.Open(path.c_str(), 48000), -2);
    }
}

}  // namespace
}  // namespace vyx::platform::audiofile
