// The audio-control facade and the public audio classes with no started context: the facade's own
// refusals, clamps and stored values, which come before the audio control is asked.
#include "api/av_audio_ctrl_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "api/recording_delegate_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "sdk/av_accompany_complete_callback.h"
#include "vyx/i_zrp_audio_ctrl.h"
#include "vyx/i_zrp_audio_effect_ctrl.h"
#include "vyx/i_zrp_context.h"

namespace korvane::av {
namespace {

using testing::SdkLogCapture;

// Runs fn on a fresh thread and hands back its result. The join orders the write before the read,
// so a plain int is enough.
template <class F>
int OffMainThread(F fn) {
    int result = -1;
    std::thread([&] { result = fn(); }).join();
    return result;
}

class AudioCtrlProxyTest : public ::testing::Test {
protected:
    void SetUp() override { IZRPContext::GetInstance()->Poll(); }  // this thread is the SDK's
    SdkLogCapture log;
    // Each test gets a new fixture, so the stored delay, the forbid flag and the captured log
    // lines start afresh.
    AVAudioCtrlProxy facade;
};

TEST_F(AudioCtrlProxyTest, ClampedValuesAreAppliedAndAnsweredWith1004) {
    struct Case {
        int given;
        int result;
    };
    // Outside a room: a volume out of range still answers 1004, one in range 1201.
    for (const Case& c : {Case{250, 1004}, Case{-5, 1004}, Case{200, 1201}, Case{0, 1201}})
        EXPECT_EQ(facade.SetAccompanyVolume(c.given), c.result) << c.given;

    // The delay reads -1 before any value is set, which is also the lowest value that can be
    // stored.
    EXPECT_EQ(facade.GetHardWareDelay(), -1);
    struct Delay {
        int given;
        int stored;
        int result;
    };
    // The stored range is -1 to 5000. A value outside it is clamped and kept, and the 1004 only
    // reports the change: 6000 is stored as 5000, -7 as -1. Values on either limit are stored as
    // given and answer 0.
    for (const Delay& d : {Delay{6000, 5000, 1004}, Delay{-7, -1, 1004}, Delay{5000, 5000, 0},
                           Delay{-1, -1, 0}, Delay{0, 0, 0}}) {
        EXPECT_EQ(facade.SetHardWareDelay(d.given), d.result) << d.given;
        EXPECT_EQ(facade.GetHardWareDelay(), d.stored) << d.given;
    }
    // Two of the five inputs log 5000, namely 6000 and 5000 itself, so the line shows the value
    // after clamping.
    EXPECT_EQ(log.Count("[API]SetHardWareDelay param delayinMS:5000"), 2);
    EXPECT_EQ(log.Count("******ERROR****** audio_ctrl_logic is NULL"), 5);
}

TEST_F(AudioCtrlProxyTest, RangesAndTheThreadAreCheckedBeforeTheRoom) {
    // Each limit is tried from both sides: a key of 11 or -11 is refused for its range, while 10
    // and -10 pass it and meet the missing room instead.
    EXPECT_EQ(facade.SetAccompanyKey(11), 1004);
    EXPECT_EQ(facade.SetAccompanyKey(-11), 1004);
    EXPECT_EQ(facade.SetAccompanyKey(10), 1201);
    EXPECT_EQ(facade.SetAccompanyKey(-10), 1201);
    EXPECT_EQ(facade.SetVoiceType(13), 1004);
    EXPECT_EQ(facade.SetVoiceType(-1), 1004);
    // The highest voice type passes the range check and fails later with another code; a karaoke
    // type of 8 does the same below.
    EXPECT_EQ(facade.SetVoiceType(12), 1101);
    EXPECT_EQ(facade.SetKaraokeType(9), 1004);
    EXPECT_EQ(facade.SetKaraokeType(8), 1101);
    EXPECT_EQ(OffMainThread([&] { return facade.SetVoiceType(3); }), 1007);
    // 13 is out of range too, yet the answer is 1007: the thread is checked before the value.
    EXPECT_EQ(OffMainThread([&] { return facade.SetVoiceType(13); }), 1007);
    EXPECT_EQ(OffMainThread([&] { return facade.SetKaraokeType(99); }), 1007);
    EXPECT_GE(log.Count("ERROR. AV_ERR_NOT_ON_MAIN_THREAD."), 3);
    EXPECT_EQ(facade.SetKaraokeType(nullptr, nullptr), 1201);
    // SetAccompanyKey also answered 1201 twice above, so a count of one shows that those answers
    // do not write this line.
    EXPECT_EQ(log.Count("ERROR. AV_ERR_ROOM_NOT_EXIST."), 1);
}

TEST_F(AudioCtrlProxyTest, TheForbidFlagRefusesTheFourSwitchesAtOnce) {
    facade.setForbidOperator(true);
    EXPECT_TRUE(facade.getForbidOperator());
    EXPECT_EQ(facade.EnableAudioCaptureDevice(true), 6999);
    EXPECT_EQ(facade.EnableAudioPlayDevice(false), 6999);
    EXPECT_EQ(facade.EnableAudioSend(true), 6999);
    EXPECT_EQ(facade.EnableAudioRecv(true), 6999);
    // None of the four refusals reaches the line that logs a result, so the flag is looked at
    // first.
    EXPECT_EQ(log.Count("[API]ret="), 0);
    facade.setForbidOperator(false);
    // With the flag lowered the same calls go through, fail for want of a room and log their
    // result.
    EXPECT_EQ(facade.EnableAudioCaptureDevice(true), 1201);
    EXPECT_EQ(facade.EnableAudioRecv(true), 1201);
    EXPECT_EQ(log.Count("[API]ret=1201"), 2);
}

TEST_F(AudioCtrlProxyTest, WithoutAudioControlGettersGiveTheirDefaults) {
    EXPECT_TRUE(facade.IsAccompanyPlayEnd());
    EXPECT_EQ(facade.GetAccompanyVolume(), 100);
    // Starting and stopping speech recognition fail with different codes, 1101 and 1201, and both
    // are fixed here.
    EXPECT_EQ(facade.StartRealTimeASR(nullptr), 1101);
    EXPECT_EQ(facade.StopRealTimeASR(), 1201);
    EXPECT_EQ(facade.SetAudioDataCallback(AUDIO_DATA_TYPE_MIC, nullptr, nullptr), 1201);
    EXPECT_EQ(facade.SetAudioDataVolume(AUDIO_DATA_TYPE_PLAY, 0.5f), 1201);
    float volume = 0;
    // The getter answers 0 where the setter just above gives 1201, so a 0 from it does not mean
    // that a room exists.
    EXPECT_EQ(facade.GetAudioDataVolume(AUDIO_DATA_TYPE_PLAY, &volume), 0);
    EXPECT_EQ(facade.GetDynamicVolumeById(nullptr), 0);
    EXPECT_EQ(log.Count("[API]audio_ctrl_logic==NULL"), 1);
    EXPECT_EQ(facade.PauseAudio(), 1101);
    EXPECT_EQ(facade.StopAccompany(0), 1101);
    EXPECT_EQ(facade.SetMicDeviceVolume(50), 1006);
    EXPECT_EQ(facade.EnableAudioDispatcher(true), 1006);
    EXPECT_EQ(facade.EnableSpatializer(true, true), 1201);
}

TEST_F(AudioCtrlProxyTest, MicAndSpeakerSwitchBothPartsAndReportTheDeviceFirst) {
    IZRPAudioCtrl* audio = IZRPContext::GetInstance()->GetAudioCtrl();
    // One call works two switches but has a single result to give, the device's.
    EXPECT_EQ(audio->EnableMic(true), 1201);
    EXPECT_EQ(log.Count("[API]enable=1"), 2) << "both the device and the send switch";
    EXPECT_EQ(audio->EnableSpeaker(false), 1201);
    EXPECT_EQ(log.Count("[API]enable=0"), 2);
    // The refused switches leave both states at 0.
    EXPECT_EQ(audio->GetMicState(), 0);
    EXPECT_EQ(audio->GetSpeakerState(), 0);
    // An interval of zero is accepted, and the tracking state changes as soon as the call returns.
    EXPECT_EQ(audio->TrackingVolume(0.0f), 0);
    EXPECT_TRUE(audio->IsTrackingVolume());
    EXPECT_EQ(audio->StopTrackingVolume(), 0);
    EXPECT_FALSE(audio->IsTrackingVolume());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the timer goes on the worker task
}

// Records the events the application receives.
using testing::RecordingDelegate;

TEST_F(AudioCtrlProxyTest, TrackingOutsideARoomReportsAnEmptyVolumeListEveryTick) {
    RecordingDelegate app;
    IZRPContext* context = IZRPContext::GetInstance();
    context->setZRPDelegate(&app);
    IZRPAudioCtrl* audio = context->GetAudioCtrl();
    audio->TrackingVolume(0.05f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // The loop polls on this thread for 400 ms, so ticks raised meanwhile can reach the delegate.
    while (std::chrono::steady_clock::now() < end) {
        context->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    audio->StopTrackingVolume();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the timer goes on the worker task
    // The context outlives this test while app is a local, so the delegate is removed before app
    // goes away. This comes ahead of the ASSERT, which would leave the function on failure and
    // skip it.
    context->setZRPDelegate(nullptr);
    // A lower bound rather than an exact count, as the number of ticks depends on timing.
    ASSERT_GE(app.events.size(), 3u);
    for (const auto& [type, data] : app.events) {
        EXPECT_EQ(type, 1020);
        // With no room there are no members to list, but the tick is still sent, carrying an empty
        // object.
        EXPECT_TRUE(data.isObject() && data.empty());
    }
}

}  // namespace
}  // namespace korvane::av
