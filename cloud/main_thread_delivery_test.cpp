/*
 * Tests how request results reach their targets: through the adapter that hops to the main thread
 * and deletes itself, the adapter whose delivery can be deferred, the delegate that holds its host
 * weakly, and the completion adapters that map failure codes. Results from elsewhere are produced
 * on short threads that are joined at once, and stay queued until the test's own thread, acting as
 * the main thread, polls.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cloud/av_callback_adapter.h"
#include "cloud/cloud_test_util.h"
#include "cloud/i_multi_video_cs_cmd_callback.h"
#include "cloud/multi_video_cs_cmd_callback_on_main_thread.h"
#include "cloud/multi_video_cs_cmd_callback_safe_delegate.h"
#include "cloud/report_margin_manager.h"
#include "runtime/sdk/sdk_test_util.h"

namespace korvane::av {
namespace {

using testing::PollUntil;
using testing::RecordingCsCmdCallback;
using testing::RecordingReport;

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        // Runs whatever an earlier test left queued, so that it cannot mix with the results of
        // this one.
        MainThreadHelp::GetInstance()->Poll();
        target.Attach(new RecordingCsCmdCallback);
    }
    AVScopePtr<RecordingCsCmdCallback> target;
    RecordingReport report;
};

TEST_F(DeliveryTest, ResultFromAnotherThreadReachesTheTargetOnTheMainThreadWithMarks) {
    CBIBuffer payload;
    payload.CopyFrom(reinterpret_cast<const uint8_t*>("abc"), 3);
    // The adapters are created raw and not freed here: each takes one result and deletes itself
    // after delivering it.
    auto* ok = new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindAppCommand);
    auto* failed = new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindAppCommand);
    auto* config = new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindConfig);
    ReportMarginManager::GetInstance().Clear();
    // Joining before the checks fixes the queue order as success, failure, config, which the
    // indexes into results below rely on.
    std::thread([&] {
        ok->OnSuccess(0, payload);
        failed->OnError(0, 7001, "http request failed");
        config->OnError(0, 5, "config text");
    }).join();
    EXPECT_EQ(target->Count(), 0u) << "nothing reaches the target before the main thread polls";
    // The margin measures the success's wait for the main thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(PollUntil([&] { return target->Count() == 3; }));
    const uint32_t main = MainThreadHelp::GetInstance()->GetMainThreadId();
    EXPECT_TRUE(target->results[0].ok);
    EXPECT_EQ(target->results[0].text, "abc");
    EXPECT_EQ(target->results[1].code, 7001);
    EXPECT_EQ(target->results[1].text, "http request failed");
    EXPECT_EQ(target->results[2].code, 5);
    for (const auto& r : target->results) EXPECT_EQ(r.thread, main);
    using Mark = std::tuple<uint32_t, uint32_t, int>;
    // Only the two kKindAppCommand adapters report a node: 0 for the success and the error's own
    // code, 7001, for the failure. The kKindConfig error with code 5 reaches the target but leaves
    // no entry.
    EXPECT_EQ(report.Nodes(), (std::vector<Mark>{Mark{10000, 10102, 0}, Mark{10000, 10102, 7001}}));
    // Only a lower bound is checked, because a loaded machine may wait longer than the 30 ms
    // sleep.
    EXPECT_GE(ReportMarginManager::GetInstance().GetTotalGap(), 30u);

    // A failure sets no margin marks.
    ReportMarginManager::GetInstance().Clear();
    auto* late = new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindAppCommand);
    std::thread([&] { late->OnError(0, 7001, "x"); }).join();
    // The same wait as above: had OnError set the marks, the gap would now be about 30 instead of
    // 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(PollUntil([&] { return target->Count() == 4; }));
    EXPECT_EQ(ReportMarginManager::GetInstance().GetTotalGap(), 0u);
}

TEST_F(DeliveryTest, MissingTargetStillEndsTheAdapter) {
    auto* adapter = new IMultiVideoCsCmdCallback(nullptr, 0, IMultiVideoCsCmdCallback::kKindConfig);
    adapter->OnError(0, 1, "x");  // on the main thread: delivered (to nobody) and deleted at once
    EXPECT_EQ(target->Count(), 0u);
}

// A result that comes after the application stopped polling stays queued until the process exits;
// the adapter goes with the queued hop then (run in a fresh process of this binary, which exits with
// the hop still queued).
TEST(DeliveryAtExitTest, AResultStillQueuedAtExitFreesItsAdapter) {
    // This style starts the test binary anew instead of only forking, so the child does not
    // inherit a queue or threads from tests that ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit destroys static objects but does not unwind the stack, and nothing in the block
    // deletes the adapter, so the text can only come from the teardown of the queued hop.
    EXPECT_EXIT(
        {
            MainThreadHelp::GetInstance()->Init();
            struct Noting : IMultiVideoCsCmdCallback {
                Noting() : IMultiVideoCsCmdCallback(nullptr, 0, kKindConfig) {}
                // Writes to stderr because that is the stream EXPECT_EXIT matches its text
                // against.
                ~Noting() override { std::fputs("adapter freed\n", stderr); }
            };
            auto* adapter = new Noting;
            std::thread([adapter] { adapter->OnSuccess(0, CBIBuffer()); }).join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "adapter freed");
}

TEST_F(DeliveryTest, QueueAlwaysHoldsAResultUntilTheNextPoll) {
    AVScopePtr<MultiVideoCsCmdCallbackOnMainThread> adapter;
    adapter.Attach(new MultiVideoCsCmdCallbackOnMainThread);
    adapter->SetSink(target.get());
    adapter->SetDeferred(true);
    adapter->OnError(3, "inside the call");
    EXPECT_EQ(target->Count(), 0u);
    // The flag is read when a result arrives, not when it is delivered: error 3 is already queued
    // and still needs the Poll after deferral is switched off.
    adapter->SetDeferred(false);
    MainThreadHelp::GetInstance()->Poll();
    ASSERT_EQ(target->Count(), 1u);
    adapter->OnError(4, "direct");  // on the main thread and not deferred: at once
    ASSERT_EQ(target->Count(), 2u);
    EXPECT_EQ(target->results[1].code, 4);
}

// The delegate is a template that calls these two methods by name, so a host needs no callback
// interface, only an AVObject base for its weak pointer.
class Host : public AVObject {
public:
    void MultiVideoCsCmd_OnSuccess(const CBIBuffer&) { ++successes; }
    void MultiVideoCsCmd_OnError(int, const std::string&) { ++errors; }
    int successes = 0;
    int errors = 0;
};

TEST_F(DeliveryTest, SafeDelegateDropsResultsForAHostThatIsGone) {
    AVScopePtr<Host> host;
    host.Attach(new Host);
    AVScopePtr<MultiVideoCsCmdCallbackSafeDelegate<Host>> delegate;
    delegate.Attach(new MultiVideoCsCmdCallbackSafeDelegate<Host>);
    delegate->SetAdapterHost(host->GetWeakPtr<Host>());
    delegate->OnSuccess(CBIBuffer());
    delegate->OnError(1, "");
    EXPECT_EQ(host->successes, 1);
    EXPECT_EQ(host->errors, 1);
    // Drops the last strong reference. The delegate keeps only its weak pointer, which no longer
    // yields a host.
    host.reset();
    delegate->OnSuccess(CBIBuffer());  // must not touch the freed host
}

// Code 6012 becomes 1005 and the other failures become 65536. The original code is kept in the
// text, as in "busy(im_code=6012)", and an empty text is first replaced by "Connect unknown
// error".
TEST_F(DeliveryTest, CompletionAdaptersMapChannelFailures) {
    AVScopePtr<testing::RecordingCallback> callback;
    callback.Attach(new testing::RecordingCallback);
    struct Case {
        int code;
        const char* text;
        int expected_code;
        const char* expected_text;
    } cases[] = {
        {6012, "busy", 1005, "busy(im_code=6012)"},
        {7001, "http request failed", 65536, "http request failed(im_code=7001)"},
        {42, "", 65536, "Connect unknown error(im_code=42)"},
    };
    for (const Case& c : cases) (new AVCallBackAdapter2(callback.get()))->OnError(0, c.code, c.text);
    (new AVCallBackAdapter2(callback.get()))->OnSuccess(0, CBIBuffer());
    (new AVCallBackAdapter(callback.get()))->OnError(6012, "");
    // Read without a Poll: on the main thread each adapter delivers within its own call, so all
    // five results are already there, in call order.
    const auto calls = callback->Calls();
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].code, cases[i].expected_code);
        EXPECT_EQ(calls[i].info, cases[i].expected_text);
    }
    EXPECT_EQ(calls[3].code, 0);
    EXPECT_EQ(calls[3].info, "");
    // The code and the text are mapped independently: 6012 still gives 1005 although its text was
    // empty.
    EXPECT_EQ(calls[4].code, 1005);
    EXPECT_EQ(calls[4].info, "Connect unknown error(im_code=6012)");
}

}  // namespace
}  // namespace korvane::av
