#pragma once

#include <cstdint>

namespace TE {

// What the status text reads of a linked pre-processing node.
class CZOFTStatPrepNode {
public:
    virtual bool IsAGCOn() = 0;
    virtual bool IsVADOn() = 0;
    // Input delay in ms.
    virtual uint32_t GetInputDelayMs() = 0;

protected:
    ~CZOFTStatPrepNode() = default;
};

// What the status text reads of a linked network sink or source node.
class CZOFTStatNetNode {
public:
    // Audio packets counted since the node started.
    virtual long GetTotalAudCnt() = 0;
    // Tick (ms) and total count at the previous report.
    virtual void GetReportPoint(uint32_t* tickMs, long* count) = 0;
    virtual void SetReportPoint(uint32_t tickMs, long count) = 0;
    // The node's own text buffer and its size in bytes.
    virtual char* GetStatText(int* size) = 0;

protected:
    ~CZOFTStatNetNode() = default;
};

}  // namespace TE
