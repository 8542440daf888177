/*
 * Keeps one record per re-requested sequence: RequestPkg creates or refreshes it, RecvPkg marks it
 * as arrived, and CheckTimeout removes it and counts it as failed if it hadn't arrived.
 */
#include "room/transport/avg_udt_down_rst.h"

#include "room/transport/udt_runtime.h"

void CAVGUDTDownRst::RequestPkg(uint32_t seq, uint32_t highestSeq) {
    const uint32_t now = VGetTickCount();
    if (auto it = m_records.find(seq); it != m_records.end()) {
        ++it->second.dwReqCnt;
        it->second.dwReqTick = now;
        return;
    }
    if (m_records.size() >= kMaxRecords) m_records.erase(m_records.begin());
    m_records.emplace(seq, tagDownRstInfo{now, 1, highestSeq, 0});
}

bool CAVGUDTDownRst::RecvPkg(uint32_t seq, uint32_t headSeq, bool& afterRequest) {
    auto it = m_records.find(seq);
    if (it == m_records.end()) return false;
    it->second.cRecv = 1;
    // If the highest head sequence was 500 at the first request, a copy with 510 was sent after
    // it, while one with 495 is the delayed original.
    afterRequest = headSeq > it->second.dwMaxSeq;
    return true;
}

uint32_t CAVGUDTDownRst::GetReqCnt(uint32_t seq) const {
    auto it = m_records.find(seq);
    return it == m_records.end() ? 0xFFFFFFFF : it->second.dwReqCnt;
}

uint32_t CAVGUDTDownRst::CheckTimeout(uint32_t limit) {
    const uint32_t now = VGetTickCount();
    uint32_t failed = 0;
    for (auto it = m_records.begin(); it != m_records.end();) {
        // Unsigned subtraction keeps the age right when the tick wraps.
        if (now - it->second.dwReqTick > limit) {
            failed += it->second.cRecv ? 0 : 1;
            it = m_records.erase(it);
        } else {
            ++it;
        }
    }
    return failed;
}
