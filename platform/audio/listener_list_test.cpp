#include "platform/audio/listener_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vyx::platform::audio {
namespace {

// A unit adds its own listener while its caller holds a lock that another listener, running on the
// notifying thread, waits for: the add must not wait for that listener, or the two threads hold each
// other up for good.
TEST(ListenerListTest, AListenerIsAddedWhileAnotherRunsWaitingForTheAddersLock) {
    ListenerList list;
    std::mutex callersLock;
    std::promise<void> running;
    list.Add([&](DeviceEvent, uint32_t) {
        running.set_value();
        std::lock_guard guard(callersLock);
    });
    std::unique_lock held(callersLock);
    std::thread notifier([&] { list.Notify({{DeviceEvent::kDefaultOutput, 1}}); });
    running.get_future().wait();
    std::future<int> added =
        std::async(std::launch::async, [&] { return list.Add([](DeviceEvent, uint32_t) {}); });
    const bool addReturned = added.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    held.unlock();
    notifier.join();
    ASSERT_TRUE(addReturned) << "the add waited for a running listener";
    EXPECT_GT(added.get(), 0);
}

// Once Remove returns the listener never runs again: a removal from another thread waits for a run in
// progress, and a listener may remove itself (or another) while it runs.
TEST(ListenerListTest, ARemovedListenerNeverRunsAgain) {
    ListenerList list;
    std::atomic<int> runs{0};
    std::atomic<bool> removed{false}, ranAfterRemoval{false};
    const int token = list.Add([&](DeviceEvent, uint32_t) {
        if (removed.load()) ranAfterRemoval = true;
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    std::thread notifier([&] {
        for (int i = 0; i < 200; ++i) list.Notify({{DeviceEvent::kDefaultInput, 1}});
    });
    while (runs.load() < 3) std::this_thread::yield();
    EXPECT_EQ(list.Remove(token), kOk);
    removed = true;
    notifier.join();
    EXPECT_FALSE(ranAfterRemoval.load());
    EXPECT_EQ(list.Remove(token), kErrBadArgument);

    std::vector<int> calls;
    int second = 0;
    const int first = list.Add([&](DeviceEvent, uint32_t id) {
        calls.push_back(1);
        list.Remove(second);
        list.Remove(static_cast<int>(id));
    });
    second = list.Add([&](DeviceEvent, uint32_t) { calls.push_back(2); });
    list.Notify({{DeviceEvent::kDataSource, static_cast<uint32_t>(first)}, {DeviceEvent::kDataSource, 0}});
    EXPECT_EQ(calls, std::vector<int>{1});
}

}  // namespace
}  // namespace vyx::platform::audio
