#pragma once
// The part of the statistics link the network sink and source share: the report point of the
// status text and the node's own text buffer. The node supplies its packet count.
#include <cstdint>

#include "engine/stat/stat_links.h"

namespace TE {

class CNetStatNode : public CZOFTStatNetNode {
public:
    void GetReportPoint(uint32_t* tickMs, long* count) override {
        if (tickMs) *tickMs = m_nReportTick;
        if (count) *count = m_nReportCount;
    }
    void SetReportPoint(uint32_t tickMs, long count) override {
        m_nReportTick = tickMs;
        m_nReportCount = count;
    }
    char* GetStatText(int* size) override {
        if (size) *size = static_cast<int>(sizeof(m_szStat));
        return m_szStat;
    }

protected:
    ~CNetStatNode() = default;

private:
    uint32_t m_nReportTick = 0;  // ms
    long m_nReportCount = 0;
    char m_szStat[128] = {};
};

}  // namespace TE
