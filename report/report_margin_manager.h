#pragma once
// ReportMarginManager: how long two answers wait for their hop to the main thread. Four marks in ms
// of the monotonic clock (low 32 bits), each written and read whole.
#include <atomic>
#include <cstdint>

namespace korvane::av {

class ReportMarginManager {
public:
    // The process-wide instance.
    static ReportMarginManager* GetInstance();

    void Mark01Begin();
    void Mark01End();
    void Mark109Begin();
    void Mark109End();
    // (01-end - 01-begin) + (109-end - 109-begin) in unsigned 32-bit arithmetic, ms.
    uint32_t GetTotalGap() const;
    void Clear();

private:
    std::atomic<uint32_t> m_01Begin{0}, m_01End{0}, m_109Begin{0}, m_109End{0};
};

}  // namespace korvane::av
