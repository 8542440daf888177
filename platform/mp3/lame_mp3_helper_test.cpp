/*
 * Exercises the encoder class through the registry and by direct calls. One test removes and
 * restores the class, one makes calls in the wrong order and compares the log, and one encodes a
 * tone and decodes it again with AudioFile. The registry and the log sink are process-wide, so the
 * tests that change them put them back before they end.
 */
#include "platform/mp3/lame_mp3_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/audiofile/audio_file.h"
#include "platform/mp3/class_registry.h"
#include "testing/signals.h"
#include "testing/tone_level.h"

namespace vyx::platform::mp3 {
namespace {

// The sink is a plain function pointer and cannot carry a captured object, so the messages gather
// in a global.
std::vector<std::string> g_messages;
void Collect(const char* text) {
    g_messages.emplace_back(text);
}

// The process id keeps test runs going on at the same time from sharing a file.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("vyx_mp3_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

TEST(ClassRegistryTest, TheEncoderClassIsThereUntilRemoved) {
    auto cls = ClassRegistry::Find("Lamemp3Helper");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->Find("Lamemp3Helper_mp3_enc_open:filename:"),
              reinterpret_cast<ClassMethod>(&Lamemp3Helper::mp3_enc_open));
    // Selectors match as whole strings, so leaving out one argument label finds nothing.
    EXPECT_EQ(cls->Find("Lamemp3Helper_mp3_enc_open:"), nullptr);
    EXPECT_EQ(cls->Find(nullptr), nullptr);
    EXPECT_EQ(ClassRegistry::Find("Lamemp3helper"), nullptr);
    EXPECT_EQ(ClassRegistry::Find(nullptr), nullptr);

    ClassRegistry::Unregister("Lamemp3Helper");
    EXPECT_EQ(ClassRegistry::Find("Lamemp3Helper"), nullptr);
    // A table already held stays usable.
    EXPECT_NE(cls->Find("Lamemp3Helper_mp3_enc_close:"), nullptr);
    // The built-in registration runs once per process and will not bring the class back, so it is
    // registered by hand for later tests.
    Lamemp3Helper::Register();
    EXPECT_NE(ClassRegistry::Find("Lamemp3Helper"), nullptr);
}

TEST(Lamemp3HelperTest, CallsOutOfOrderAreRefused) {
    Lamemp3Helper::mp3_set_log_func(&Collect);
    g_messages.clear();
    void* h = nullptr;
    EXPECT_EQ(Lamemp3Helper::mp3_enc_open(&h, "/nonexistent-dir/x.mp3"), 2);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Lamemp3Helper::mp3_enc_close(nullptr), 5);
    EXPECT_EQ(Lamemp3Helper::mp3_enc_encode(nullptr, "ab", 2), 5);
    EXPECT_EQ(Lamemp3Helper::mp3_enc_set_parameter(nullptr, 2, 44100), 5);

    const std::string path = TempPath("order.mp3");
    ASSERT_EQ(Lamemp3Helper::mp3_enc_open(&h, path.c_str()), 0);
    ASSERT_NE(h, nullptr);
    const char pcm[8] = {};
    EXPECT_EQ(Lamemp3Helper::mp3_enc_encode(h, pcm, sizeof pcm), 6);
    // Three channels are refused before an encoder is created, so the valid call that follows
    // still succeeds.
    EXPECT_EQ(Lamemp3Helper::mp3_enc_set_parameter(h, 3, 44100), 3);
    EXPECT_EQ(Lamemp3Helper::mp3_enc_set_parameter(h, 2, 44100), 0);
    EXPECT_EQ(Lamemp3Helper::mp3_enc_set_parameter(h, 2, 44100), 6);
    EXPECT_EQ(Lamemp3Helper::mp3_enc_close(h), 0);
    std::filesystem::remove(path);
    Lamemp3Helper::mp3_set_log_func(nullptr);
    // Three messages for the whole sequence: the null handles and the refused channel count return
    // their codes without logging.
    EXPECT_EQ(g_messages,
              (std::vector<std::string>{"[mp3coder]Cant open file. filename=/nonexistent-dir/x.mp3",
                                        "[mp3coder]paramters has not been set.",
                                        "[mp3coder]paramters has been set before."}));
}

TEST(Lamemp3HelperTest, MonoAndStereoFilesDecodeToTheirToneAndLength) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const auto tone = testing::Tone(44100, 1000.0, 44100, 10000.0);
        std::vector<int16_t> pcm;
        // Repeats each sample once per channel, which gives interleaved frames with the same tone
        // on both sides.
        for (int16_t s : tone) pcm.insert(pcm.end(), channels, s);
        const std::string path = TempPath("tone" + std::to_string(channels) + ".mp3");
        void* h = nullptr;
        ASSERT_EQ(Lamemp3Helper::mp3_enc_open(&h, path.c_str()), 0);
        ASSERT_EQ(Lamemp3Helper::mp3_enc_set_parameter(h, channels, 44100), 0);
        const size_t step = 882 * channels;  // 20 ms
        for (size_t i = 0; i < pcm.size(); i += step) {
            const size_t n = std::min(step, pcm.size() - i);
            // The length is in bytes, two per sample, while n counts samples across the channels.
            ASSERT_EQ(Lamemp3Helper::mp3_enc_encode(h, reinterpret_cast<const char*>(pcm.data() + i), 2 * n),
                      0);
        }
        ASSERT_EQ(Lamemp3Helper::mp3_enc_close(h), 0);

        audiofile::AudioFile f;
        ASSERT_EQ(f.Open(path.c_str(), 48000), 0);
        EXPECT_EQ(f.FileFormat().sampleRate, 44100);
        EXPECT_EQ(f.FileFormat().channels, channels);
        // MP3 works in whole frames and adds delay and padding, so the length is checked to within
        // a tenth.
        EXPECT_NEAR(static_cast<double>(f.TotalFrames()), 44100.0, 4410.0);
        std::vector<int16_t> out(2 * 48000);
        const int got = f.Read(out.data(), 48000);
        // The loop below reads frames up to 40000, so fewer would leave it measuring unwritten
        // zeros.
        ASSERT_GT(got, 40000);
        std::vector<int16_t> left;
        // The output holds two values per frame, hence 2 * i for the left one. Starting at 4800
        // skips the first 100 ms at 48000 Hz, where the encoder's delay would lower the measured
        // level.
        for (int i = 4800; i < 40000; ++i) left.push_back(out[2 * i]);
        EXPECT_NEAR(testing::ToneAmplitude(left, 48000, 1000.0), 10000.0, 1000.0);
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace vyx::platform::mp3
