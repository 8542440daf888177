/*
 * Gathers a number of results and hands the outcome to one callback. CountDown stores an error
 * before it decrements, so the final call can also report its own error.
 */
#include "runtime/sdk/count_down_latch.h"

namespace korvane::av {

bool CountDownLatch::CreateInstance(int count, AVCallback* callback, AVScopePtr<CountDownLatch>& out) {
    out.Attach(new CountDownLatch(count, callback));
    return true;
}

void CountDownLatch::CountDown(int error, const std::string& info) {
    if (error != 0 && m_error == 0) {
        m_error = error;
        m_info = info;
    }
    // fetch_sub returns the old value: from a count of 2, the second call computes 1 - 1 = 0 and
    // completes.
    if (m_count.fetch_sub(1) - 1 != 0) return;
    if (m_callback) m_callback->OnComplete(m_error, std::string(m_info));
}

void CountDownLatch::CancellWait(int code, const std::string& info) {
    if (m_callback) m_callback->OnComplete(code, info);
}

}  // namespace korvane::av
