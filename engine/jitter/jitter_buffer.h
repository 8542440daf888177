#pragma once
// CJitterBuffer: the ordered list of one sender's received packets (ascending time stamps) and the
// rule by which the playout takes them: in order, waiting for a missing packet while decoded audio
// remains, recovering it from the next packet's redundancy when possible, else concealing it.
// Time stamps and lengths are in samples per channel at the decoder rate.
#include <cstdint>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

// One queued packet.
struct tagJBDataItem {
    uint32_t nTimeStamp = 0;
    uint32_t nSeq = 0;
    uint32_t nArrival = 0;  // engine ms
    uint32_t nLength = 0;   // samples
    uint32_t nCapTick = 0;  // sender's capture tick, ms
    CRefPtr<CDatBuf> pBuf;
};

// What the list asks of the jitter node that owns it.
class IJitterBufferOwner {
public:
    virtual ~IJitterBufferOwner() = default;
    // Whether the channel's decoder format is known.
    virtual bool JBFormatKnown() = 0;
    // Whether decoded PCM of at least one frame is still waiting to be played.
    virtual bool JBHoldsPcmFrame() = 0;
    // Recovers the frame before packet from its in-band redundancy into the spare buffer; the
    // buffer with one reference, or null when there is none.
    virtual CDatBuf* JBRecoverInBand(CDatBuf* packet) = 0;
    // A run of at least 10 concealed packets ended.
    virtual void JBGapEnded() = 0;
    // Engine ms now.
    virtual uint32_t JBNowMs() = 0;
};

class CJitterBuffer {
public:
    static constexpr int kMaxItems = 400;
    // Results of GetFromBuffer.
    static constexpr int kTaken = 0, kConceal = 3, kWait = 4, kEmpty = 5, kRecovered = 6, kNullArg = 7;

    explicit CJitterBuffer(IJitterBufferOwner* owner);

    // Empties the list and clears every flag, counter and stamp.
    void Clear();
    // Inserts a packet in time-stamp order; false (nothing stored) for a duplicate time stamp.
    bool Insert(tagJBDataItem item);
    // Drops the oldest item; its samples. Once a packet was taken, the list goes on after the dropped
    // one as though it was played (its time stamp and number become the last taken), and passed, when
    // given, gets it: the playout then neither waits for nor conceals it or a gap before it.
    uint32_t DropOldest(CRefPtr<CDatBuf>* passed = nullptr);
    // Takes the oldest packet out unplayed, as though it was played, when it is the one after the last
    // taken (its time stamp follows on where the last one's audio ends, whatever the lengths of the
    // two): the packet, else null and nothing changes.
    CRefPtr<CDatBuf> SkipNext();
    // Takes the next packet for the playout (results above); delay in ms, gap in samples.
    int GetFromBuffer(CDatBuf** out, unsigned* delay, int* gap, unsigned* tick, bool force);

    int Count() const { return static_cast<int>(m_items.size()); }
    uint32_t TotalSamples() const { return m_nTotalSamples; }
    bool HasReceived() const { return m_bReceived; }
    void SetReceived() { m_bReceived = true; }
    uint32_t LastTimeStamp() const { return m_nLastTimeStamp; }
    int TsGapDetectCnt() const { return m_nTsGapCnt; }
    void SetTsGapDetectCnt(int n) { m_nTsGapCnt = n; }
    int MissCount() const { return m_nMissCnt; }
    const tagJBDataItem* Oldest() const { return m_items.empty() ? nullptr : &m_items.front(); }

private:
    // Where the packet after the last one taken starts: where the last one's audio ends (next's
    // length stands in while none was taken).
    uint32_t NextTimeStamp(const tagJBDataItem& next) const;

    std::vector<tagJBDataItem> m_items;  // capacity reserved once: intake never allocates
    bool m_bReceived = false;
    bool m_bTaken = false;
    uint32_t m_nLastTimeStamp = 0;
    uint32_t m_nLastLength = 0;  // samples the last taken, concealed or passed packet stood for
    uint32_t m_nTotalSamples = 0;
    uint32_t m_nLastSeq = 0;
    int m_nMissCnt = 0;
    int m_nTsGapCnt = 0;
    IJitterBufferOwner* m_pOwner;
};

}  // namespace TE
