/*
 * Checks the path from the encoder through the bridge to the host class, with that class missing,
 * complete, or reduced to one selector. System log lines land in g_syslog and engine log lines in
 * EngineLog, which shows whether the bridge or the host gave an answer.
 */
#include "engine/file/mp3_encoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/file/audio_file_coder.h"
#include "engine/file/file_test_util.h"
#include "engine/file/mp3_helper.h"
#include "platform/mp3/class_registry.h"
#include "platform/mp3/lame_mp3_helper.h"

namespace TE {
namespace {

std::vector<std::string> g_syslog;
void CollectSyslog(const char* text) {
    g_syslog.emplace_back(text);
}

class Mp3EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_syslog.clear();
        MP3Helper::SetSystemLogWriter(&CollectSyslog);
    }
    // The registry and the log writer are shared by the whole process, so both are put back for
    // the tests that follow.
    void TearDown() override {
        MP3Helper::SetSystemLogWriter(nullptr);
        vyx::platform::mp3::Lamemp3Helper::Register();
    }
    filetest::ScratchDir dir_;
};

TEST_F(Mp3EncoderTest, WithoutTheHostClassEveryCallFails) {
    vyx::platform::mp3::ClassRegistry::Unregister("Lamemp3Helper");
    AudioCoder::CAudioEncoder* e = nullptr;
    ASSERT_EQ(CreateEncoder(1, &e), 0);  // the encoder is made all the same
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(g_syslog.size(), 1u);  // handing over the log sink
    const std::string path = dir_ / "x.mp3";
    EXPECT_EQ(e->OpenFile(path.c_str()), 6);
    EXPECT_EQ(e->SetAudioFormat({44100, 2, 16}), 6);
    EXPECT_EQ(e->Encode("\0\0\0\0", 4), 6);
    EXPECT_EQ(e->CloseFile(), 6);
    // One line from making the encoder and one from each of the four calls.
    EXPECT_EQ(g_syslog, std::vector<std::string>(5, "Lamemp3Helper is NULl"));
    EXPECT_FALSE(std::filesystem::exists(path));
    DestroyEncoder(e);
    // The encoder's destructor closes once more, which adds the sixth line.
    EXPECT_EQ(g_syslog.size(), 6u);
}

TEST_F(Mp3EncoderTest, HostMessagesReachTheEngineLog) {
    filetest::EngineLog log;
    AudioCoder::CAudioEncoder* e = nullptr;
    ASSERT_EQ(CreateEncoder(1, &e), 0);
    ASSERT_EQ(e->OpenFile((dir_ / "x.mp3").c_str()), 0);
    // This 6 comes from the host, which wants the parameters first; the bridge's own 6 would leave
    // a line in g_syslog.
    EXPECT_EQ(e->Encode("\0\0\0\0", 4), 6);
    ASSERT_EQ(e->SetAudioFormat({44100, 1, 16}), 0);
    EXPECT_EQ(e->SetAudioFormat({44100, 1, 16}), 6);
    EXPECT_EQ(e->CloseFile(), 0);
    EXPECT_EQ(e->CloseFile(), 0);  // nothing open: still 0 while the host class is there
    DestroyEncoder(e);
    EXPECT_EQ(log.Count("[mp3coder]paramters has not been set."), 1);
    EXPECT_EQ(log.Count("[mp3coder]paramters has been set before."), 1);
    EXPECT_TRUE(g_syslog.empty());
    // The host's code for a null handle pointer passes through the bridge unchanged.
    EXPECT_EQ(MP3Helper::MP3Helper_mp3_enc_open(nullptr, "x"), 5);
}

// Its 0 differs from the bridge's default of 6, so the test sees that open was really reached.
int OpenOnly(void** handle, const char*) {
    *handle = nullptr;
    return 0;
}

TEST_F(Mp3EncoderTest, SelectorsTheHostLacksAnswerTheDefaultSilently) {
    // A host class that answers only to open.
    vyx::platform::mp3::ClassRegistry::Register(
        "Lamemp3Helper", {{"Lamemp3Helper_mp3_enc_open:filename:",
                           reinterpret_cast<vyx::platform::mp3::ClassMethod>(&OpenOnly)}});
    AudioCoder::CMP3Encoder e;
    EXPECT_EQ(e.OpenFile("unused"), 0);
    // The class is found but lacks the selector, so the default comes back without a log line.
    EXPECT_EQ(e.SetAudioFormat({44100, 2, 16}), 6);
    EXPECT_EQ(e.Encode("\0\0", 2), 6);
    EXPECT_TRUE(g_syslog.empty());
}

}  // namespace
}  // namespace TE
