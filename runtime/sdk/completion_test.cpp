/*
 * Tests completion callbacks, from latch and fan-out to the main-thread adapters, and the timers
 * that tick through such an adapter. The fixture fixes the main thread and the tests poll its
 * queue themselves, so they can check the state before and after a queued delivery. Timer tests
 * use the real worker task, so they wait with WaitFor for its effects instead of expecting them at
 * once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/base/xp_time.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/av_timer.h"
#include "runtime/sdk/count_down_latch.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_test_util.h"

namespace korvane::av {
namespace {

using testing::RecordingCallback;
using testing::WaitFor;

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        // The queue is shared by the whole process; draining it here keeps calls left by an
        // earlier test from arriving in the middle of this one.
        MainThreadHelp::GetInstance()->Poll();
        m_record.Attach(new RecordingCallback);
    }
    void Poll() { MainThreadHelp::GetInstance()->Poll(); }
    AVScopePtr<RecordingCallback> m_record;
};

TEST_F(CompletionTest, LatchCompletesOnceWithFirstError) {
    // The second row counts down once more than its count: the latch has completed with 0, so the
    // late 5 must neither change the result nor cause a second call. In the third row the success
    // is passed over and 9, the first error, wins over the later 4.
    const struct {
        int count;
        std::vector<std::pair<int, std::string>> results;
        int code;
        std::string info;
    } cases[] = {
        {2, {{5, "A"}, {7, "B"}}, 5, "A"},
        {1, {{0, ""}, {5, "late"}}, 0, ""},
        {3, {{0, "ok"}, {9, "first"}, {4, "second"}}, 9, "first"},
    };
    for (const auto& c : cases) {
        AVScopePtr<RecordingCallback> record;
        record.Attach(new RecordingCallback);
        AVScopePtr<CountDownLatch> latch;
        ASSERT_TRUE(CountDownLatch::CreateInstance(c.count, record.get(), latch));
        for (const auto& [error, info] : c.results) latch->CountDown(error, info);
        // Read without a Poll, so the latch has to complete before the last CountDown returns.
        const auto calls = record->Calls();
        ASSERT_EQ(calls.size(), 1u) << c.count;
        EXPECT_EQ(calls[0].code, c.code);
        EXPECT_EQ(calls[0].info, c.info);
    }
}

TEST_F(CompletionTest, MultiCallbackCallsInOrder) {
    std::vector<int> order;
    struct Ordered : AVCallback {
        Ordered(std::vector<int>* order, int id) : m_order(order), m_id(id) {}
        void OnComplete(int code, const std::string& info) override {
            EXPECT_EQ(code, 3);
            EXPECT_EQ(info, "x");
            m_order->push_back(m_id);
        }
        std::vector<int>* m_order;
        int m_id;
    };
    AVScopePtr<AVMultiCallback> multi;
    ASSERT_TRUE(AVMultiCallback::CreateInstance(multi));
    AVScopePtr<AVCallback> first, second;
    first.Attach(new Ordered(&order, 1));
    second.Attach(new Ordered(&order, 2));
    multi->AddCallback(first.get());
    // A null callback between two real ones must be accepted without disturbing their order.
    multi->AddCallback(nullptr);
    multi->AddCallback(second.get());
    multi->OnComplete(3, "x");
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(CompletionTest, SafeAdapterDefersDuringCallThenDeliversOnMainThread) {
    AVScopePtr<AVCallbackSafeOnMainThread> adapter;
    // A new adapter starts out deferring, as if the public call it serves were still running;
    // SetDeferred(false) below marks that call's return.
    adapter.Attach(new AVCallbackSafeOnMainThread);
    adapter->SetSink(m_record.get());

    // Inside the public call: not delivered before the call returns, but at the next Poll.
    adapter->OnComplete(1, "inside");
    EXPECT_TRUE(m_record->Calls().empty());
    adapter->SetDeferred(false);
    Poll();
    ASSERT_EQ(m_record->Calls().size(), 1u);
    EXPECT_EQ(m_record->Calls()[0].info, "inside");

    // After the call: on the main thread at once; from another thread at the next Poll.
    adapter->OnComplete(2, "main");
    ASSERT_EQ(m_record->Calls().size(), 2u);
    // Joining first means the worker's OnComplete has returned, so the unchanged count shows that
    // the call was queued rather than merely not made yet.
    std::thread([&] { adapter->OnComplete(3, "worker"); }).join();
    EXPECT_EQ(m_record->Calls().size(), 2u);
    Poll();
    const auto calls = m_record->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].code, 3);
    EXPECT_EQ(calls[2].thread, CurrentThreadId());
}

TEST_F(CompletionTest, ProxyAlwaysQueuesAndCountsSwitches) {
    AVScopePtr<AVCallbackOnMainThreadProxy> proxy;
    proxy.Attach(new AVCallbackOnMainThreadProxy(m_record.get()));
    // Called on the main thread itself, yet it must still wait for the Poll.
    proxy->OnComplete(4, "queued");
    EXPECT_TRUE(m_record->Calls().empty());
    Poll();
    ASSERT_EQ(m_record->Calls().size(), 1u);
    EXPECT_EQ(proxy->GetSwitchCount(), 1u);
    // Reading the count resets it, so the second read sees 0.
    EXPECT_EQ(proxy->GetSwitchCount(), 0u);
}

// Counts ticks on the main thread with their arrival time.
class TickCounter : public AVTimerCallBack {
public:
    void OnTimer(AVTimerCallBack*) override {
        if (CurrentThreadId() != MainThreadHelp::GetInstance()->GetMainThreadId()) ++wrong_thread;
        if (ticks++ == 0) first_tick_ms = xp_gettickcount();
    }
    // Plain integers suffice when ticks come through the main-thread adapter, because they are
    // then written and read on one thread.
    int ticks = 0;
    int wrong_thread = 0;
    uint64_t first_tick_ms = 0;
};

TEST(AVTimerIdTest, FirstTimerOfTheProcessGetsE00001) {
    // The id counter is process-wide, so the check runs in a fresh process of this binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the binary anew instead of only forking, so timers created by
    // earlier tests have not moved the counter. The verdict travels as the exit code, and _Exit
    // ends the child before the scope pointers release the timer.
    EXPECT_EXIT(
        {
            AVScopePtr<TickCounter> counter;
            counter.Attach(new TickCounter);
            AVScopePtr<AVTimer> timer;
            const bool created = CreateAVTimer(timer, counter.get());
            std::_Exit(created && timer->GetTimerId() == 0xE00001u ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AVTimerIdTest, IdsCountFromE00001AndWrapAfterF00000) {
    EXPECT_EQ(AVTimer::NextTimerId(0xE00000), 0xE00001u);
    // 0xF00000 is still a valid id; only the step after it wraps. The wrap lands on 0xE00000
    // itself, an id the first round skips because it starts at counter + 1.
    EXPECT_EQ(AVTimer::NextTimerId(0xEFFFFF), 0xF00000u);
    EXPECT_EQ(AVTimer::NextTimerId(0xF00000), 0xE00000u);
    EXPECT_EQ(AVTimer::NextTimerId(0xE00000), 0xE00001u);
}

TEST_F(CompletionTest, TimerTicksOnMainThreadAndStopsWithLastReference) {
    AVScopePtr<TickCounter> counter;
    counter.Attach(new TickCounter);
    AVScopePtr<CAVTimerCallBackOnMainThread> adapter;
    adapter.Attach(new CAVTimerCallBackOnMainThread);
    adapter->SetSink(counter.get());

    AVScopePtr<AVTimer> timer;
    EXPECT_FALSE(CreateAVTimer(timer, nullptr));
    ASSERT_TRUE(CreateAVTimer(timer, adapter.get()));
    AVScopePtr<AVTimer> second;
    ASSERT_TRUE(CreateAVTimer(second, adapter.get()));
    // Holds because no other timer is created between the two.
    EXPECT_EQ(second->GetTimerId(), AVTimer::NextTimerId(timer->GetTimerId()));
    second.reset();
    adapter.reset();  // the timer keeps it

    const uint64_t started = xp_gettickcount();
    timer->Start(500, false);
    timer->Start(20, false);  // already started (in order on the worker task): the interval stays
    // Ticks come only through Poll, on this thread.
    ASSERT_TRUE(WaitFor(
        [&] {
            MainThreadHelp::GetInstance()->Poll();
            return counter->ticks > 0;
        },
        10000));
    EXPECT_TRUE(timer->IsStart());
    // Allows 50 ms of slack below the 500 ms interval; had the second Start taken effect, the
    // first tick would have come after about 20 ms.
    EXPECT_GE(counter->first_tick_ms - started, 450u);
    EXPECT_EQ(counter->wrong_thread, 0);
    // With a 20 ms interval there would be many ticks by 700 ms; with 500 ms at most two.
    const int ticks_at_first = counter->ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_LE(counter->ticks - ticks_at_first, 2);

    timer.reset();  // last reference: stopped and deleted on the worker task, releasing the adapter
    // A count of 1 leaves only the test's own pointer: the timer has let go of the adapter, and
    // the adapter of its sink.
    EXPECT_TRUE(WaitFor([&] { return counter->GetRefCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    MainThreadHelp::GetInstance()->Poll();  // ticks queued before the stop may still arrive
    const int ticks_after_stop = counter->ticks;
    // Spans more than two 500 ms intervals, so a timer still running would have queued further
    // ticks for the Poll below.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(counter->ticks, ticks_after_stop);
}

TEST_F(CompletionTest, TimerStopOnStoppedTimerDoesNothing) {
    AVScopePtr<TickCounter> counter;
    counter.Attach(new TickCounter);
    AVScopePtr<AVTimer> timer;
    // Bound without the main-thread adapter, so ticks reach the counter on the worker task; the
    // test therefore reads none of its tick fields.
    ASSERT_TRUE(CreateAVTimer(timer, counter.get()));
    // Must leave the timer startable: the started flag is false, so the worker step returns before
    // KillTimer.
    timer->Stop();
    timer->Start(30, false);
    // Start only pushes a hop from this thread, so the flag turns true some time later. Waiting
    // for it makes the next Stop act on a timer that really runs.
    ASSERT_TRUE(WaitFor([&] { return timer->IsStart(); }));
    timer->Stop();
    ASSERT_TRUE(WaitFor([&] { return !timer->IsStart(); }));
    // The deletion on the worker task releases the callback.
    timer.reset();
    EXPECT_TRUE(WaitFor([&] { return counter->GetRefCount() == 1; }));
}

}  // namespace
}  // namespace korvane::av
