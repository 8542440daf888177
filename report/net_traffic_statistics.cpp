/*
 * Keeps one counter per process, created on demand by Instance and freed by Destroy. SetApnType
 * decides whether the two Add calls count anything, so it has to run before the traffic it should
 * cover. The sizes and the type are separate atomics; s_lock covers only creation and deletion.
 */
#include "report/net_traffic_statistics.h"

#include "runtime/sdk/log_writer.h"

#define TRAFFIC_LOG(...) VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag, __VA_ARGS__)

namespace korvane::av {

std::mutex CNetTrafficStatistics::s_lock;
std::atomic<CNetTrafficStatistics*> CNetTrafficStatistics::s_statistics{nullptr};

CNetTrafficStatistics* CNetTrafficStatistics::Instance() {
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object, without taking the lock.
    if (CNetTrafficStatistics* held = s_statistics.load(std::memory_order_acquire)) return held;
    std::lock_guard<std::mutex> guard(s_lock);
    // Another thread may have created the counter before this one got the lock. Relaxed is enough
    // here, as the mutex orders the two.
    CNetTrafficStatistics* held = s_statistics.load(std::memory_order_relaxed);
    if (!held) {
        held = new CNetTrafficStatistics();
        s_statistics.store(held, std::memory_order_release);
        TRAFFIC_LOG("CNetTrafficStatistics s_statsitics = %p.", static_cast<void*>(held));
    }
    return held;
}

void CNetTrafficStatistics::Destroy() {
    std::lock_guard<std::mutex> guard(s_lock);
    // Pointers obtained from Instance earlier must not be used after this. With no counter, null
    // is deleted, which does nothing.
    delete s_statistics.exchange(nullptr);
}

int CNetTrafficStatistics::ResetDataSize() {
    TRAFFIC_LOG("CNetTrafficStatistics::ResetDataSize.");
    m_upSize = 0;
    m_downSize = 0;
    return 0;
}

void CNetTrafficStatistics::AddUploadDataSize(int size, int isTcp) {
    if (Counting()) m_upSize += WithHeaders(size, isTcp);
}

void CNetTrafficStatistics::AddDownloadDataSize(int size, int isTcp) {
    if (Counting()) m_downSize += WithHeaders(size, isTcp);
}

int64_t CNetTrafficStatistics::GetUploadDataSize() {
    const int64_t size = m_upSize.load();
    TRAFFIC_LOG("CNetTrafficStatistics::GetUploadDataSize. m_apnType = %d, m_upSize = %ld.", m_apnType.load(),
                static_cast<long>(size));
    return size;
}

int64_t CNetTrafficStatistics::GetDownloadDataSize() {
    const int64_t size = m_downSize.load();
    TRAFFIC_LOG("CNetTrafficStatistics::GetDownloadDataSize. m_apnType = %d, m_downSize = %ld.",
                m_apnType.load(), static_cast<long>(size));
    return size;
}

int64_t CNetTrafficStatistics::GetTotalDataSize(bool reset) {
    const int64_t total = m_downSize.load() + m_upSize.load();
    TRAFFIC_LOG("CNetTrafficStatistics::GetTotalDataSize. m_apnType = %d, totalSize = %ld", m_apnType.load(),
                static_cast<long>(total));
    if (reset) ResetDataSize();
    // The floor changes only the result: 499 counted bytes are logged as 499, returned as 0 and
    // still cleared by reset.
    return total < 500 ? 0 : total;
}

void CNetTrafficStatistics::SetApnType(int type) {
    m_apnType = type;
    TRAFFIC_LOG("CNetTrafficStatistics::SetApnType. m_apnType = %d", type);
}

int CNetTrafficStatistics::GetApnType() {
    return m_apnType.load();
}

}  // namespace korvane::av
