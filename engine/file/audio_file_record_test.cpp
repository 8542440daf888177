/*
 * Runs the recorder with its own thread and encoders, then decodes the Ogg files to check what was
 * recorded. Feed calls the observer callbacks directly with constant-valued frames and sleeps so
 * that the thread can take them; Read returns the decoded samples. With constant input, a sample
 * from the middle of the file should be the clamped sum of the sources, give or take the codec's
 * loss.
 */
#include "engine/file/audio_file_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/file/audio_file_coder.h"
#include "engine/file/file_test_util.h"
#include "engine/observer/data_observer.h"
#include "engine/stat/engine_stat.h"
#include "platform/mp3/class_registry.h"
#include "platform/mp3/lame_mp3_helper.h"

namespace {

using TE::CAudioFileRecord;
using TE::filetest::ScratchDir;
using UD = CZOFTDataInterface::usr_data;
using AP = CZOFTDataInterface::audio_param;

constexpr int kRate = 16000;
// Matches the recorder's own frame: 16000 / 25 = 640 bytes, or 320 samples.
constexpr int kFrame = 320;  // samples of 20 ms mono

class Recorder : public ::testing::Test {
protected:
    // With the speaker off the recorder leaves out remote voices and accompaniment, so the tests
    // start with it on. The state lives in a shared instance, hence the reset in TearDown.
    void SetUp() override { TE::CZOFTEngineStat::GetEngineStatInstance()->onReportSpeakerStat(true); }
    void TearDown() override { TE::CZOFTEngineStat::GetEngineStatInstance()->onReportSpeakerStat(false); }

    // Feeds one 20 ms frame per source (value 0: the source sends nothing) and gives the
    // recorder's thread time to take it.
    void Feed(CAudioFileRecord& r, int16_t mic, int16_t remote, int16_t accompany) {
        auto push = [&](auto cb, int16_t v) {
            if (v == 0) return;
            std::vector<int16_t> f(kFrame, v);
            int len = kFrame * 2;
            AP fmt{kRate, 1, 16};
            // Carries the recorder, which Push reads back from usr->user.
            UD usr{&r, 0, 0};
            ASSERT_EQ(cb(0, reinterpret_cast<char*>(f.data()), &len, &fmt, &usr), 0);
        };
        push(&CAudioFileRecord::AudioDataCbForSyncMic, mic);
        push(&CAudioFileRecord::AudioDataCbForMixNetStream, remote);
        push(&CAudioFileRecord::AudioDataCbForPostMixToPlay, accompany);
        // 25 ms covers two of the thread's 10 ms sleeps, so it can keep up with one frame per
        // call.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    // The recorded file's samples.
    std::vector<int16_t> Read(const std::string& path) {
        AudioCoder::CAudioDecoder* d = nullptr;
        // The type is fixed at 2, so this reads Ogg files; one that does not open gives an empty
        // result.
        CreateDecoder(2, &d);
        std::vector<int16_t> all;
        if (d->OpenFile(path.c_str(), 0) == 0) {
            std::vector<int16_t> buf(4096);
            // 8192 is the size in bytes of the 4096 samples, and n counts bytes as well, hence n /
            // 2.
            for (int n; (n = d->Decode(buf.data(), 8192)) > 0;)
                all.insert(all.end(), buf.begin(), buf.begin() + n / 2);
            d->CloseFile();
        }
        DestroyDecoder(d);
        return all;
    }

    ScratchDir dir;
    TE::CZOFTDataObserver observer;
};

TEST_F(Recorder, OnlyMp3AndOggAreWritten) {
    CAudioFileRecord r(&observer);
    EXPECT_EQ(r.StartRecord((dir / "a.wav").c_str(), kRate, 1, true, true, true), -2);
    EXPECT_EQ(r.StartRecord((dir / "a.aac").c_str(), kRate, 1, true, true, true), -2);
    EXPECT_EQ(r.StartRecord((dir / "no/such/folder/a.ogg").c_str(), kRate, 1, true, true, true), -1);
    // A rate of 0 makes a frame of 0 bytes, which is refused before any encoder is made.
    EXPECT_EQ(r.StartRecord((dir / "a.ogg").c_str(), 0, 1, true, true, true), -1);
    // Without this class the MP3 encoder's OpenFile returns 6, which StartRecord turns into -10.
    // It has to be registered again before the b.mp3 start below.
    vyx::platform::mp3::ClassRegistry::Unregister("Lamemp3Helper");
    EXPECT_EQ(r.StartRecord((dir / "a.mp3").c_str(), kRate, 1, true, true, true), -10);
    vyx::platform::mp3::Lamemp3Helper::Register();
    EXPECT_EQ(r.GetState(), TE::KRecordState_Stopped);
    ASSERT_EQ(r.StartRecord((dir / "b.mp3").c_str(), kRate, 1, true, true, true), 0);
    EXPECT_EQ(r.GetState(), TE::KRecordState_Recording);
    r.StopRecord();
}

TEST_F(Recorder, RemoteVoicesPaceTheRecording) {
    CAudioFileRecord r(&observer);
    const std::string path = dir / "pace.ogg";
    ASSERT_EQ(r.StartRecord(path.c_str(), kRate, 1, true, true, false), 0);
    // Twenty microphone frames arrive, but the remote ring stays empty, so the thread mixes and
    // encodes nothing.
    for (int i = 0; i < 20; ++i) Feed(r, 5000, 0, 0);
    r.StopRecord();
    EXPECT_TRUE(Read(path).empty());
}

TEST_F(Recorder, SpeakerOffKeepsOnlyTheMicrophoneAndLoudSourcesClip) {
    struct Case {
        bool speaker;
        bool recordRemote, recordAccompany;  // the switches, in the call's order after the microphone
        int16_t mic, remote, accompany;
        int expected;
    };
    // With everything on, 5000 + 9000 + 7000 = 21000; with the speaker off only the microphone's
    // 5000 is left; 20000 + 20000 clips at 32767.
    for (Case c :
         {Case{false, true, true, 5000, 9000, 7000, 5000}, Case{true, true, true, 5000, 9000, 7000, 21000},
          Case{true, true, false, 5000, 9000, 7000, 14000}, Case{true, false, true, 5000, 9000, 7000, 12000},
          Case{true, true, true, 20000, 20000, 0, 32767}}) {
        TE::CZOFTEngineStat::GetEngineStatInstance()->onReportSpeakerStat(c.speaker);
        CAudioFileRecord r(&observer);
        const std::string path = dir / "mix.ogg";
        ASSERT_EQ(r.StartRecord(path.c_str(), kRate, 1, true, c.recordRemote, c.recordAccompany), 0);
        for (int i = 0; i < 30; ++i) Feed(r, c.mic, c.remote, c.accompany);
        r.StopRecord();
        const auto pcm = Read(path);
        // Of the 30 frames fed, one stays in the ring and up to 29 are encoded; more than 15 are
        // required, so that there is a steady middle to sample.
        ASSERT_GT(pcm.size(), static_cast<size_t>(kFrame * 15));
        // The middle of the file, away from the codec's start and end.
        const int16_t mid = pcm[pcm.size() / 2];
        EXPECT_NEAR(mid, c.expected, 700) << "speaker " << c.speaker << " remote " << c.recordRemote
                                          << " accompany " << c.recordAccompany << " mic " << c.mic;
    }
}

TEST_F(Recorder, APauseLeavesItsTimeOut) {
    CAudioFileRecord r(&observer);
    const std::string path = dir / "pause.ogg";
    ASSERT_EQ(r.StartRecord(path.c_str(), kRate, 1, true, true, false), 0);
    for (int i = 0; i < 20; ++i) Feed(r, 4000, 3000, 0);
    r.PauseRecord();
    EXPECT_EQ(r.GetState(), TE::KRecordState_Paused);
    // The thread still takes these frames from the rings but does not encode them.
    for (int i = 0; i < 20; ++i) Feed(r, 4000, 3000, 0);
    r.ResumeRecord();
    EXPECT_EQ(r.GetState(), TE::KRecordState_Recording);
    for (int i = 0; i < 20; ++i) Feed(r, 4000, 3000, 0);
    r.StopRecord();
    // 60 frames arrived, 20 while paused; the last one stays in the ring.
    const auto pcm = Read(path);
    // The first stretch encodes 19 frames and leaves one. The pause drops 20, that one included,
    // and leaves its own last frame, with which the final stretch begins its 20. That makes 39 *
    // 320 = 12480 samples, give or take two frames.
    EXPECT_NEAR(static_cast<double>(pcm.size()), 39.0 * kFrame, 2.0 * kFrame);
}

}  // namespace
