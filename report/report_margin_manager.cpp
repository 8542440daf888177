/*
 * Stamps the begin and end of two waits into one process-wide object and adds up both differences
 * on request. Each mark is a separate atomic, so no lock is taken and the marks are not read as
 * one snapshot.
 */
#include "report/report_margin_manager.h"

#include "runtime/base/xp_time.h"

namespace korvane::av {

namespace {
uint32_t NowMs() {
    // Dropping the high bits is harmless to differences: begin 0xFFFFFFF0 and end 0x10 still give
    // 32 ms.
    return static_cast<uint32_t>(xp_gettickcount());
}
}  // namespace

ReportMarginManager* ReportMarginManager::GetInstance() {
    static ReportMarginManager instance;
    return &instance;
}

void ReportMarginManager::Mark01Begin() {
    m_01Begin.store(NowMs());
}
void ReportMarginManager::Mark01End() {
    m_01End.store(NowMs());
}
void ReportMarginManager::Mark109Begin() {
    m_109Begin.store(NowMs());
}
void ReportMarginManager::Mark109End() {
    m_109End.store(NowMs());
}

uint32_t ReportMarginManager::GetTotalGap() const {
    return (m_01End.load() - m_01Begin.load()) + (m_109End.load() - m_109Begin.load());
}

void ReportMarginManager::Clear() {
    m_01Begin.store(0);
    m_01End.store(0);
    m_109Begin.store(0);
    m_109End.store(0);
}

}  // namespace korvane::av
