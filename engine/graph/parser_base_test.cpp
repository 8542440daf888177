/*
 * Checks node defaults and the graph context through the fake nodes of test_nodes.h, without
 * building a graph. The first two tests cover the transform base: how the modes offered on one
 * side depend on the other, and how the buffer size follows the accepted type. The third covers
 * defaults of renderers and sources. The last drives one CParCtx through registration, named
 * methods and listeners, and its steps build on each other.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/graph/par_ctx.h"
#include "engine/graph/test_nodes.h"
#include "engine/os/zoft_log.h"

namespace TE {
namespace {

using namespace TE::testing;

TEST(XFormParserBaseTest, StreamModesFollowTheOtherSide) {
    FakeXform xf("xf", nullptr);
    int mode = 0;
    // With no mode chosen yet, the input lists push, then pull, then the end.
    EXPECT_EQ(xf.GetInputStreamMode(0, 0, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PUSH);
    EXPECT_EQ(xf.GetInputStreamMode(0, 1, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PULL);
    EXPECT_EQ(xf.GetInputStreamMode(0, 2, &mode), QT_S_NO_MORE_ITEM);

    // Fixing the output to pull leaves pull as the input's only offer, so index 1 is now past the
    // end.
    EXPECT_EQ(xf.SetOutputStreamMode(0, STREAM_MODE_PULL), 0);
    EXPECT_EQ(xf.GetInputStreamMode(0, 0, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PULL);
    EXPECT_EQ(xf.GetInputStreamMode(0, 1, &mode), QT_S_NO_MORE_ITEM);

    FakeXform other("other", nullptr);
    EXPECT_EQ(other.SetInputStreamMode(0, STREAM_MODE_PULL), 0);
    EXPECT_EQ(other.SetOutputStreamMode(0, STREAM_MODE_PUSH), -1);  // stored, but refused
    // The refused push still decides what the input offers, although the input itself was set to
    // pull.
    EXPECT_EQ(other.GetInputStreamMode(0, 0, &mode), 0);
    EXPECT_EQ(mode, STREAM_MODE_PUSH);

    // A null result pointer and a pin out of range give different error codes.
    EXPECT_EQ(xf.GetInputStreamMode(0, 0, nullptr), QT_E_POINTER);
    EXPECT_EQ(xf.GetInputStreamMode(1, 0, &mode), QT_E_INVALID_ARG);
    EXPECT_EQ(xf.SetInputType(1, nullptr), QT_E_INVALID_ARG);
}

TEST(XFormParserBaseTest, BufferRequirementFollowsTheStoredType) {
    FakeXform xf("xf", nullptr);
    ParBufReq_t req{};
    ASSERT_EQ(xf.SetInputType(0, PcmType(48000, 2)), 0);
    ASSERT_EQ(xf.GetInputBufReq(0, &req), 0);
    EXPECT_EQ(req.nCount, 1);
    // 3840 bytes are 960 frames x 2 channels x 2 bytes, or 20 ms at 48000 Hz with 16-bit samples.
    EXPECT_EQ(req.nSize, 3840);

    CParStrmType* raw = nullptr;
    CParStrmType::CreateAudio(&raw, 4129, 48000, 2, 16, 200000, 32000);  // Opus: not PCM
    CRefPtr<CParStrmType> opus;
    opus.Attach(raw);
    // Narrows the accepted formats to 48000 Hz stereo: the Opus type passes, and the 8000 Hz mono
    // type below is refused.
    xf.m_accept = {{48000, 2}};
    ASSERT_EQ(xf.SetInputType(0, opus), 0);
    ASSERT_EQ(xf.GetInputBufReq(0, &req), 0);
    // A type that is not PCM gets a fixed 1024 bytes instead of a size worked out from its rate.
    EXPECT_EQ(req.nSize, 1024);

    EXPECT_EQ(xf.SetInputType(0, PcmType(8000, 1)), -1);  // refused: the stored type stays
    ASSERT_EQ(xf.GetInputBufReq(0, &req), 0);
    EXPECT_EQ(req.nSize, 1024);
    EXPECT_EQ(xf.GetInputBufReq(1, &req), QT_E_INVALID_ARG);
}

TEST(ParserBaseTest, DefaultModesAndHooks) {
    FakeRnd rnd("rnd", nullptr);
    int mode = 0;
    EXPECT_EQ(rnd.GetInputStreamMode(5, 0, &mode), 0);  // the pin is not checked
    EXPECT_EQ(mode, STREAM_MODE_PUSH);
    EXPECT_EQ(rnd.GetInputStreamMode(0, 1, &mode), QT_S_NO_MORE_ITEM);
    // Mode 0 is refused as well, so a pin cannot be put back to STREAM_MODE_NONE this way.
    EXPECT_EQ(rnd.SetInputStreamMode(0, 0), -1);
    EXPECT_EQ(rnd.SetInputStreamMode(0, STREAM_MODE_PULL), -1);
    EXPECT_EQ(rnd.SetInputStreamMode(0, STREAM_MODE_PUSH), 0);
    EXPECT_EQ(rnd.ProcessOutput(0, nullptr), -1);
    EXPECT_EQ(rnd.GetClockTime(nullptr, nullptr), -1);
    FakeSrc src("src", nullptr);
    // 9 is PARSER_FLAG_SRC (0x1) with PARSER_FLAG_SELF_PUSH (0x8).
    EXPECT_EQ(src.GetParserFlags(), 9u);
    EXPECT_EQ(src.ProcessInput(0, nullptr), -1);
    // Without a callback interface a notification has nowhere to go.
    EXPECT_EQ(src.HandleUpstreamNotify(0, 1, 0, 0), -1);
    EXPECT_EQ(src.HandleDownstreamNotify(0, 1, 0, 0), 0);  // no inputs
}

// Uses all three arguments, so the result shows that object, argument and length each arrive.
int AddOne(void* obj, void* arg, int len) {
    return *static_cast<int*>(obj) + *static_cast<int*>(arg) + len;
}
// Its -99 would show up below if a duplicate name replaced the first entry.
int Never(void*, void*, int) {
    return -99;
}

TEST(ParCtxTest, RegistryIdsMethodsAndListeners) {
    EngineLogCapture log;
    CParCtx ctx;
    {
        // The inner scope destroys both nodes before the context, so their destructors have to
        // unregister them.
        FakeSrc a("a", nullptr);
        FakeRnd b("b", nullptr);
        a.SetCtx(&ctx);
        b.SetCtx(&ctx);
        a.SetCtx(&ctx);  // registered once
        EXPECT_EQ(a.GetParserId(), 0);
        EXPECT_EQ(b.GetParserId(), 1);
        EXPECT_EQ(ctx.GetParserCount(), 2);
    }
    EXPECT_EQ(ctx.GetParserCount(), 0);  // destroyed nodes leave the registry

    int base = 10;
    ctx.add_methods(&base, "add", &AddOne);
    ctx.add_methods(&base, "add", &Never);
    {
        const std::vector<std::string> lines = EngineLogCapture::Take();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("[ERROR] add_methods :"), std::string::npos);
        EXPECT_NE(lines.back().find("name:add has exist!!!"), std::string::npos);
    }
    // Starts at a value that is no valid index, so the call below works only if the lookup wrote
    // 0. The failed lookup of "missing" must leave that 0 in place.
    unsigned id = 7;
    {
        // _unsafe_get_methods_id takes no lock itself, so the caller holds it.
        CSysAutoLock guard(&ctx.GetMethodLock());
        ASSERT_EQ(ctx._unsafe_get_methods_id("add", id), 0);
        EXPECT_EQ(ctx._unsafe_get_methods_id("missing", id), -1);
    }
    int arg = 5;
    // 10 + 5 + 1 = 16.
    EXPECT_EQ(ctx.call_method_id(id, &arg, 1), 16);
    EXPECT_EQ(ctx.call_method_id(1, &arg, 1), -1);  // id equal to the number of methods

    struct Listener : CParserEventNotify {
        void NotifyParserEvent(unsigned id, SysGenericType_t a, SysGenericType_t) override {
            seen.push_back(static_cast<int>(id) + static_cast<int>(a));
        }
        std::vector<int> seen;
    } l1, l2;
    ctx.InstallParserEventListener(3002, &l1);
    ctx.InstallParserEventListener(1001, &l2);
    ctx.InstallParserEventListener(3002, nullptr);
    ctx.InstallParserEventListener(3002, &l1);  // duplicates are kept
    ctx.NotifyParserEvent(3002, 1, 0);
    // Each call records 3002 + 1 = 3003, twice because l1 is installed twice for this id; l2 waits
    // for 1001 and stays empty.
    EXPECT_EQ(l1.seen, (std::vector<int>{3003, 3003}));
    EXPECT_TRUE(l2.seen.empty());
    ctx.ClearParserEventListeners();
    EXPECT_EQ(ctx.GetListenerCount(), 0);
}

}  // namespace
}  // namespace TE
