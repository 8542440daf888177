#pragma once
// CountDownLatch: completes one callback when a count of results has arrived, with the first
// non-zero error among them. Count-downs of one latch come from one thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class CountDownLatch : public AVObject {
public:
    // A new latch of count results with one reference; callback may be null.
    static bool CreateInstance(int count, AVCallback* callback, AVScopePtr<CountDownLatch>& out);

    // One result: keeps the first non-zero error and its text; the count-down reaching exactly 0
    // completes the callback with the kept error and text. Later count-downs deliver nothing.
    void CountDown(int error, const std::string& info);
    // Completes the callback now with code and text, whatever the count.
    void CancellWait(int code, const std::string& info);
    // The current count.
    int GetCount() const { return m_count.load(); }

private:
    CountDownLatch(int count, AVCallback* callback) : m_count(count), m_callback(callback) {}

    std::atomic<int32_t> m_count;
    int32_t m_error = 0;
    std::string m_info;
    AVScopePtr<AVCallback> m_callback;
};

}  // namespace korvane::av
