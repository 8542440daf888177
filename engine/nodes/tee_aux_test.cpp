/*
 * Checks the tee node's type agreement, stream modes and queue limit, then the mixing of
 * application audio into microphone frames by the auxiliary input node. The tee tests answer the
 * downstream type question from lists held in a RecordingNotify, which a test can change between
 * calls. The AuxFixture tests use the real observer instance with a frozen clock, so that its tick
 * thread moves no data while they run, and FillSync plays the application by filling its buffer
 * with g_fill.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/graph/test_nodes.h"
#include "engine/nodes/aux_in_mix.h"
#include "engine/nodes/node_test_util.h"
#include "engine/nodes/tee.h"
#include "engine/observer/data_observer.h"

namespace {

using namespace TE;
using namespace TE::testing;

TEST(Tee, CommonTypesAreOutputZerosListFilteredByTheOthers) {
    CTee tee;
    RecordingNotify notify;
    notify.m_downstream = {{PcmType(48000, 2), PcmType(16000, 1), PcmType(8000, 1)}, {}};
    tee.SetParserNotify(&notify);
    // Output 1 lists nothing: output 0's list is the common list.
    CParStrmType* raw = nullptr;
    ASSERT_EQ(tee.GetInputType(0, 2, &raw), 0);
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    EXPECT_EQ(t->GetDetails()->nSampleRate, 8000);
    EXPECT_EQ(tee.GetInputType(0, 3, &raw), 3);
    // Output 1 lists 16000 mono only.
    notify.m_downstream[1] = {PcmType(16000, 1)};
    // GetInputType forces a rebuild, so the changed list counts at once even though no output was
    // given a type.
    ASSERT_EQ(tee.GetInputType(0, 0, &raw), 0);
    t = nullptr;
    t.Attach(raw);
    EXPECT_EQ(t->GetDetails()->nSampleRate, 16000);
    EXPECT_EQ(tee.GetInputType(0, 1, &raw), 3);
    // SetInputType does not force a rebuild here: it judges by the list GetInputType has just
    // made, in which 48000 stereo no longer appears.
    EXPECT_EQ(tee.SetInputType(0, PcmType(48000, 2)), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(tee.SetInputType(0, PcmType(16000, 1)), 0);
    EXPECT_EQ(tee.SetOutputType(0, PcmType(48000, 2)),
              static_cast<int>(0xFFFFFFFF));  // differs from the input
    EXPECT_EQ(tee.SetInputType(1, PcmType(16000, 1)), QT_E_INVALID_ARG);
}

TEST(Tee, CompareTypeLooksAtFormatNotDuration) {
    CParStrmType* raw = nullptr;
    CParStrmType::CreateAudio(&raw, 4097, 48000, 2, 16, 100000, 0);
    CRefPtr<CParStrmType> tenMs;
    tenMs.Attach(raw);
    // The duration has no part in the comparison, so the two types are equal.
    EXPECT_EQ(CTee::CompareType(PcmType(48000, 2), tenMs), 0);
    EXPECT_EQ(CTee::CompareType(PcmType(48000, 2), PcmType(48000, 1)), 1);
    EXPECT_EQ(CTee::CompareType(PcmType(48000, 2), nullptr), 1);
}

TEST(Tee, EchoSideThatStopsTakingNeverHoldsMoreThanTenAndTypeIsAnnouncedOnce) {
    CTee tee;
    RecordingNotify notify;
    notify.m_downstream = {{PcmType(48000, 2)}, {PcmType(48000, 2)}};
    tee.SetParserNotify(&notify);
    ASSERT_EQ(tee.StartParser(), 0);
    ASSERT_EQ(tee.SetInputType(0, PcmType(48000, 2)), 0);  // no output typed yet: announce it
    std::vector<int16_t> pcm(4, 0);
    // Output 1 is not read inside the loop. Of frames 0 to 24 its queue drops the oldest fifteen,
    // 0 to 14, and keeps 15 to 24.
    for (int16_t i = 0; i < 25; ++i) {
        pcm[0] = i;
        CRefPtr<CDatBuf> frame = SampleBuf(pcm);
        ASSERT_EQ(tee.ProcessInput(0, frame), 0);
        // The render side takes every frame as it comes.
        CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
        ASSERT_EQ(tee.ProcessOutput(0, out), 0);
        EXPECT_EQ(SamplesOf(out)[0], i);
        // ProcessInput clears its pending mark with the first frame, so only frame 0 may carry the
        // flag and the type.
        EXPECT_EQ((out->m_nFlags & DBF_TYPE_CHANGED) != 0, i == 0) << i;
        EXPECT_EQ(out->m_pStrmType != nullptr, i == 0) << i;
        EXPECT_LE(tee.QueuedFrames(1), CTee::kQueueLimit);
    }
    EXPECT_EQ(tee.QueuedFrames(1), 10);
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    ASSERT_EQ(tee.ProcessOutput(1, out), 0);
    EXPECT_EQ(SamplesOf(out)[0], 15);  // the newest ten are kept
    EXPECT_EQ(tee.ProcessOutput(0, out), QT_S_NEED_INPUT);
    EXPECT_EQ(tee.ProcessOutput(2, out), QT_E_INVALID_ARG);
    tee.StopParser();
    EXPECT_EQ(tee.QueuedFrames(1), 0);
}

TEST(Tee, StreamModesFollowTheOutputs) {
    CTee tee;
    int mode = 0;
    ASSERT_EQ(tee.GetInputStreamMode(0, 0, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PUSH);
    ASSERT_EQ(tee.SetOutputStreamMode(0, STREAM_MODE_PULL), 0);
    ASSERT_EQ(tee.GetInputStreamMode(0, 0, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PULL);
    // Output 0 now pulls, so pull is the one mode the input offers and push is refused.
    EXPECT_EQ(tee.SetInputStreamMode(0, STREAM_MODE_PUSH), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(tee.SetInputStreamMode(0, STREAM_MODE_PULL), 0);
    // A fresh node shows the other direction: an input fixed to push leaves the outputs nothing
    // but push.
    CTee push;
    ASSERT_EQ(push.SetInputStreamMode(0, STREAM_MODE_PUSH), 0);
    EXPECT_EQ(push.GetOutputStreamMode(0, 1, &mode), 3);
    EXPECT_EQ(push.SetOutputStreamMode(1, STREAM_MODE_PULL), static_cast<int>(0xFFFFFFFF));
}

int g_fill = 0;
// len arrives as the room in buf in bytes, two per sample. The callback leaves the format alone,
// so the observer takes the data to be in the point's own format.
int FillSync(int, char* buf, int* len, CZOFTDataInterface::audio_param*, CZOFTDataInterface::usr_data*) {
    auto* s = reinterpret_cast<int16_t*>(buf);
    for (int i = 0; i < *len / 2; ++i) s[i] = static_cast<int16_t>(g_fill);
    return 0;
}

// A clock that never moves: the observer's tick thread runs its first tick and then only waits.
uint32_t FrozenClock() {
    return 1000;
}

struct AuxFixture : ::testing::Test {
    void SetUp() override {
        obs = CZOFTDataObserver::CreateInstance();
        obs->SetClock(FrozenClock);
        // The thread has to be running because the observer's data calls return early while it is
        // stopped. With the clock fixed, tick 0 is due at once and tick 1 never becomes due.
        ASSERT_EQ(obs->StartTickThread(), 0);
        // Let the first tick pass before anything is registered.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        // The point gets the same format as the node's input, so the expected sums can be exact.
        CZOFTDataInterface::audio_param fmt{16000, 1, 16};
        obs->SetOutputFormat(eSyncMixtosend, &fmt);
        aux.SetInputType(0, Pcm16(16000, 1));
    }
    void TearDown() override {
        obs->StopTickThread();
        CZOFTDataObserver::DestroyInstance();
    }
    // One microphone frame of value through the node.
    std::vector<int16_t> Send(int16_t value) {
        std::vector<int16_t> pcm(320, value);
        CRefPtr<CDatBuf> in = SampleBuf(pcm);
        EXPECT_EQ(aux.ProcessInput(0, in), 0);
        CRefPtr<CDatBuf> out = NewBuf(640);
        EXPECT_EQ(aux.ProcessOutput(0, out), 0);
        return SamplesOf(out);
    }
    CZOFTDataObserver* obs = nullptr;
    CAuxInMix aux;
};

TEST_F(AuxFixture, ApplicationAudioIsAddedWithinPlusMinus32767) {
    aux.EnableMic(true);
    obs->reg(eSyncMixtosend, FillSync, nullptr, 0);
    const struct {
        int16_t mic;
        int app;
        int16_t sent;
    } cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32767}, {100, 200, 300}, {-32768, 0, -32767}};
    // 30000 + 10000 = 40000 is held at 32767. The last case adds nothing, yet -32768 still leaves
    // as -32767, so the lower bound applies to the microphone sample too.
    for (const auto& c : cases) {
        g_fill = c.app;
        const std::vector<int16_t> sent = Send(c.mic);
        ASSERT_EQ(sent.size(), 320u);
        EXPECT_EQ(sent[0], c.sent) << c.mic << "+" << c.app;
        EXPECT_EQ(sent[319], c.sent);
    }
    // With the microphone off only the application audio is sent.
    aux.EnableMic(false);
    g_fill = 1234;
    EXPECT_EQ(Send(20000)[5], 1234);
}

TEST_F(AuxFixture, EmptyMixToSendLeavesTheMicrophoneAndIsLoggedEveryHundredth) {
    aux.EnableMic(true);
    obs->reg(eMixToSend, FillSync, nullptr, 0);  // registered, but nothing reaches its ring
    g_fill = 5;
    EngineLogCapture log;
    int logged = 0;
    // Two hundred frames must give two log lines, one per hundred, and each frame must keep the
    // microphone value.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Send(777)[0], 777);
        for (const std::string& l : EngineLogCapture::Take())
            logged += l.find("indev pull mixtosend") != l.npos;
    }
    EXPECT_EQ(logged, 2);
    // The send mute zeroes what leaves the node; no frame held gives 3.
    obs->muteRealTimeCommnicationSend(true);
    EXPECT_EQ(Send(777)[0], 0);
    CRefPtr<CDatBuf> out = NewBuf(640);
    EXPECT_EQ(aux.ProcessOutput(0, out), QT_S_NO_MORE_ITEM);
}

}  // namespace
