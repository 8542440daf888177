#pragma once
// CNetTrafficStatistics: the process-wide counter of the bytes sent and received (with their IPv4
// and TCP/UDP headers), kept only on network types 2 and above; it also holds the network type.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvane::av {

class CNetTrafficStatistics {
public:
    // The process's counter, created on the first call (safe from any thread).
    static CNetTrafficStatistics* Instance();
    // Deletes the counter, if any; the next Instance creates a fresh one.
    static void Destroy();

    virtual ~CNetTrafficStatistics() = default;

    // Zeroes both sizes; 0.
    virtual int ResetDataSize();
    // Adds size bytes plus 40 (TCP) or 28 (UDP) header bytes, only on network types 2 and above.
    virtual void AddUploadDataSize(int size, int isTcp);
    virtual void AddDownloadDataSize(int size, int isTcp);
    // The counted bytes.
    virtual int64_t GetUploadDataSize();
    virtual int64_t GetDownloadDataSize();
    // Upload plus download bytes, 0 below 500; reset zeroes both sizes afterwards.
    virtual int64_t GetTotalDataSize(bool reset);
    // The network type (0 until set).
    virtual void SetApnType(int type);
    virtual int GetApnType();

protected:
    CNetTrafficStatistics() = default;

private:
    // Header bytes added to a payload: IPv4 with TCP or with UDP.
    static int64_t WithHeaders(int size, int isTcp) { return int64_t{size} + (isTcp ? 40 : 28); }
    bool Counting() const { return static_cast<unsigned>(m_apnType.load()) >= 2; }

    std::atomic<int64_t> m_upSize{0};    // bytes sent
    std::atomic<int64_t> m_downSize{0};  // bytes received
    std::atomic<int> m_apnType{0};       // network type

    static std::mutex s_lock;  // guards creation and deletion
    static std::atomic<CNetTrafficStatistics*> s_statistics;
};

}  // namespace korvane::av
