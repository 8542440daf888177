#pragma once
// CAVGUDTDownRst: the packets of one receive channel that were asked for again, with how often and
// whether they came. Bounded: beyond kMaxRecords the lowest sequence is forgotten.
#include <cstddef>
#include <cstdint>
#include <map>

class CAVGUDTDownRst {
public:
    static constexpr size_t kMaxRecords = 4096;

    // Notes one more request of seq; highestSeq: the highest head sequence seen at the first.
    void RequestPkg(uint32_t seq, uint32_t highestSeq);
    // seq arrived: false when it was never requested; afterRequest tells a resent copy (its head
    // sequence lies beyond the one noted at the first request) from a late first copy.
    bool RecvPkg(uint32_t seq, uint32_t headSeq, bool& afterRequest);
    // Requests made for seq; 0xFFFFFFFF when none.
    uint32_t GetReqCnt(uint32_t seq) const;
    // Forgets records whose last request is more than limit ms old; how many of them never came.
    uint32_t CheckTimeout(uint32_t limit);
    size_t Size() const { return m_records.size(); }

private:
    struct tagDownRstInfo {
        uint32_t dwReqTick = 0;
        uint32_t dwReqCnt = 0;
        uint32_t dwMaxSeq = 0;
        uint8_t cRecv = 0;
    };
    std::map<uint32_t, tagDownRstInfo> m_records;
};
