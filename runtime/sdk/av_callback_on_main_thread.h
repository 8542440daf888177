#pragma once
// Completion adapters: AVCallbackSafeOnMainThread delivers an AVCallback's completion on the main
// thread (queued while deferred); AVCallbackOnMainThreadProxy always queues and counts the thread
// switches; AVMultiCallback fans one completion out to several callbacks in order.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/sdk/av_adapter_on_thread.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class AVCallbackSafeOnMainThread : public AVAdapterOnThread<AVCallback, AVMainThreadTaskSchedule> {
public:
    // Queued for the main thread while deferred, else delivered as OnCompleteSafe.
    void OnComplete(int code, const std::string& info) override;
    // Delivers to the sink now on the main thread, else queues the delivery (callback kept alive).
    void OnCompleteSafe(AVCallback* callback, int code, const std::string& info);
};

// The shared part of the always-deferred proxies: the sink taken at construction.
template <class Sink>
class AVThreadSafeProxy : public Sink {
public:
    explicit AVThreadSafeProxy(Sink* sink) : m_sink(sink) {}

protected:
    AVScopePtr<Sink> m_sink;
    std::atomic<bool> m_deferred{true};
};

class AVCallbackOnMainThreadProxy : public AVThreadSafeProxy<AVCallback>,
                                    public AVMultiThreadObject<AVMainThreadTaskSchedule>,
                                    public CAsynCall {
public:
    explicit AVCallbackOnMainThreadProxy(AVCallback* callback) : AVThreadSafeProxy<AVCallback>(callback) {}

    // Always queued for the main thread (one switch counted).
    void OnComplete(int code, const std::string& info) override;
    // Calls the held callback on the main thread, else queues the call (one switch counted).
    void OnCompleteSafe(AVCallback* callback, int code, const std::string& info);
    // The switches counted since the last call; resets the count.
    uint32_t GetSwitchCount() { return m_switchCount.exchange(0); }

private:
    std::atomic<uint32_t> m_switchCount{0};
};

class AVMultiCallback : public AVCallback {
public:
    // A new empty fan-out with one reference.
    static bool CreateInstance(AVScopePtr<AVMultiCallback>& out);
    // Appends callback (null or dying adds nothing).
    void AddCallback(AVCallback* callback);
    // Drops every callback.
    void RemoveAllCallbacks();
    // Calls every callback in the order of addition with the same code and text.
    void OnComplete(int code, const std::string& info) override;

private:
    std::mutex m_lock;
    std::vector<AVScopePtr<AVCallback>> m_callbacks;
};

}  // namespace korvane::av
