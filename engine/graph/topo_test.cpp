#include "engine/graph/topo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/graph/test_nodes.h"
#include "engine/os/zoft_log.h"

namespace TE {
namespace {

using namespace TE::testing;

using Names = std::vector<std::string>;

// A transform that notes whether two threads were ever inside its ProcessOutput at once, staying
// inside long enough that the other pushers arrive while it is there.
class OverlapXform : public FakeXform {
public:
    using FakeXform::FakeXform;
    int ProcessOutput(int pin, CDatBuf* buf) override {
        if (m_nInside.fetch_add(1) != 0) m_bOverlap = true;
        if (m_pReenter != nullptr && m_nDepth++ == 0) m_nReentered = m_pReenter->ProcessPushOutputs();
        std::this_thread::sleep_for(std::chrono::microseconds(m_nStayUs));
        m_nInside.fetch_sub(1);
        return FakeXform::ProcessOutput(pin, buf);
    }
    std::atomic<int> m_nInside{0};
    std::atomic<bool> m_bOverlap{false};
    int m_nStayUs = 200;
    // When set, the first output call pushes this node's outputs again from inside (as a pull made
    // during a push comes back to the node); the overlap count then rightly sees two calls.
    CTopoNode* m_pReenter = nullptr;
    int m_nDepth = 0;
    int m_nReentered = -100;
};

// source -> transform -> renderer, linked in push mode.
template <class Xform>
class ChainOf : public ::testing::Test {
protected:
    void SetUp() override {
        m_topo.Init();
        m_pSrc = m_topo.AddParser(&m_src);
        m_pXf = m_topo.AddParser(&m_xf);
        m_pRnd = m_topo.AddParser(&m_rnd);
    }
    void TearDown() override {
        m_topo.Stop();
        m_topo.Uninit();
    }
    void LinkChain() {
        ASSERT_EQ(m_topo.Link(m_pSrc, m_pXf, nullptr, 0), 0);
        ASSERT_EQ(m_topo.Link(m_pXf, m_pRnd, nullptr, 0), 0);
    }
    std::vector<std::string> TakeLog() { return EngineLogCapture::Take(); }

    EngineLogCapture m_log;
    HookLog m_hooks;
    FakeSrc m_src{"src", &m_hooks};
    Xform m_xf{"xf", &m_hooks};
    FakeRnd m_rnd{"rnd", &m_hooks};
    CTopo m_topo;
    CTopoNode* m_pSrc = nullptr;
    CTopoNode* m_pXf = nullptr;
    CTopoNode* m_pRnd = nullptr;
};
class ChainTest : public ChainOf<FakeXform> {};
// The same chain whose transform notes overlapping pushes.
class PushGateTest : public ChainOf<OverlapXform> {};

TEST_F(ChainTest, StartsDownstreamFirstAndStopsUpstreamFirst) {
    LinkChain();
    EXPECT_EQ(m_src.GetParserId(), 0);
    EXPECT_EQ(m_rnd.GetParserId(), 2);
    ASSERT_EQ(m_topo.Start(), 0);
    EXPECT_TRUE(m_topo.IsStarted());
    EXPECT_EQ(m_topo.GetCtx().m_pClock, &m_rnd);
    EXPECT_EQ(m_hooks.Only("BeforeStart"), (Names{"rnd", "xf", "src"}));
    EXPECT_EQ(m_hooks.Only("Start"), (Names{"rnd", "xf", "src"}));
    EXPECT_EQ(m_hooks.Only("AfterStart"), (Names{"rnd", "xf", "src"}));
    EXPECT_TRUE(m_pXf->IsStreamingAllowed());

    m_hooks.calls.clear();
    EXPECT_EQ(m_topo.Stop(), 0);
    EXPECT_EQ(m_hooks.Only("BeforeStop"), (Names{"src", "xf", "rnd"}));
    EXPECT_EQ(m_hooks.Only("Stop"), (Names{"src", "xf", "rnd"}));
    EXPECT_EQ(m_hooks.Only("AfterStop"), (Names{"src", "xf", "rnd"}));
    EXPECT_FALSE(m_pXf->IsStreamingAllowed());
    // Each pass finishes before the next begins.
    EXPECT_EQ(m_hooks.calls.front(), "BeforeStop:src");
    EXPECT_EQ(m_hooks.calls.back(), "AfterStop:rnd");
}

TEST_F(ChainTest, StopOfUnstartedGraphOnlyLogs) {
    LinkChain();
    TakeLog();
    EXPECT_EQ(m_topo.Stop(), 0);
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("$ Begin CTopo::Stop\n"), std::string::npos) << log[0];
    EXPECT_TRUE(m_hooks.calls.empty());
}

TEST_F(ChainTest, OutOfRangePinIsRefusedWithoutLog) {
    TakeLog();
    struct Case {
        int outPin;
        int inPin;
    };
    for (const Case c : {Case{1, 0}, Case{0, 1}, Case{-1, 0}, Case{0, -1}, Case{21, 0}}) {
        EXPECT_EQ(m_topo.Link(m_pSrc, c.outPin, m_pXf, c.inPin, nullptr, 0), QT_E_INVALID_ARG)
            << c.outPin << "," << c.inPin;
    }
    EXPECT_EQ(m_topo.Link(m_pSrc, 0, nullptr, 0, nullptr, 0), QT_E_INVALID_ARG);
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(m_pXf->GetInputMode(0), 0);
}

TEST_F(ChainTest, LinkPoolTakesTheLargerSizeAndCount) {
    m_src.m_oReq = ParBufReq_t{5, 3840, 0};
    m_rnd.m_oReq = ParBufReq_t{1, 1920, 0};
    ASSERT_EQ(m_topo.Link(m_pSrc, m_pRnd, nullptr, 0), 0);

    CDatBlkAlloc* pool = m_pSrc->GetOutputBlkAlloc(0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, m_pRnd->GetInputBlkAlloc(0));
    EXPECT_EQ(pool->GetBlkSize(), 3840);
    EXPECT_EQ(pool->GetAllocRef()->FreeCount(), 5);
    EXPECT_EQ(m_pSrc->GetOutputMode(0), STREAM_MODE_PUSH);
    const auto log = TakeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("[INFO] TopoNode: LINK [src[0](0) ==> rnd[2](0), type=[CAT_AUDIO : TYPE_PCM : "
                              "[sr=48000, ch=2, b=16] ]]\n"),
              std::string::npos)
        << log.back();
}

TEST_F(ChainTest, TransformAsksOneFrameOfItsInputType) {
    m_xf.m_accept = {{48000, 1}};
    ASSERT_EQ(m_topo.Link(m_pXf, m_pRnd, nullptr, 0), 0);  // agreed on the transform's output
    ParBufReq_t req{};
    ASSERT_EQ(m_xf.GetOutputBufReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nSize, 1920);  // 48000 Hz mono, 20 ms
}

TEST_F(ChainTest, RefusedProposalFallsBackToUpstreamList) {
    m_xf.m_accept = {{48000, 2}};
    auto proposal = PcmType(16000, 1);  // the transform refuses it
    ASSERT_EQ(m_topo.Link(m_pSrc, 0, m_pXf, 0, proposal, 0), 0);
    ParBufReq_t req{};
    m_xf.GetInputBufReq(0, &req);
    EXPECT_EQ(req.nSize, 3840);  // 48000 Hz stereo was agreed
}

TEST_F(ChainTest, FailedTypeNegotiationUnlinks) {
    m_xf.m_accept = {{8000, 1}};
    TakeLog();
    EXPECT_EQ(m_topo.Link(m_pSrc, 0, m_pXf, 0, nullptr, 0), -1);
    CTopoNode* peer = reinterpret_cast<CTopoNode*>(1);
    EXPECT_EQ(m_pSrc->GetDownStream(0, &peer), 0);
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(m_pSrc->GetOutputBlkAlloc(0), nullptr);
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("[Error]Link Faild, TopoNode: LINK [src[0](0) ==> xf[1](0)]\n"), std::string::npos);
}

TEST_F(ChainTest, FailingSecondBeforeStartUnwindsTheFirst) {
    LinkChain();
    m_xf.m_nBeforeStartRc = QT_E_START_ENGINE;
    EXPECT_EQ(m_topo.Start(), QT_E_START_ENGINE);
    EXPECT_FALSE(m_topo.IsStarted());
    EXPECT_EQ(m_hooks.Only("AfterStop"), (Names{"rnd"}));
    EXPECT_TRUE(m_hooks.Only("Start").empty());
}

TEST_F(ChainTest, FailingAfterStartUnwindsEverything) {
    LinkChain();
    m_src.m_nAfterStartRc = -1;
    EXPECT_EQ(m_topo.Start(), -1);
    EXPECT_EQ(m_hooks.Only("BeforeStop"), (Names{"rnd", "xf"}));
    EXPECT_EQ(m_hooks.Only("Stop"), (Names{"rnd", "xf", "src"}));
    EXPECT_EQ(m_hooks.Only("AfterStop"), (Names{"rnd", "xf", "src"}));
    EXPECT_FALSE(m_pRnd->IsStreamingAllowed());
}

TEST_F(ChainTest, FailingStartStopsOnlyTheStartedNodes) {
    LinkChain();
    m_xf.m_nStartRc = -1;
    EXPECT_EQ(m_topo.Start(), -1);
    EXPECT_EQ(m_hooks.Only("Stop"), (Names{"rnd"}));
    EXPECT_EQ(m_hooks.Only("AfterStop"), (Names{"rnd", "xf", "src"}));
}

TEST_F(ChainTest, MoreOutputRepeatsThePushWithinOneReceive) {
    LinkChain();
    ASSERT_EQ(m_topo.Start(), 0);
    m_xf.m_script = {QT_S_MORE_ITEMS, QT_S_MORE_ITEMS, QT_S_MORE_ITEMS, 0};
    EXPECT_EQ(m_src.PushOne(), 0);
    EXPECT_EQ(m_xf.m_nInputs.load(), 1);
    EXPECT_EQ(m_rnd.m_nReceived.load(), 4);

    // Need-input delivers nothing and is reported; "taken, nothing to push" pushes nothing.
    m_xf.m_script.clear();
    m_xf.m_nOutputs = 0;
    m_xf.m_script = {QT_S_NEED_INPUT};
    EXPECT_EQ(m_src.PushOne(), QT_S_NEED_INPUT);
    m_xf.m_nInputRc = PARSER_INPUT_NO_PUSH;
    EXPECT_EQ(m_src.PushOne(), 0);
    EXPECT_EQ(m_rnd.m_nReceived.load(), 4);
    m_xf.m_nInputRc = -7;
    EXPECT_EQ(m_src.PushOne(), -1);
}

TEST_F(ChainTest, NotificationsTravelThroughDefaultHandlers) {
    LinkChain();
    // From the source down: the transform passes it on, the renderer has no outputs (0).
    EXPECT_EQ(m_pSrc->SendNotifyDownstream(0, 2, 1, 2), 0);
    // From the renderer up: the transform passes it to the source, which has no inputs.
    EXPECT_EQ(m_pRnd->SendNotifyUpstream(0, 2, 1, 2), 0);
    EXPECT_EQ(m_pRnd->SendNotifyUpstream(1, 2, 1, 2), QT_E_INVALID_ARG);
    EXPECT_EQ(m_pSrc->GetDownstreamParserStreamType(1, 0, nullptr), QT_S_NO_MORE_ITEM);
}

TEST_F(ChainTest, PushesFromTwoThreadsAreDelivered) {
    LinkChain();
    ASSERT_EQ(m_topo.Start(), 0);
    constexpr int kPerThread = 300;
    auto pusher = [this] {
        for (int i = 0; i < kPerThread; ++i) m_src.PushOne();
    };
    std::thread a(pusher);
    std::thread b(pusher);
    a.join();
    b.join();
    EXPECT_EQ(m_rnd.m_nReceived.load(), 2 * kPerThread);
}

TEST_F(PushGateTest, PushesOfOneNodeFromSeveralThreadsNeverOverlap) {
    LinkChain();
    ASSERT_EQ(m_topo.Start(), 0);
    constexpr int kThreads = 3;
    constexpr int kPerThread = 40;
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t) {
        pushers.emplace_back([this] {
            for (int i = 0; i < kPerThread; ++i) m_src.PushOne();
        });
    }
    for (std::thread& t : pushers) t.join();
    EXPECT_FALSE(m_xf.m_bOverlap.load());
    EXPECT_EQ(m_xf.m_nInputs.load(), kThreads * kPerThread);
    EXPECT_EQ(m_rnd.m_nReceived.load(), kThreads * kPerThread);
}

TEST_F(PushGateTest, ANodeCanPushAgainFromInsideItsOwnPush) {
    m_xf.m_nStayUs = 0;
    LinkChain();
    ASSERT_EQ(m_topo.Start(), 0);
    m_xf.m_pReenter = m_pXf;
    // The same thread gets in again at once (a second thread would wait here for ever).
    EXPECT_EQ(m_src.PushOne(), 0);
    EXPECT_EQ(m_xf.m_nReentered, 0);
    EXPECT_EQ(m_rnd.m_nReceived.load(), 2);
    // And leaves the gate open behind it: another thread's push goes through.
    m_xf.m_pReenter = nullptr;
    std::thread other([this] { m_src.PushOne(); });
    other.join();
    EXPECT_EQ(m_rnd.m_nReceived.load(), 3);
}

TEST(TopoTest, PullThroughTransformFetchesItsInputOnce) {
    HookLog hooks;
    FakeXform gen{"gen", &hooks};  // an upstream node that can answer pulls
    FakeXform xf{"xf", &hooks};
    FakeRnd rnd{"rnd", &hooks};
    rnd.m_bPull = true;
    CTopo topo;
    topo.Init();
    CTopoNode* pGen = topo.AddParser(&gen);
    CTopoNode* pXf = topo.AddParser(&xf);
    CTopoNode* pRnd = topo.AddParser(&rnd);
    // Linked from the renderer up, so that the renderer's pull mode propagates upstream.
    ASSERT_EQ(topo.Link(pXf, pRnd, nullptr, 0), 0);
    ASSERT_EQ(topo.Link(pGen, pXf, nullptr, 0), 0);
    EXPECT_EQ(pXf->GetInputMode(0), STREAM_MODE_PULL);
    EXPECT_EQ(pGen->GetOutputMode(0), STREAM_MODE_PULL);
    // The generator has an unconnected input: it gets pools of its own at start.
    pGen->Start();
    pXf->Start();
    pRnd->Start();

    xf.m_script = {QT_S_NEED_INPUT, 0};
    EXPECT_EQ(rnd.PullOne(), 0);
    EXPECT_EQ(gen.m_nOutputs.load(), 1);
    EXPECT_EQ(xf.m_nInputs.load(), 1);
    EXPECT_EQ(xf.m_nOutputs.load(), 2);
    EXPECT_EQ(rnd.m_nReceived.load(), 0);  // process = false: the caller uses the buffer

    CDatBuf* raw = nullptr;
    ASSERT_EQ(pRnd->GetInputBuffer(0, &raw), 0);
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    EXPECT_EQ(pRnd->PullInput(0, buf, true), 0);
    EXPECT_EQ(rnd.m_nReceived.load(), 1);
    EXPECT_EQ(pRnd->PullInput(1, buf, true), -1);
    EXPECT_EQ(pGen->PullInput(0, buf, true), -1);  // unlinked input
    topo.Uninit();
}

// A transform that passes its input's block on, or (m_bOwn) writes three bytes into a block of its own.
class PassXform : public FakeXform {
public:
    using FakeXform::FakeXform;
    unsigned GetParserFlags() override { return FakeXform::GetParserFlags() | PARSER_FLAG_PASS_BLOCK; }
    int ProcessInput(int pin, CDatBuf* buf) override {
        m_pHeld = buf;
        return FakeXform::ProcessInput(pin, buf);
    }
    int ProcessOutput(int, CDatBuf* buf) override {
        m_bOfferedBlock = buf->m_pBlk != nullptr;
        if (!m_pHeld) return QT_S_NEED_INPUT;
        if (m_bOwn) {
            if (m_pNotify->AttachOutputBlock(0, buf) != 0) return -1;
            m_nAttachedLength = buf->m_nLength;
            buf->m_nLength = 3;
        } else {
            m_pHeld->CopyTo(buf);
        }
        m_pHeld = nullptr;
        return 0;
    }
    CRefPtr<CDatBuf> m_pHeld;
    bool m_bOwn = false;
    bool m_bOfferedBlock = true;
    int m_nAttachedLength = -1;
};

// A renderer keeping the block and length of each buffer it takes in.
class BlockRnd : public FakeRnd {
public:
    using FakeRnd::FakeRnd;
    int ProcessInput(int pin, CDatBuf* buf) override {
        m_blocks.emplace_back(buf->m_pBlk.Get());
        m_lengths.push_back(buf->m_nLength);
        return FakeRnd::ProcessInput(pin, buf);
    }
    std::vector<CRefPtr<CDatBlk>> m_blocks;
    std::vector<int> m_lengths;
};

TEST(TopoTest, PassBlockNodeGetsHeadersAndTakesBlocksOnlyWhenAsked) {
    HookLog hooks;
    FakeSrc src{"src", &hooks};
    PassXform pass{"pass", &hooks};
    BlockRnd rnd{"rnd", &hooks};
    rnd.m_oReq = {1, 4000, 0};
    CTopo topo;
    topo.Init();
    CTopoNode* pSrc = topo.AddParser(&src);
    CTopoNode* pPass = topo.AddParser(&pass);
    CTopoNode* pRnd = topo.AddParser(&rnd);
    ASSERT_EQ(topo.Link(pSrc, pPass, nullptr, 0), 0);
    ASSERT_EQ(topo.Link(pPass, pRnd, nullptr, 0), 0);
    ASSERT_EQ(topo.Start(), 0);

    // Passed on: the renderer gets the source's block and length; the node was offered none.
    CDatBuf* raw = nullptr;
    ASSERT_EQ(pPass->GetOutputBuffer(0, &raw), 0);
    EXPECT_EQ(raw->m_pBlk.Get(), nullptr);
    EXPECT_EQ(raw->m_nLength, 0);
    raw->Release();
    ASSERT_EQ(src.PushOne(), 0);
    EXPECT_FALSE(pass.m_bOfferedBlock);
    ASSERT_EQ(rnd.m_blocks.size(), 1u);
    ASSERT_NE(rnd.m_blocks[0].Get(), nullptr);
    EXPECT_EQ(rnd.m_lengths[0], 3840);
    EXPECT_EQ(rnd.m_blocks[0]->GetSize(), 3840);

    // Written: a whole block of the downstream link's pool (the larger request), then the node's length.
    pass.m_bOwn = true;
    ASSERT_EQ(src.PushOne(), 0);
    ASSERT_EQ(rnd.m_blocks.size(), 2u);
    EXPECT_EQ(pass.m_nAttachedLength, 4000);
    EXPECT_EQ(rnd.m_blocks[1]->GetSize(), 4000);
    EXPECT_EQ(rnd.m_lengths[1], 3);
    // A buffer that has a block keeps it.
    ASSERT_EQ(pPass->GetOutputBuffer(0, &raw), 0);
    ASSERT_EQ(pPass->AttachOutputBlock(0, raw), 0);
    CDatBlk* first = raw->m_pBlk.Get();
    EXPECT_EQ(pPass->AttachOutputBlock(0, raw), 0);
    EXPECT_EQ(raw->m_pBlk.Get(), first);
    EXPECT_EQ(pPass->AttachOutputBlock(1, raw), -1);
    raw->Release();
    topo.Stop();
    topo.Uninit();
}

TEST(TopoTest, PullFromPassBlockNodeDeliversTheUpstreamBlock) {
    HookLog hooks;
    FakeXform gen{"gen", &hooks};
    PassXform pass{"pass", &hooks};
    FakeRnd rnd{"rnd", &hooks};
    rnd.m_bPull = true;
    CTopo topo;
    topo.Init();
    CTopoNode* pGen = topo.AddParser(&gen);
    CTopoNode* pPass = topo.AddParser(&pass);
    CTopoNode* pRnd = topo.AddParser(&rnd);
    ASSERT_EQ(topo.Link(pPass, pRnd, nullptr, 0), 0);
    ASSERT_EQ(topo.Link(pGen, pPass, nullptr, 0), 0);
    pGen->Start();
    pPass->Start();
    pRnd->Start();

    // The renderer's buffer comes without a block; the generator writes into a whole block of its
    // own, which the renderer then holds.
    CDatBuf* raw = nullptr;
    ASSERT_EQ(pRnd->GetInputBuffer(0, &raw), 0);
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    EXPECT_EQ(buf->m_pBlk.Get(), nullptr);
    ASSERT_EQ(pRnd->PullInput(0, buf, false), 0);
    EXPECT_EQ(gen.m_nOutputs.load(), 1);
    EXPECT_EQ(pass.m_nInputs.load(), 1);
    ASSERT_NE(buf->m_pBlk.Get(), nullptr);
    EXPECT_EQ(buf->m_pBlk->GetSize(), 3840);
    EXPECT_EQ(buf->m_nLength, 10);
    buf = nullptr;
    topo.Uninit();
}

TEST(TopoTest, NodeReachableFromTwoSourcesStartsOnce) {
    HookLog hooks;
    FakeSrc a{"a", &hooks};
    FakeSrc b{"b", &hooks};
    FakeRnd rnd{"rnd", &hooks};
    CTopo topo;
    topo.Init();
    CTopoNode* pA = topo.AddParser(&a);
    CTopoNode* pB = topo.AddParser(&b);
    CTopoNode* pRnd = topo.AddParser(&rnd);
    // Both sources feed the renderer's one input (only the order matters here).
    ASSERT_EQ(topo.Link(pA, pRnd, nullptr, 0), 0);
    ASSERT_EQ(topo.Link(pB, pRnd, nullptr, 0), 0);
    ASSERT_EQ(topo.Start(), 0);
    EXPECT_EQ(hooks.Only("Start"), (Names{"rnd", "a", "b"}));
    EXPECT_EQ(topo.Stop(), 0);
    EXPECT_EQ(hooks.Only("Stop"), (Names{"b", "a", "rnd"}));
    topo.Uninit();
}

TEST(TopoTest, UnconnectedOutputGetsStubPoolsAtStart) {
    HookLog hooks;
    FakeSrc src{"src", &hooks};
    CTopo topo;
    topo.Init();
    CTopoNode* pSrc = topo.AddParser(&src);
    CDatBuf* raw = nullptr;
    EXPECT_EQ(pSrc->GetOutputBuffer(0, &raw), -1);  // no pools before start
    EXPECT_EQ(pSrc->GetOutputBuffer(1, &raw), QT_E_INVALID_ARG);
    EXPECT_EQ(pSrc->GetOutputBuffer(0, nullptr), QT_E_POINTER);
    ASSERT_EQ(topo.Start(), 0);
    ASSERT_EQ(pSrc->GetOutputBuffer(0, &raw), 0);
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    EXPECT_EQ(buf->m_nLength, 3840);
    EXPECT_EQ(src.PushOne(), 0);  // unlinked output: delivered nowhere
    topo.Uninit();
    EXPECT_EQ(topo.GetCtx().m_pBufAlloc.Get(), nullptr);
}

}  // namespace
}  // namespace TE
