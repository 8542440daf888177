// Audio control and the device manager of a started context in a room whose session carries the room
// stack's audio logic (without an engine: what needs the engine answers the audio logic's "gone").
#include "sdk/av_audio_ctrl_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "room/session/avg_audio_logic.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "sdk/av_audio_device_mgr.h"
#include "sdk/context_test_util.h"

namespace korvane::av::testing {
namespace {

// Records every completion.
class RecordingCompletion : public AVAccompanyCompleteCallbackSafe {
public:
    struct Call {
        int result;
        bool finished;
        std::string path;
    };
    void OnComplete(int result, bool finished, const std::string& path) override {
        calls.push_back({result, finished, path});
    }
    std::vector<Call> calls;
};

// The room stack's audio logic with the accompaniment's end and stop answer set by the test (the engine
// is not running here).
class AccompanyingAudioLogic : public CAVGAudioLogic {
public:
    int StartAccompany(const char*, bool, int, int, uint32_t) override { return startResult; }
    int StopAccompany(int) override { return stopResult; }
    bool IsAccompanyPlayEnd() override { return ended; }
    // This member's own level is 55; another member's is its id's last two digits.
    uint32_t GetDynamicVolume(uint64_t tinyId) override { return tinyId == 0 ? 55 : tinyId % 100; }
    int startResult = 0;
    int stopResult = 0;
    std::atomic<bool> ended{false};
};

class AudioCtrlTest : public ContextTest {
protected:
    void Start() {
        AVScopePtr<RecordingCallback> callback(ScopePtrNew);
        ASSERT_EQ(Context()->Start(Param(), callback.get()), 0);
        ASSERT_TRUE(PollUntil([&] { return !callback->Calls().empty(); }));
        ASSERT_NE(Ctrl(), nullptr);
    }
    void Enter() {
        session->audioLogic = logic.get();
        AVContextImplTestPeer::SetSession(Context(), session.get());
        Context()->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
    }
    void TearDown() override {
        // Released status timers are deleted on the worker task (through the schedule's own hop); a
        // stopped context has stopped that task.
        if (Context()->GetAVCoreAudioCtrl()) {
            DrainWorker();
            DrainWorker();
        }
        ContextTest::TearDown();
    }
    static AVCoreAudioCtrl* Ctrl() { return Context()->GetAVCoreAudioCtrl(); }
    static AVAudioDeviceMgr* Devices() { return Context()->GetAVAudioDeviceMgr(); }
    template <class F>
    static int OffMainThread(F fn) {
        int result = -1;
        std::thread([&] { result = fn(); }).join();
        return result;
    }

    AVScopePtr<SessionDouble> session{ScopePtrNew};
    AVScopePtr<AccompanyingAudioLogic> logic{ScopePtrNew};
};

TEST_F(AudioCtrlTest, VolumesAreClampedTo200AndAllBitsSetIsZero) {
    Start();
    Enter();
    struct Case {
        unsigned int given;
        int applied;
    };
    const Case cases[] = {{0xFFFFFFFFu, 0}, {201, 200}, {0xFFFFFFFEu, 200}, {0, 0}, {200, 200}, {37, 37}};
    for (const Case& c : cases) {
        EXPECT_EQ(Ctrl()->SetMicVolume(c.given), 0);
        EXPECT_EQ(Ctrl()->GetMicVolume(), c.applied) << c.given;
        EXPECT_EQ(Ctrl()->SetSpeakerVolume(c.given), 0);
        EXPECT_EQ(Ctrl()->GetSpeakerVolume(), c.applied) << c.given;
    }
    EXPECT_EQ(OffMainThread([] { return Ctrl()->SetMicVolume(5); }), 1007);
    EXPECT_EQ(Ctrl()->GetMicVolume(), 37);
    EXPECT_EQ(OffMainThread([] { return Ctrl()->GetMicVolume(); }), 0);
}

TEST_F(AudioCtrlTest, LevelsAreReadByOpenIdAndAnIdOfNoMemberReadsSilent) {
    Start();
    Enter();
    EXPECT_EQ(Ctrl()->GetDynamicVolume(""), 55) << "this member's own level";
    EXPECT_EQ(Ctrl()->GetDynamicVolume("1042"), 42);
    EXPECT_EQ(Ctrl()->GetDynamicVolume("nobody"), 0) << "not this member's own level";
}

// The audio threads' taps and the recorder look the audio logic up through the context while the main
// thread enters and leaves rooms.
TEST_F(AudioCtrlTest, AudioThreadsFindTheAudioLogicWhileTheMainThreadReplacesTheSession) {
    Start();
    session->audioLogic = logic.get();
    std::atomic<bool> done{false};
    std::atomic<int> found{0};
    std::thread audio([&] {
        while (!done) {
            IAVGAudioLogic* raw = nullptr;
            if (Context()->GetAudioLogic(&raw)) {
                EXPECT_EQ(raw, logic.get());
                raw->Release();
                ++found;
            }
        }
    });
    for (int i = 0; i < 2000; ++i)
        AVContextImplTestPeer::SetSession(Context(), i % 2 ? session.get() : nullptr);
    AVContextImplTestPeer::SetSession(Context(), session.get());
    while (found == 0) std::this_thread::yield();
    done = true;
    audio.join();
    AVContextImplTestPeer::SetSession(Context(), nullptr);
    IAVGAudioLogic* none = nullptr;
    EXPECT_FALSE(Context()->GetAudioLogic(&none));
    EXPECT_EQ(none, nullptr);
}

TEST_F(AudioCtrlTest, OutsideARoomTheRoomIsCheckedBeforeTheValues) {
    Start();
    char pcm[320] = {};
    EXPECT_EQ(Ctrl()->SetMicVolume(50), 1201);
    EXPECT_EQ(Ctrl()->FillExternalAudioFrame(pcm, sizeof pcm, 16000, 1, 8), 1201);
    EXPECT_EQ(Ctrl()->SetAudioDataCallback(static_cast<AUDIO_DATA_TYPE>(4), nullptr, nullptr), 1201);
    EXPECT_EQ(Ctrl()->GetMicDynamicVolume(), 0);
    EXPECT_EQ(Ctrl()->EnableAudioRecv(true), 1201);
    EXPECT_EQ(m_log->Count("FillExternalAudioFrame value invalid"), 0);
    // Off the main thread the thread is checked first.
    EXPECT_EQ(
        OffMainThread([] { return Ctrl()->SetAudioDataCallback(AUDIO_DATA_TYPE_MIC, nullptr, nullptr); }),
        1007);
}

TEST_F(AudioCtrlTest, ExternalAudioValuesAreCheckedInARoom) {
    Start();
    Enter();
    char pcm[320] = {};
    struct Case {
        int length, rate, channels, bits;
    };
    const Case refused[] = {
        {320, 16000, 1, 8}, {0, 16000, 1, 16}, {320, 0, 1, 16}, {320, 16000, 0, 16}, {-4, 16000, 1, 16}};
    for (const Case& c : refused) {
        EXPECT_EQ(Ctrl()->FillExternalAudioFrame(pcm, c.length, c.rate, c.channels, c.bits), 1004)
            << c.length;
        EXPECT_EQ(Ctrl()->ExternalPullRndBuffer(pcm, c.length, c.rate, c.channels, c.bits),
                  c.bits == 8 ? 0x10000 : 1004)
            << c.length;
    }
    EXPECT_EQ(m_log->Count("******ERROR. FillExternalAudioFrame value invalid."), 5);
    // Valid values reach the audio logic, which has no engine here.
    EXPECT_EQ(Ctrl()->FillExternalAudioFrame(pcm, sizeof pcm, 16000, 1, 16), 0x10000);
}

// The application's taps: what arrived, by type.
std::vector<int> g_blocks;
void Tap(AUDIO_DATA_TYPE type, VYXAudioFrame* frame, void* user) {
    EXPECT_EQ(user, &g_blocks);
    EXPECT_EQ(frame->dataSize, 640u);
    EXPECT_EQ(frame->sampleRate, 16000u);
    g_blocks.push_back(type);
}

TEST_F(AudioCtrlTest, TapsDeliverSendAndPlayBlocksAndMicBlocksOnlyWithCapture) {
    Start();
    Enter();
    EXPECT_EQ(Ctrl()->SetAudioDataCallback(static_cast<AUDIO_DATA_TYPE>(4), Tap, &g_blocks), 1004);
    EXPECT_EQ(OffMainThread(
                  [] { return Ctrl()->SetAudioDataCallback(static_cast<AUDIO_DATA_TYPE>(4), Tap, nullptr); }),
              1007);
    for (AUDIO_DATA_TYPE type :
         {AUDIO_DATA_TYPE_MIC, AUDIO_DATA_TYPE_LOOPBACK, AUDIO_DATA_TYPE_SEND, AUDIO_DATA_TYPE_PLAY})
        Ctrl()->SetAudioDataCallback(type, Tap, &g_blocks);  // stored; the engine is not there to register
    char pcm[640] = {};
    int length = sizeof pcm;
    CZOFTDataInterface::audio_param format{16000, 1, 16};
    CZOFTDataInterface::usr_data user{Ctrl(), 0, 0};
    auto deliverAll = [&] {
        g_blocks.clear();
        for (int point : {0, 1, 2, 3, 4, 18, 19})
            AVAudioCtrlImpl::AudioDataCallback(point, pcm, &length, &format, &user);
        return g_blocks;
    };
    EXPECT_EQ(deliverAll(), (std::vector<int>{2, 3}));  // capture is off
    logic->EnableAudioCapture(true);
    EXPECT_EQ(deliverAll(), (std::vector<int>{0, 2, 3, 1}));
    Ctrl()->SetAudioDataCallback(AUDIO_DATA_TYPE_SEND, nullptr, nullptr);
    EXPECT_EQ(deliverAll(), (std::vector<int>{0, 3, 1}));
}

TEST_F(AudioCtrlTest, TapPointsAndTypesMapBothWays) {
    const int points[] = {0, 18, 2, 4, 19, 19};
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(AVAudioCtrlImpl::AudioDataType2ZOFTType(type), points[type]);
    for (int point = 0; point < 32; ++point) {
        const int type = AVAudioCtrlImpl::ZOFTType2AudioDataType(point);
        if (point == 0 || point == 2 || point == 4 || point == 18)
            EXPECT_EQ(AVAudioCtrlImpl::AudioDataType2ZOFTType(type), point);
        else
            EXPECT_EQ(type, 4) << point;
    }
}

TEST_F(AudioCtrlTest, AnAccompanimentPlayedToItsEndCompletesOnceAndAStopCompletesWithTheEnginesCode) {
    Start();
    Enter();
    AVScopePtr<RecordingCompletion> done(ScopePtrNew);
    ASSERT_EQ(Ctrl()->StartAccompany("song.mp3", true, 1, 0, 0, done.get()), 0);
    PollUntil([] { return false; }, 700);  // ticks while the accompaniment plays
    EXPECT_TRUE(done->calls.empty());
    logic->ended = true;
    ASSERT_TRUE(PollUntil([&] { return !done->calls.empty(); }, 1500));
    PollUntil([] { return false; }, 1200);  // the timer is gone: nothing more
    ASSERT_EQ(done->calls.size(), 1u);
    EXPECT_EQ(done->calls[0].result, 0);
    EXPECT_TRUE(done->calls[0].finished);
    EXPECT_EQ(done->calls[0].path, "song.mp3");

    // An explicit stop: the completion says not finished even when the engine refuses; its code returns.
    logic->ended = false;
    ASSERT_EQ(Ctrl()->StartAccompany(nullptr, false, 1, 0, 0, done.get()), 0);
    logic->stopResult = 4003;
    EXPECT_EQ(Ctrl()->StopAccompany(0), 4003);
    ASSERT_EQ(done->calls.size(), 2u);
    EXPECT_FALSE(done->calls[1].finished);
    EXPECT_EQ(done->calls[1].path, "");
    // A refused start stores nothing: a later stop calls no completion.
    logic->startResult = 7014;
    EXPECT_EQ(Ctrl()->StartAccompany("other.mp3", false, 1, 0, 0, done.get()), 7014);
    EXPECT_EQ(Ctrl()->StopAccompany(0), 4003);
    EXPECT_EQ(done->calls.size(), 2u);
}

TEST_F(AudioCtrlTest, StopAccompanyOutsideARoomKeepsTheCompletion) {
    Start();
    Enter();
    AVScopePtr<RecordingCompletion> done(ScopePtrNew);
    ASSERT_EQ(Ctrl()->StartAccompany("song.mp3", false, 1, 0, 0, done.get()), 0);
    Context()->SetRoomState(AVRoomMulti::STATE_NONE);
    EXPECT_EQ(Ctrl()->StopAccompany(0), 1201);
    logic->ended = true;
    PollUntil([] { return false; }, 1200);  // the timer was stopped too
    EXPECT_TRUE(done->calls.empty());
}

TEST_F(AudioCtrlTest, TheDeviceManagerSelectsTheRequestedOrDefaultDeviceAndSwitchesOnce) {
    Start();
    Enter();
    AVAudioDeviceMgr* devices = Devices();
    ASSERT_NE(devices, nullptr);
    // The placeholder device of each direction.
    for (int type : {0, 1}) {
        ASSERT_EQ(devices->GetDeviceCount(type), 1);
        EXPECT_EQ(devices->GetDefaultDevice(type)->id, "0");
        EXPECT_EQ(devices->GetDefaultDevice(type)->name, "0");
    }
    EXPECT_EQ(devices->GetDevicesList(0, nullptr, 1), 0x10000);

    EXPECT_EQ(devices->EnableDevice(0, true), 0);
    EXPECT_TRUE(logic->IsPlayDeviceEnabled());
    EXPECT_EQ(devices->EnableDevice(0, true), 0);
    EXPECT_EQ(m_log->Count("******SetPlayDeviceID. strGUID = 0"), 1) << "the second call changed nothing";

    EXPECT_EQ(devices->SelectDevice(1, "X"), 0);  // no capture device in use yet: only remembered
    EXPECT_EQ(devices->EnableDevice(1, true), 0);
    EXPECT_EQ(m_log->Count("SelectDeviceInternal|device not exit:X"), 1);
    EXPECT_EQ(devices->InUseId(1), "0");
    EXPECT_EQ(devices->RequestedId(1), "X");
    EXPECT_TRUE(logic->IsRecDeviceEnabled());
    EXPECT_EQ(devices->SelectDevice(1, "X"), 1301);

    // The device in use disappears and it was the last one: the empty id is selected.
    devices->OnDeviceRemove(kDetectedMic, "0");
    EXPECT_EQ(devices->InUseId(1), "");
    EXPECT_EQ(m_log->Count("******SetRecDeviceID. strGUID = "), 2);
    EXPECT_EQ(OffMainThread([&] { return devices->EnableDevice(0, false); }), 1007);
    EXPECT_EQ(devices->EnableDevice(0, false), 0);
    EXPECT_FALSE(logic->IsPlayDeviceEnabled());
}

TEST_F(AudioCtrlTest, WithoutAudioControlTheDeviceManagerAnswers1101) {
    Start();
    Enter();
    AVAudioDeviceMgr* devices = Devices();
    AVScopePtr<AVAudioDeviceMgr> held(devices);
    ASSERT_EQ(Context()->Stop(), 0);
    PollUntil([] { return Context()->GetAVCoreAudioCtrl() == nullptr; });
    EXPECT_EQ(held->EnableDevice(1, true), 1101);
    EXPECT_EQ(held->SelectDeviceInternal(1, "0", false), 1101);
    EXPECT_EQ(held->SelectDeviceInternal(1, "nope", false), 1301);
}

}  // namespace
}  // namespace korvane::av::testing
