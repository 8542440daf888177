/*
 * Drives a capture node with a fake device fed from a queue and checks the buffers, flags, events
 * and return codes that come out. The fixture connects the node to a context and to a recording
 * receiver. Tests that deliver audio start the node and queue frames with Feed, whose signal wakes
 * the node's thread; that thread pulls the frames through FillBuffer. Since delivery is
 * asynchronous, they wait for counts with WaitFor before they judge the record. The last two tests
 * need no thread and call the node directly.
 */
#include "engine/nodes/aud_cap_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/graph/par_ctx.h"
#include "engine/graph/test_nodes.h"
#include "engine/nodes/node_test_util.h"
#include "engine/nodes/null_audio_devices_test_util.h"

namespace {

using namespace TE;
using namespace TE::testing;

// A capture device that holds whole 20 ms frames queued by the test and answers FillBuffer
// from them, as a device ring filled by the input callback does.
class CapDouble : public NullCapDevice {
public:
    CapDouble() : NullCapDevice("cap") {}
    // Stops the thread while FillBuffer's override, the lock and the queue still exist; a base
    // destructor would run after they are gone.
    ~CapDouble() override { BeforeStopParser(); }
    int InitCapture() override { return m_nInitRc; }
    int FillBuffer(uint8_t* dst, int bytes, uint32_t*, int* delay, uint64_t&) override {
        std::lock_guard guard(m_lock);
        // Only a front frame of exactly the requested size is handed out. A 500-sample frame has
        // 1000 bytes, does not match a request for 1920, and so stays and holds back the frames
        // behind it.
        if (m_frames.empty() || static_cast<int>(m_frames.front().size() * 2) != bytes) return 0;
        std::memcpy(dst, m_frames.front().data(), static_cast<size_t>(bytes));
        // Removed before the delay is computed, so the delay covers only what is still waiting: 14
        // frames after the first of 15.
        m_frames.pop_front();
        *delay = static_cast<int>(m_frames.size()) * bytes;
        return bytes;
    }
    // Queues n frames of the given sample value and wakes the thread once, like one callback.
    void Feed(int n, int16_t value, int samples = 960) {
        {
            std::lock_guard guard(m_lock);
            for (int i = 0; i < n; ++i) m_frames.emplace_back(static_cast<size_t>(samples), value);
        }
        // Signalled after the lock is released, so the woken thread does not run straight into a
        // held m_lock.
        ActiveEvent();
    }
    size_t Waiting() {
        std::lock_guard guard(m_lock);
        return m_frames.size();
    }
    int m_nInitRc = 0;

private:
    std::mutex m_lock;
    std::deque<std::vector<int16_t>> m_frames;
};

// Locked because events can arrive on the capture thread while the test thread counts them.
struct EventRecorder : CEngineEventSink {
    void HandleEngineEvent(unsigned id, unsigned, unsigned) override {
        std::lock_guard guard(lock);
        ids.push_back(id);
    }
    int Count(unsigned id) {
        std::lock_guard guard(lock);
        return static_cast<int>(std::count(ids.begin(), ids.end(), id));
    }
    std::mutex lock;
    std::vector<unsigned> ids;
};

// Polls for about two seconds (400 x 5 ms) and checks one last time. The predicate can run many
// times, so it must tolerate repeated calls.
template <class Pred>
bool WaitFor(Pred pred) {
    for (int i = 0; i < 400; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != l.npos; });
}

struct CapFixture : ::testing::Test {
    void SetUp() override {
        ctx.SetNotify(&events);
        cap.SetCtx(&ctx);
        cap.SetParserNotify(&notify);
        // A 20 ms frame is then 960 samples or 1920 bytes, which matches Feed's default.
        ASSERT_EQ(cap.SetOutputType(0, Pcm16(48000, 1)), 0);
    }
    // Also runs after a failed ASSERT, so the thread is stopped before the context is detached on
    // that path too.
    void TearDown() override {
        cap.BeforeStopParser();
        cap.SetCtx(nullptr);
    }
    ScopedDevUnit dev;
    EngineLogCapture log;
    EventRecorder events;
    CParCtx ctx;
    RecordingNotify notify;
    // Declared last and therefore destroyed first, while the context, the receiver and the event
    // sink it points to are still alive.
    CapDouble cap;
};

TEST_F(CapFixture, OneWakeDeliversAtMostElevenFramesAndTheFirstCarriesTheType) {
    EngineLogCapture::Take();
    ASSERT_EQ(cap.AfterStartParser(), 0);
    EXPECT_EQ(cap.AfterStartParser(), 0);  // a second start starts nothing
    cap.Feed(15, 100);
    ASSERT_TRUE(WaitFor([&] { return HasLine(EngineLogCapture::Take(), "NotifyBuffer runs too slow"); }));
    EXPECT_EQ(notify.Count(), 11u);
    EXPECT_EQ(cap.Waiting(), 4u);
    // No new frame arrives here, so the four left behind need a signal of their own.
    cap.ActiveEvent();
    ASSERT_TRUE(WaitFor([&] { return notify.Count() == 15; }));
    EXPECT_FALSE(HasLine(EngineLogCapture::Take(), "NotifyBuffer runs too slow"));
    EXPECT_EQ(cap.BeforeStopParser(), 0);

    const std::vector<Delivered> got = notify.Take();
    ASSERT_EQ(got.size(), 16u);  // 15 frames and the end of stream
    EXPECT_EQ(got[0].flags, 0x200Cu | DBF_TYPE_CHANGED);
    EXPECT_TRUE(got[0].hasType);
    for (size_t i = 1; i < 15; ++i) {
        EXPECT_EQ(got[i].flags, 0x200Cu) << i;
        EXPECT_FALSE(got[i].hasType) << i;
        EXPECT_EQ(got[i].length, 1920);
        EXPECT_EQ(got[i].ts - got[i - 1].ts, 200000) << "stream time continues by 20 ms";
    }
    EXPECT_EQ(got[15].flags, DBF_EOS);
    EXPECT_EQ(got[15].length, 0);
    EXPECT_EQ(events.Count(CAP_EVENT_THREAD_BEGIN), 1);
}

TEST_F(CapFixture, WakeWithLessThanAFrameDeliversNothing) {
    ASSERT_EQ(cap.AfterStartParser(), 0);
    EngineLogCapture::Take();
    cap.Feed(1, 100, 500);  // half a frame
    cap.Feed(1, 100);       // a later whole frame stays behind the half one
    // A fixed pause, because the absence of a delivery cannot be polled for.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(notify.Count(), 0u);
    EXPECT_FALSE(HasLine(EngineLogCapture::Take(), "runs too slow"));
}

TEST_F(CapFixture, EndOfStreamOnStopExceptInThePlaybackScene) {
    // The same node is restarted for each scene; Take empties the record, so every round counts
    // from zero to 3 again.
    for (const int scene : {2, 0, 8}) {
        dev.unit.scene = scene;
        ASSERT_EQ(cap.AfterStartParser(), 0);
        cap.Feed(3, 10);
        ASSERT_TRUE(WaitFor([&] { return notify.Count() == 3; }));
        cap.BeforeStopParser();
        const std::vector<Delivered> got = notify.Take();
        const auto eos =
            std::count_if(got.begin(), got.end(), [](const Delivered& d) { return d.flags == DBF_EOS; });
        EXPECT_EQ(eos, scene == 2 ? 0 : 1) << scene;
        EXPECT_NE(got.back().flags == DBF_EOS, scene == 2) << scene;
        // Every restart announces the type again.
        EXPECT_TRUE(got.front().flags & DBF_TYPE_CHANGED) << scene;
    }
}

TEST_F(CapFixture, SignalDetectionRaisesItsEventOnceAfter251Frames) {
    struct Case {
        int16_t value;
        int samplesLoud;  // loud samples per frame (the rest carry value)
        unsigned event;   // 0: none
    };
    const Case cases[] = {{20, 0, CAP_EVENT_NO_SIGNAL}, {500, 0, CAP_EVENT_WEAK_SIGNAL}, {2000, 960, 0}};
    for (const Case& c : cases) {
        // A fresh node, recorder and context per case, so no detection state carries over.
        CapDouble node;
        EventRecorder rec;
        CParCtx c2;
        c2.SetNotify(&rec);
        node.SetCtx(&c2);
        RecordingNotify out;
        node.SetParserNotify(&out);
        ASSERT_EQ(node.SetOutputType(0, Pcm16(48000, 1)), 0);
        ASSERT_EQ(node.AfterStartParser(), 0);
        // Batches of ten stay below the eleven-frame limit of one wake.
        for (int i = 0; i < 30; ++i) node.Feed(10, c.value);
        ASSERT_TRUE(WaitFor([&] { return out.Count() == 300; }));
        // The node is declared before its context and receivers and so outlives them; it has to be
        // stopped and detached here.
        node.BeforeStopParser();
        node.SetCtx(nullptr);
        for (unsigned id : {CAP_EVENT_NO_SIGNAL, CAP_EVENT_WEAK_SIGNAL}) {
            EXPECT_EQ(rec.Count(id), id == c.event ? 1 : 0) << c.value << " event " << id;
        }
    }
}

TEST(AudCapBase, DigitalGainClampsAndUnityLeavesSamplesAlone) {
    CapDouble cap;
    const int16_t pcm[] = {20000, -20000, 100, -1};
    CRefPtr<CDatBuf> buf = SampleBuf(pcm);
    cap.OnDigitalGain(1.0f);
    cap.ApplyDigitalGain(buf);
    EXPECT_EQ(SamplesOf(buf), (std::vector<int16_t>{20000, -20000, 100, -1}));
    cap.OnDigitalGain(2.0f);
    cap.ApplyDigitalGain(buf);
    // Doubling gives 40000 and -40000, which are cut to the 16-bit limits; the small samples just
    // double.
    EXPECT_EQ(SamplesOf(buf), (std::vector<int16_t>{32767, -32768, 200, -2}));
}

TEST(AudCapBase, TypesVirtualMicGainAndStartFailures) {
    CapDouble cap;
    EXPECT_EQ(cap.AfterStartParser(), static_cast<int>(0xFFFFFFFF));  // no type yet
    EXPECT_EQ(cap.SetOutputType(0, Pcm16(22050, 1)), static_cast<int>(0xFFFFFFFF));
    EXPECT_EQ(cap.SetOutputType(1, Pcm16(48000, 1)), static_cast<int>(0x80000002));
    ParBufReq_t req{};
    ASSERT_EQ(cap.GetOutputBufReq(0, &req), 0);
    // The request before any accepted type equals 20 ms of 48 kHz stereo: 48000 x 2 channels x 2
    // bytes / 50.
    EXPECT_EQ(req.nSize, 3840);
    EXPECT_EQ(cap.GetParserFlags(), 25u);

    ASSERT_EQ(cap.SetOutputType(0, Pcm16(16000, 2)), 0);
    cap.m_nInitRc = -1;
    EXPECT_EQ(cap.AfterStartParser(), static_cast<int>(0x80010001));
    EXPECT_FALSE(cap.IsDevStarted());

    EngineLogCapture log;
    const struct {
        uint32_t vol;
        bool accepted;
    } gains[] = {{399, false}, {400, true}, {2097120, true}, {2097121, false}};
    for (const auto& g : gains) {
        // Sets a known accepted gain first, so a refused value shows as 1000 / 65535 left in
        // place. The upper limit 2097120 is a gain of exactly 32.
        cap.SetVirtual_Mic_Gain(1000);
        cap.SetVirtual_Mic_Gain(g.vol);
        const float want =
            g.accepted ? static_cast<float>(g.vol / 65535.0) : static_cast<float>(1000 / 65535.0);
        EXPECT_FLOAT_EQ(cap.GetVirtualMicGain(), want) << g.vol;
        EXPECT_EQ(HasLine(EngineLogCapture::Take(), "wrong param: vol"), !g.accepted) << g.vol;
    }
}

}  // namespace
