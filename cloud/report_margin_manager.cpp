/*
 * Keeps four clock marks in one process-wide object and adds up the two waits they enclose. The
 * marks are independent atomics that publish no other data, so relaxed order is enough.
 */
#include "cloud/report_margin_manager.h"

#include "runtime/base/xp_time.h"

namespace korvane::av {

namespace {
uint32_t NowMs() {
    return static_cast<uint32_t>(xp_gettickcount());
}
}  // namespace

ReportMarginManager& ReportMarginManager::GetInstance() {
    static ReportMarginManager instance;
    return instance;
}

void ReportMarginManager::Mark01Begin() {
    m_01Begin.store(NowMs(), std::memory_order_relaxed);
}

void ReportMarginManager::Mark01End() {
    m_01End.store(NowMs(), std::memory_order_relaxed);
}

void ReportMarginManager::Mark109Begin() {
    m_109Begin.store(NowMs(), std::memory_order_relaxed);
}

void ReportMarginManager::Mark109End() {
    m_109End.store(NowMs(), std::memory_order_relaxed);
}

uint32_t ReportMarginManager::GetTotalGap() const {
    // Unsigned subtraction stays right when the 32-bit tick wraps between two marks: 0x40 -
    // 0xFFFFFF00 gives 0x140, or 320 ms. A difference is a wait only once both marks of its pair
    // are set.
    const uint32_t gap01 =
        m_01End.load(std::memory_order_relaxed) - m_01Begin.load(std::memory_order_relaxed);
    const uint32_t gap109 =
        m_109End.load(std::memory_order_relaxed) - m_109Begin.load(std::memory_order_relaxed);
    return gap01 + gap109;
}

void ReportMarginManager::Clear() {
    SetMarks(0, 0, 0, 0);
}

void ReportMarginManager::SetMarks(uint32_t begin01, uint32_t end01, uint32_t begin109, uint32_t end109) {
    m_01Begin.store(begin01, std::memory_order_relaxed);
    m_01End.store(end01, std::memory_order_relaxed);
    m_109Begin.store(begin109, std::memory_order_relaxed);
    m_109End.store(end109, std::memory_order_relaxed);
}

}  // namespace korvane::av
