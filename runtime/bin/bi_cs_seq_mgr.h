#pragma once
// CBICSSeqMgr: hands out 16-bit command sequence numbers and remembers the last 100 received keys.
#include <array>
#include <cstdint>

namespace korvane::av {

class CBICSSeqMgr {
public:
    CBICSSeqMgr();
    virtual ~CBICSSeqMgr() = default;

    // The next sequence number (wraps at 16 bits); cmd is not used.
    uint16_t GetNextSendSeq(uint32_t cmd);
    // True when the key cmd | seq << 16 was seen among the last 100; otherwise remembers it and returns
    // false.
    bool IsCmdSeqRecved(uint32_t cmd, uint16_t seq);
    // A new random start, an empty history.
    void Reset();

private:
    uint16_t next_seq_ = 0;
    std::array<uint32_t, 100> history_{};
    int32_t history_pos_ = 0;
};

}  // namespace korvane::av
