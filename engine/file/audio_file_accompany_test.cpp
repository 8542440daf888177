/*
 * Drives the accompaniment player through its public calls, with a real observer and with WAV and
 * Ogg files generated in a scratch directory. A test typically starts a file, lets the decode
 * thread fill the rings and takes frames by calling the read methods through Pull, standing in for
 * the observer's mixing. Where end times or frame ages matter, the player gets a clock that is
 * moved by hand, while decoding still runs in real time. The chorus and microphone paths are fed
 * by calling their static callbacks with a handmade user record. The last two tests cover the
 * callback table and an observer that creates its own players and recorder.
 */
#include "engine/file/audio_file_accompany.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/file/audio_file_coder.h"
#include "engine/file/audio_file_record.h"
#include "engine/file/file_test_util.h"
#include "engine/observer/data_observer.h"
#include "testing/signals.h"
#include "testing/wav_file.h"

namespace {

using TE::CAudioFileAccompany;
using TE::CZOFTDataObserver;
using TE::filetest::EngineLog;
using TE::filetest::ScratchDir;
using AP = CZOFTDataInterface::audio_param;
using UD = CZOFTDataInterface::usr_data;

// Shared by the tests that install FakeClock and never reset, so they move it with += and rely on
// differences, not on its value.
std::atomic<uint32_t> g_now{100000};
uint32_t FakeClock() {
    return g_now.load();
}

// One 20 ms frame from a path; waits for the decode thread up to a second. Like the observer's
// 20 ms pace, it calls only once a frame is buffered or the file has ended, so the decode thread
// never falls behind.
std::vector<int16_t> Pull(CAudioFileAccompany& p, bool send, int* rc = nullptr) {
    std::vector<int16_t> buf(8192);
    // One frame is 48000 / 1000 * 20 * 2 channels * 2 bytes = 3840 bytes. The wait is bounded at
    // 200 sleeps of 5 ms, and an ended file cuts it short because no more data will come.
    for (int i = 0; i < 200 && p.GetRingBuffered(send ? 0 : 1) < 3840 && !p.IsPlayEnd(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Length and format are set again on each attempt, because they are passed by pointer and
        // a read may change them.
        int len = 3840;
        AP fmt{48000, 2, 16};
        const int r = send ? p.ReadOneFrameMixToSend(reinterpret_cast<char*>(buf.data()), &len, &fmt)
                           : p.ReadOneFrameMixToPlay(reinterpret_cast<char*>(buf.data()), &len, &fmt);
        if (r == 0) {
            if (rc) *rc = 0;
            buf.resize(static_cast<size_t>(len / 2));
            return buf;
        }
        const int state = p.GetState();
        // Comes after the read on purpose: the decoder can report the end while frames are still
        // buffered, and those must be delivered first. A paused or stopped player is given up at
        // once instead of being polled for a second.
        if (p.IsPlayEnd() || (state != TE::KAccompanyState_Start && state != TE::KAccompanyState_DuckerOut))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (rc) *rc = -1;
    return {};
}

// Waits until the play ring holds `frames` frames.
void WaitBuffered(CAudioFileAccompany& p, int bytes) {
    // Gives up after 400 sleeps of 5 ms, about 2 s, without failing the test. The amount is in
    // bytes, so ten stereo frames at 48000 Hz are 10 * 3840.
    for (int i = 0; i < 400 && p.GetRingBuffered(1) < bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Each test gets a new directory and observer. The players are locals of the test body, so they
// are destroyed before the observer they point to.
class Accompany : public ::testing::Test {
protected:
    std::string Constant(const std::string& name, int rate, int channels, int ms, int16_t value) {
        // Every sample has the same value, so a gain can be read off any one of them. At 48000 Hz
        // stereo, 200 ms gives 48 * 200 * 2 = 19200 samples. The division comes first, so rates
        // should be multiples of 1000.
        std::vector<int16_t> s(static_cast<size_t>(rate / 1000 * ms * channels), value);
        const std::string path = dir / name;
        EXPECT_TRUE(vyx::testing::WriteWav(path, rate, channels, s));
        return path;
    }
    ScratchDir dir;
    CZOFTDataObserver observer;
};

TEST_F(Accompany, StartRefusesBadArgumentsAndMissingFiles) {
    CAudioFileAccompany p(0, &observer);
    const std::string ok = Constant("a.wav", 48000, 2, 200, 1000);
    // Loop counts of 0 and -2 are refused as bad arguments, with the same code as an empty or null
    // path.
    EXPECT_EQ(p.StartAccompany(ok.c_str(), false, 0, 0, 0, 1.0, 0), -4);
    EXPECT_EQ(p.StartAccompany(ok.c_str(), false, -2, 0, 0, 1.0, 0), -4);
    EXPECT_EQ(p.StartAccompany("", false, 1, 0, 0, 1.0, 0), -4);
    EXPECT_EQ(p.StartAccompany(nullptr, false, 1, 0, 0, 1.0, 0), -4);
    EXPECT_EQ(p.StartAccompany((dir / "missing.wav").c_str(), false, 1, 0, 0, 1.0, 0), -1);
    // A refused start leaves no trace: the state is still the initial one and the play callback is
    // not registered, which GetVolume reports as -1.
    EXPECT_EQ(p.GetState(), TE::KAccompanyState_Init);
    float gain = 0;
    EXPECT_EQ(observer.GetVolume(TE::eSrcSyncMixtoPlay, p.GetAudioDataCbForSrcMixToPlay(), &gain), -1);
    EXPECT_EQ(p.StopAccompany(0), -7);
}

TEST_F(Accompany, FramesLargerThanTheObserversFrameAreRefused) {
    // 96000 Hz stereo: 7680 bytes per 20 ms, more than a mix frame can carry.
    const std::string path = dir / "hi.ogg";
    AudioCoder::CAudioEncoder* enc = nullptr;
    ASSERT_EQ(CreateEncoder(2, &enc), 0);
    ASSERT_EQ(enc->OpenFile(path.c_str()), 0);
    enc->SetAudioFormat({96000, 2, 16});
    // 38400 samples, 200 ms of stereo at 96000 Hz, so the file holds several whole frames and is
    // refused for the frame size, not for being short.
    std::vector<int16_t> pcm(96000 / 5 * 2, 1000);
    enc->Encode(reinterpret_cast<const char*>(pcm.data()), static_cast<int>(pcm.size() * 2));
    enc->CloseFile();
    DestroyEncoder(enc);
    CAudioFileAccompany p(0, &observer);
    EXPECT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), -2);
    EXPECT_NE(p.GetState(), TE::KAccompanyState_Start);
    EXPECT_EQ(p.StopAccompany(0), -7);  // nothing runs
}

TEST_F(Accompany, PlaysScaledAndTheSendPathLagsByTheGap) {
    CAudioFileAccompany p(0, &observer);
    const std::string path = Constant("c.wav", 48000, 2, 400, 10000);
    // Loopback is on because this test also needs the send callback registered.
    ASSERT_EQ(p.StartAccompany(path.c_str(), true, 1, 0, 0, 1.0, 0), 0);
    float gain = 0;
    EXPECT_EQ(observer.GetVolume(TE::eSyncMixtosend, p.GetAudioDataCbForSrcMixToSend(), &gain), 0);
    EXPECT_EQ(observer.GetVolume(TE::eSrcSyncMixtoPlay, p.GetAudioDataCbForSrcMixToPlay(), &gain), 0);
    auto play = Pull(p, false);
    ASSERT_EQ(play.size(), 1920u);
    // At volume 1.0 the player scales samples by 0.43, so 10000 comes out as 4300. The later tests
    // build their expected values on this ratio.
    for (int16_t s : play) ASSERT_EQ(s, 4300);
    // The default gap is 5, so five frames of silence lead the send path before its first audible
    // one.
    for (int i = 0; i < 5; ++i) {
        auto send = Pull(p, true);
        ASSERT_EQ(send.size(), 1920u);
        ASSERT_EQ(send[0], 0) << "frame " << i;
    }
    EXPECT_EQ(Pull(p, true)[0], 4300);
    // Only frames read for the play mix advance the played time: one was pulled there, and the six
    // send frames add nothing.
    EXPECT_EQ(p.GetCurrentPlayedTimeByMs(), 20);
    EXPECT_EQ(p.StopAccompany(0), 0);
    EXPECT_EQ(p.GetState(), TE::KAccompanyState_Stop);
    EXPECT_EQ(observer.GetVolume(TE::eSrcSyncMixtoPlay, p.GetAudioDataCbForSrcMixToPlay(), &gain), -1);
}

TEST_F(Accompany, AFileShorterThanAFrameEndsAndThePollStopsItAbout220MsLater) {
    CAudioFileAccompany p(3, &observer);
    p.SetClock(&FakeClock);
    // 100 samples per channel, about 2 ms, where a full frame needs 960.
    std::vector<int16_t> s(200, 500);
    const std::string path = dir / "short.wav";
    ASSERT_TRUE(vyx::testing::WriteWav(path, 48000, 2, s));
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    for (int i = 0; i < 400 && !p.IsPlayEnd(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(p.IsPlayEnd());
    int rc = 0;
    Pull(p, false, &rc);
    // The partial frame is not delivered; the file just ends.
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(p.IsNeedStopAccompany());
    // Playback ended at the current fake time. The poll still says no at 219 ms and says yes at
    // exactly 220 ms, so the limit is inclusive.
    g_now += 219;
    EXPECT_FALSE(p.IsNeedStopAccompany());
    g_now += 1;
    EXPECT_TRUE(p.IsNeedStopAccompany());
    EXPECT_EQ(p.StopAccompany(0), 0);
    // After the stop the poll no longer asks for one, although the end time lies as far back as
    // before.
    EXPECT_FALSE(p.IsNeedStopAccompany());
}

TEST_F(Accompany, ATenMsStopFadesOverOneFrame) {
    CAudioFileAccompany p(0, &observer);
    const std::string path = Constant("f.wav", 48000, 2, 1000, 10000);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    EXPECT_EQ(Pull(p, false)[0], 4300);
    // A timed stop returns at once; the fade itself runs over the frames pulled afterwards.
    EXPECT_EQ(p.StopAccompany(10), 0);
    EXPECT_EQ(p.GetState(), TE::KAccompanyState_DuckerOut);
    EXPECT_EQ(p.StopAccompany(50), 2);  // a fade runs already
    auto faded = Pull(p, false);
    ASSERT_FALSE(faded.empty());
    // 10 ms still takes one whole frame. As it is both first and last of the fade, it starts at
    // the final gain already: 4300 * 0.0316 is about 136.
    EXPECT_NEAR(faded[0], 4300 * 0.0316, 2);
    EXPECT_TRUE(p.IsPlayEnd());
    // A finished fade asks for the stop immediately, without the 220 ms wait that follows a
    // natural end.
    EXPECT_TRUE(p.IsNeedStopAccompany());
    // Nothing more comes once the fade has run out.
    int rc = 0;
    Pull(p, false, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(p.StopAccompany(0), 0);
}

TEST_F(Accompany, TheFadeOutTimeGivenAtStartFadesTheEndOfTheFile) {
    CAudioFileAccompany p(0, &observer);
    const std::string path = Constant("e.wav", 48000, 2, 300, 10000);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 100, 1.0, 0), 0);
    std::vector<int16_t> firsts;
    // Pulls until nothing comes, keeping the first sample of each frame as a measure of the gain
    // at that point.
    for (int rc = 0; rc == 0;) {
        auto f = Pull(p, false, &rc);
        if (rc == 0) firsts.push_back(f[0]);
    }
    // 180 ms played + 100 ms fade + 20 reaches the 300 ms file: the last five frames fall. The
    // decoder has long reached the end by then; the fade runs all the same.
    ASSERT_EQ(firsts.size(), 14u);
    // Nine frames at full level are the 180 ms before the fade, and five more make up its 100 ms.
    // That is 280 ms in 14 frames, so the last 20 ms of the file are never heard.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(firsts[i], 4300);
    for (int i = 9; i < 14; ++i) EXPECT_LT(firsts[i], firsts[i - 1]);
    EXPECT_NEAR(firsts[13], 4300 * 0.0316, 2);
    // The player doesn't stop itself after the fade; it stays in this state until StopAccompany is
    // called.
    EXPECT_EQ(p.GetState(), TE::KAccompanyState_DuckerOut);
    EXPECT_TRUE(p.IsNeedStopAccompany());
    EXPECT_EQ(p.StopAccompany(0), 0);
}

TEST_F(Accompany, TimedStopsWhilePausedOrNearTheEndStopAtOnce) {
    CAudioFileAccompany p(0, &observer);
    const std::string path = Constant("p.wav", 48000, 2, 300, 10000);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    // Resuming is refused unless the player is paused.
    EXPECT_EQ(p.ResumeAccompany(), -7);
    EXPECT_EQ(p.PauseAccompany(), 0);
    int rc = 0;
    Pull(p, false, &rc);
    EXPECT_EQ(rc, -1);  // paused: nothing
    // A fade advances with the frames pulled, and a paused player gives none. The 500 ms are
    // ignored and the state goes straight to Stop.
    EXPECT_EQ(p.StopAccompany(500), 0);
    EXPECT_EQ(p.GetState(), TE::KAccompanyState_Stop);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    // A negative fade time is refused and playback goes on, as the next call shows by still having
    // something to stop.
    EXPECT_EQ(p.StopAccompany(-5), -4);
    // Returns 1, not 0, when the fade doesn't fit into what is left of the file; the stop is
    // immediate.
    EXPECT_EQ(p.StopAccompany(5000), 1);  // longer than the file
    EXPECT_EQ(p.GetState(), TE::KAccompanyState_Stop);
}

TEST_F(Accompany, GainIsCappedAndTheVolumeTableSetsTheGlobalVolume) {
    EngineLog log;
    CAudioFileAccompany p(0, &observer);
    const std::string path = Constant("g.wav", 48000, 2, 200, 1000);
    // Global volume times start volume is 25 * 1.5 = 37.5, above the cap of 30, so the start logs
    // the change.
    p.SetGlobalVolume(25);
    ASSERT_EQ(p.StartAccompany(path.c_str(), true, 1, 0, 0, 1.5, 0), 0);
    EXPECT_GE(EngineLog::Count("gain is too large, change 37.500000 to 30.0"), 1);
    // Level 200 maps to 3.981072, a gain of about 12 dB.
    p.SetAccompanyVolumeDB(200);
    EXPECT_NEAR(p.GetGlobalVolume(), 3.981072, 1e-6);
    // Level 100 stands for a global volume of 1.0, leaving the 1.5 given at the start. Both
    // registrations must follow a change made during playback.
    p.SetAccompanyVolumeDB(100);
    float gain = 0;
    ASSERT_EQ(observer.GetVolume(TE::eSyncMixtosend, p.GetAudioDataCbForSrcMixToSend(), &gain), 0);
    EXPECT_FLOAT_EQ(gain, 1.5f);
    ASSERT_EQ(observer.GetVolume(TE::eSrcSyncMixtoPlay, p.GetAudioDataCbForSrcMixToPlay(), &gain), 0);
    EXPECT_FLOAT_EQ(gain, 1.5f);
    p.SetAccompanyVolumeDB(-3);
    EXPECT_EQ(p.GetGlobalVolume(), 0.0);
    p.StopAccompany(0);
}

TEST_F(Accompany, LoopsPlayTheFileThatManyTimes) {
    EngineLog log;
    CAudioFileAccompany p(0, &observer);
    const std::string path = Constant("l.wav", 48000, 2, 100, 2000);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 3, 0, 0, 1.0, 0), 0);
    int frames = 0;
    for (int rc = 0; rc == 0;) {
        auto f = Pull(p, false, &rc);
        if (rc == 0) {
            ++frames;
            ASSERT_EQ(f[0], 860);
        }
    }
    // 100 ms is five frames, and three passes make 15. The first pass uses the file as opened, so
    // it is reopened twice.
    EXPECT_EQ(frames, 15);
    EXPECT_EQ(EngineLog::Count("ReOpenFile succeed"), 2);
    // The time is counted within one pass: 300 ms played of a 100 ms file comes back to 0.
    EXPECT_EQ(p.GetCurrentPlayedTimeByMs(), 0);  // three whole passes
    p.StopAccompany(0);
}

TEST_F(Accompany, ABackwardSeekAcrossBufferedAudioClearsThePlayRing) {
    // An Ogg file: its seek lands on a page at or before the target.
    const std::string path = dir / "s.ogg";
    {
        AudioCoder::CAudioEncoder* enc = nullptr;
        ASSERT_EQ(CreateEncoder(2, &enc), 0);
        ASSERT_EQ(enc->OpenFile(path.c_str()), 0);
        enc->SetAudioFormat({48000, 2, 16});
        // 96000 mono samples, 2 s, copied to both channels below. The file is long enough that
        // plenty remains to be buffered after 400 ms have been played.
        auto tone = vyx::testing::Tone(48000, 440, 48000 * 2);
        std::vector<int16_t> stereo(tone.size() * 2);
        for (size_t i = 0; i < tone.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = tone[i];
        enc->Encode(reinterpret_cast<const char*>(stereo.data()), static_cast<int>(stereo.size() * 2));
        enc->CloseFile();
        DestroyEncoder(enc);
    }
    CAudioFileAccompany p(0, &observer);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    for (int i = 0; i < 20; ++i) ASSERT_FALSE(Pull(p, false).empty());
    WaitBuffered(p, 10 * 3840);
    // The seek has to cross audio that is decoded but not yet played, so the test insists on ten
    // buffered frames first.
    ASSERT_GE(p.GetRingBuffered(1), 10 * 3840);
    EXPECT_EQ(p.SeekTo(-1), -4);
    EXPECT_EQ(p.SeekTo(0), 0);
    // Compared with less-than and not with zero, because the decode thread starts to refill the
    // ring right after the seek.
    EXPECT_LT(p.GetRingBuffered(1), 10 * 3840);
    // 400 ms had been played; a time below 200 shows that the counter moved back with the seek.
    EXPECT_LT(p.GetCurrentPlayedTimeByMs(), 200);
    EXPECT_EQ(p.SeekTo(100000), 0);  // beyond the end: to the end
    p.StopAccompany(0);
    EXPECT_EQ(p.SeekTo(0), -7);
}

TEST_F(Accompany, KeyShiftRunsTheVoiceChangerOnTheDecodedFrames) {
    CAudioFileAccompany p(0, &observer);
    std::vector<int16_t> s(48000 / 2 * 2);
    auto tone = vyx::testing::Tone(48000, 440, s.size() / 2, 20000);
    for (size_t i = 0; i < tone.size(); ++i) s[2 * i] = s[2 * i + 1] = tone[i];
    const std::string path = dir / "k.wav";
    ASSERT_TRUE(vyx::testing::WriteWav(path, 48000, 2, s));
    // Set before the start, because the player takes the key shift when it starts.
    p.SetChangeKey(5);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    // The pitch stage starts with silence while it fills; every frame keeps its length.
    auto first = Pull(p, false);
    ASSERT_EQ(first.size(), 1920u);
    EXPECT_EQ(first[0], 0);
    p.StopAccompany(0);
}

TEST_F(Accompany, ChorusSendsTheMembersVoiceGapFramesLate) {
    CAudioFileAccompany p(0, &observer);
    p.SetClock(&FakeClock);
    EXPECT_EQ(p.StopChorusVocalAccompaniment(), -101);
    // The id needs more than 32 bits, so that both halves of the user record take part in the
    // match: high 1, low 2.
    ASSERT_EQ(p.StartChorusVocalAccompaniment(0x100000002ull), 0);
    EXPECT_EQ(p.StartChorusVocalAccompaniment(7), -101);
    auto receive = [&](int16_t value, uint32_t high, uint32_t low) {
        // 320 samples are one 20 ms frame at 16000 Hz mono, 640 bytes. The constant value
        // identifies the frame when it comes out.
        std::vector<int16_t> f(320, value);
        int len = 640;
        AP fmt{16000, 1, 16};
        UD usr{&p, high, low};
        return CAudioFileAccompany::AudioSrcNetStreamDataCallback(
            TE::eNetStream, reinterpret_cast<char*>(f.data()), &len, &fmt, &usr);
    };
    auto send = [&](int16_t* first) {
        std::vector<int16_t> f(960);
        // Offers more room and another rate than the queued frames have; the callback must replace
        // both with those of the frame.
        int len = 1920;
        AP fmt{48000, 1, 16};
        UD usr{&p, 0, 0};
        const int rc = CAudioFileAccompany::AudiMixToSendCallback(
            TE::eSyncMixtosend, reinterpret_cast<char*>(f.data()), &len, &fmt, &usr);
        if (rc == 0) {
            EXPECT_EQ(len, 640);
            EXPECT_EQ(fmt.sampleRate, 16000);
        }
        *first = f[0];
        return rc;
    };
    int16_t v = 0;
    EXPECT_EQ(receive(1, 9, 9), -1);  // another member
    for (int16_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(receive(i, 1, 2), 0);
        // One to four queued frames are fewer than the gap of 5, so nothing is sent yet.
        EXPECT_EQ(send(&v), -1);
    }
    ASSERT_EQ(receive(5, 1, 2), 0);
    EXPECT_EQ(send(&v), 0);
    EXPECT_EQ(v, 1);
    // A burst of 60 keeps the newest 50.
    for (int16_t i = 100; i < 160; ++i) receive(i, 1, 2);
    EXPECT_EQ(send(&v), 0);
    // Frames 2 to 5 were still queued. With the burst that makes 64, and the newest 50 are 110 to
    // 159.
    EXPECT_EQ(v, 110);
    // Frames older than 5 s are dropped, not sent late.
    g_now += 5000;
    // The 49 frames left are exactly 5000 ms old, which already counts as too old. The call
    // discards them all.
    EXPECT_EQ(send(&v), -1);
    // Five fresh frames satisfy the gap, so the -1 below can only come from the reset.
    for (int16_t i = 1; i <= 5; ++i) receive(static_cast<int16_t>(200 + i), 1, 2);
    p.SetChorusBufferNeedReset();
    EXPECT_EQ(send(&v), -1);  // the reset empties the queue first
    EXPECT_EQ(p.getChorusBuffer(), nullptr);
    EXPECT_EQ(p.StopChorusVocalAccompaniment(), 0);
    // The member matches, but a stopped chorus takes no frames.
    EXPECT_EQ(receive(1, 1, 2), -1);
}

TEST_F(Accompany, PlayRecordGapAndDelayTest) {
    CAudioFileAccompany p(0, &observer);
    // 110 / 20 is 5 with the remainder dropped. That equals the default, so IsGapSet is what tells
    // the two apart.
    EXPECT_EQ(p.SetPlayRecordFrameGap(110), 5);
    EXPECT_TRUE(p.IsGapSet());
    EXPECT_EQ(p.SetPlayRecordFrameGap(-1), 5);
    EXPECT_FALSE(p.IsGapSet());
    EXPECT_EQ(p.SetPlayRecordFrameGap(200), 10);
    p.SetPlayRecordFrameGap(-1);

    EXPECT_EQ(p.StartRecordForHardwareDelayTest(), 4008);  // nothing plays
    const std::string path = Constant("d.wav", 48000, 2, 200, 10000);
    ASSERT_EQ(p.StartAccompany(path.c_str(), false, 1, 0, 0, 1.0, 0), 0);
    WaitBuffered(p, 10 * 3840);
    ASSERT_EQ(p.StartRecordForHardwareDelayTest(), 0);
    EXPECT_EQ(p.StartRecordForHardwareDelayTest(), 1003);
    EXPECT_EQ(p.StartPreviewDelayTest(), 4009);
    // Each pass adds one frame to both lists: the callback stores the microphone frame, and the
    // pull from the play mix stores the accompaniment frame.
    for (int i = 0; i < 8; ++i) {
        std::vector<int16_t> mic(320, static_cast<int16_t>(i + 1));
        int len = 640;
        AP fmt{16000, 1, 16};
        UD usr{&p, 0, 0};
        ASSERT_EQ(CAudioFileAccompany::AudioDataCbForSrcMicCallback(
                      TE::eSrcSyncMic, reinterpret_cast<char*>(mic.data()), &len, &fmt, &usr),
                  0);
        Pull(p, false);
    }
    EXPECT_EQ(p.GetDelayTestSampleCount(0), 8);
    EXPECT_EQ(p.GetDelayTestSampleCount(1), 8);
    ASSERT_EQ(p.StopRecordForHardwareDelayTest(), 0);
    EXPECT_EQ(p.StopRecordForHardwareDelayTest(), 1003);
    ASSERT_EQ(p.StopAccompany(0), 0);
    ASSERT_EQ(p.StartPreviewDelayTest(), 0);
    // A preview is running too, but the check for ended playback comes first, hence 4008 and not
    // 4011.
    EXPECT_EQ(p.StartRecordForHardwareDelayTest(), 4008);  // the accompaniment has ended
    // Asks for 16000 Hz mono. The microphone frames already have that format and are copied; the
    // accompaniment frames are 48000 Hz stereo and go through the converter.
    auto get = [&](int stream, int16_t* first) {
        std::vector<int16_t> f(960);
        int len = 640;
        AP fmt{16000, 1, 16};
        const int rc = p.getTestBuff(stream, reinterpret_cast<char*>(f.data()), &len, &fmt);
        *first = f[300];  // past the converter's start-up
        return rc;
    };
    int16_t v = 0;
    ASSERT_EQ(get(0, &v), 0);
    EXPECT_EQ(v, 1);
    // The accompaniment index starts at -5, and each of these calls only moves it one step towards
    // 0.
    for (int call = 1; call <= 5; ++call) EXPECT_EQ(get(1, &v), -1) << "call " << call;
    ASSERT_EQ(get(1, &v), 0);  // the sixth call: converted from 48000 Hz stereo
    // 4300 is the scaled level of the file; the wide tolerance leaves room for the converter.
    EXPECT_NEAR(v, 4300, 300);
    EXPECT_EQ(p.StopPreviewDelayTest(), 0);
    EXPECT_EQ(p.StopPreviewDelayTest(), 1003);
    // Has to follow StopPreviewDelayTest, because the lists are kept while a preview runs.
    p.CleanTestCache();
    EXPECT_EQ(p.GetDelayTestSampleCount(0), 0);
}

// The callbacks are plain functions, so a slot can be told apart only by the function itself. The
// 21 slots must give 42 different ones, and the indexes just outside the range give null.
TEST(AccompanyCallbacks, EverySlotHasItsOwnPair) {
    std::vector<CZOFTDataInterface::fcb> seen;
    for (int i = 0; i < TE::kAccompanySlots; ++i) {
        for (auto cb : {CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(i),
                        CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(i)}) {
            ASSERT_NE(cb, nullptr);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), cb), 0);
            seen.push_back(cb);
        }
    }
    EXPECT_EQ(CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(21), nullptr);
    EXPECT_EQ(CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(-1), nullptr);
}

}  // namespace

namespace {

TEST(AccompanyFactories, TheObserverDrivesPlayersAndRecorderMadeByTheFactories) {
    ScratchDir dir;
    // 19200 samples, 200 ms of stereo.
    std::vector<int16_t> s(48000 / 5 * 2, 3000);
    const std::string path = dir / "o.wav";
    ASSERT_TRUE(vyx::testing::WriteWav(path, 48000, 2, s));
    // With the factories passed in, the observer makes its players and its recorder itself, so
    // this test never touches a player directly.
    CZOFTDataObserver observer(&TE::CreateAudioFileAccompany, &TE::CreateAudioFileRecord);
    ASSERT_EQ(observer.StartAccompany(path.c_str(), true, 1, 0, 0, 0), 0);
    EXPECT_FALSE(observer.IsPlayEnd());
    // The same conversion as SetPlayRecordFrameGap: 110 ms become 5 frames.
    EXPECT_EQ(observer.SetHardWareDelay(110), 5);
    // The accompaniment occupies slot 0, and these twenty effects take slots 1 to 20, so the next
    // one finds none free.
    for (int id = 1; id <= 20; ++id)
        ASSERT_EQ(observer.playEffect(id, path.c_str(), false, 1.0, 0.0, 1.0), 0);
    EXPECT_EQ(observer.playEffect(21, path.c_str(), false, 1.0, 0.0, 1.0), -1);  // every slot is busy
    // The recorder refuses the .wav name with -2, and the same settings work with .ogg.
    EXPECT_EQ(observer.StartRecord((dir / "r.wav").c_str(), 16000, 1, true, true, true), -2);
    EXPECT_EQ(observer.StartRecord((dir / "r.ogg").c_str(), 16000, 1, true, true, true), 0);
    EXPECT_EQ(observer.StopRecord(), 0);
    EXPECT_EQ(observer.stopAllEffects(), 0);
    EXPECT_EQ(observer.StopAccompany(0), 0);
}

}  // namespace
