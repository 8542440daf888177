/*
 * Drives the recorder operations of the audio-control facade without a room and checks what
 * becomes of the C callbacks. Such callbacks carry no user pointer, so their results go into two
 * global lists that SetUp empties. The first test fixes the order of thread check, callback
 * storage and recorder answer; the second raises completions on another thread and expects them at
 * the next poll. The facade comes from the process-wide context, so a callback set in one test is
 * still set in the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/av_audio_ctrl_proxy.h"
#include "api/av_context_proxy.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {

// The thread id is kept to prove where a callback ran, not just that it ran.
struct Seen {
    int code;
    std::string path;
    int duration;
    uint32_t thread;
};
std::vector<Seen> g_records;
std::vector<Seen> g_mixes;

void OnRecord(int code, const char* path, int duration) {
    g_records.push_back({code, path, duration, CurrentThreadId()});
}
// Needed for its address alone: a callback that must not end up stored.
void OnOtherRecord(int, const char*, int) {}
void OnMix(int code, const char* path, const char* mic, int duration) {
    // Both paths are joined with a bar, so one comparison checks their values and their order.
    g_mixes.push_back({code, std::string(path) + "|" + mic, duration, CurrentThreadId()});
}

class RecorderBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Run on the test's own thread, which the thread checks then take as the main one.
        MainThreadHelp::GetInstance()->Init();
        audio = AVContextProxy::CreateInstance()->GetAudioCtrl();
        g_records.clear();
        g_mixes.clear();
    }
    AVAudioCtrlProxy* audio = nullptr;
};

TEST_F(RecorderBindingTest, TheThreadCheckKeepsTheCallbackAndARefusedStartReplacesIt) {
    ASSERT_EQ(audio->StartRecording(AUDIO_RECORDING_KARAOKE, "/tmp/a.ogg", nullptr, nullptr, &OnRecord), 1201)
        << "no room: the recorder finds no audio logic";
    EXPECT_EQ(audio->RecordingDelegate().RecordCallback(), &OnRecord);
    int offMain = 0;
    std::thread([&] {
        offMain = audio->StartRecording(AUDIO_RECORDING_KARAOKE, "/tmp/a.ogg", "", "", &OnOtherRecord);
    }).join();
    EXPECT_EQ(offMain, 1007);
    EXPECT_EQ(audio->RecordingDelegate().RecordCallback(), &OnRecord);

    // 9 and -1 lie just outside the range of 0 to 8, so the facade answers before the recorder is
    // asked.
    EXPECT_EQ(audio->SetRecordingKaraokeType(9), 1004);
    EXPECT_EQ(audio->SetRecordingKaraokeType(-1), 1004);
    EXPECT_EQ(audio->SetRecordingKaraokeType(8), 1002) << "forwarded: no karaoke recording to set it on";
    // The getters answer on any thread.
    int total = -1;
    // The start value of -1 differs from the expected sum of 0, so the check also shows that the
    // thread ran.
    std::thread([&] { total = audio->GetAccompanyTotalTimeByMs() + audio->GetPreviewTimeByMs(); }).join();
    EXPECT_EQ(total, 0);
    int paused = 0;
    std::thread([&] { paused = audio->PauseRecording(); }).join();
    EXPECT_EQ(paused, 1007);
}

TEST_F(RecorderBindingTest, CompletionsFromOtherThreadsWaitForThePoll) {
    ASSERT_EQ(audio->StartRecording(AUDIO_RECORDING_KARAOKE, "", "", "", &OnRecord), 1201);
    // The mix is refused, yet its callback stays stored, which the completion raised below relies
    // on.
    ASSERT_EQ(audio->MixRecordingFile(true, &OnMix), 1002);
    IAudioRecordingDelegate& delegate = audio->RecordingDelegate();
    std::thread([&] {
        delegate.OnRecordCompleted(0, "", 1234);  // as from the playback thread
        delegate.OnMixFileCompleted(0, "/d/out.ogg", "/d/micdata.ogg", 999);
    }).join();
    EXPECT_TRUE(g_records.empty());
    EXPECT_TRUE(g_mixes.empty());
    MainThreadHelp::GetInstance()->Poll();
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].code, 0);
    EXPECT_EQ(g_records[0].duration, 1234);
    EXPECT_EQ(g_records[0].thread, MainThreadHelp::GetInstance()->GetMainThreadId());
    ASSERT_EQ(g_mixes.size(), 1u);
    EXPECT_EQ(g_mixes[0].path, "/d/out.ogg|/d/micdata.ogg");
    // On the main thread the callback runs at once.
    delegate.OnRecordCompleted(1002, "x", 1);
    EXPECT_EQ(g_records.size(), 2u);
}

}  // namespace
}  // namespace korvane::av
