/*
 * Keeps received packets sorted by time stamp and decides on each playout request whether to hand
 * one over, wait, recover or conceal. Insert fills the list; GetFromBuffer, SkipNext and
 * DropOldest empty it from the front. They share a record of the last packet's stamp, length and
 * number, from which the next expected stamp is worked out, so whatever removes or stands in for a
 * packet must move that record on.
 */
#include "engine/jitter/jitter_buffer.h"

#include <utility>

namespace TE {

namespace {
constexpr int kGiveUpMisses = 10;
}

CJitterBuffer::CJitterBuffer(IJitterBufferOwner* owner) : m_pOwner(owner) {
    m_items.reserve(kMaxItems + 1);
}

void CJitterBuffer::Clear() {
    // The reserved capacity survives this, and with m_bTaken false the next packet is accepted
    // whatever its stamp.
    m_items.clear();
    m_bReceived = false;
    m_bTaken = false;
    m_nLastTimeStamp = 0;
    m_nLastLength = 0;
    m_nTotalSamples = 0;
    m_nLastSeq = 0;
    m_nMissCnt = 0;
    m_nTsGapCnt = 0;
}

bool CJitterBuffer::Insert(tagJBDataItem item) {
    auto at = m_items.begin();
    for (; at != m_items.end(); ++at) {
        // Duplicates leave before the total is touched, so m_nTotalSamples stays the sum of the
        // queued lengths.
        if (at->nTimeStamp == item.nTimeStamp) return false;
        if (at->nTimeStamp > item.nTimeStamp) break;
    }
    m_nTotalSamples += item.nLength;
    m_items.insert(at, std::move(item));
    return true;
}

uint32_t CJitterBuffer::DropOldest(CRefPtr<CDatBuf>* passed) {
    if (m_items.empty()) return 0;
    tagJBDataItem& oldest = m_items.front();
    const uint32_t samples = oldest.nLength;
    // Before the first take there is no playout position to move, so passed stays untouched.
    if (m_bTaken) {
        m_nLastSeq = oldest.nSeq;
        m_nLastTimeStamp = oldest.nTimeStamp;
        m_nLastLength = oldest.nLength;
        m_nMissCnt = 0;
        if (passed != nullptr) *passed = std::move(oldest.pBuf);
    }
    m_nTotalSamples -= samples;
    m_items.erase(m_items.begin());
    return samples;
}

uint32_t CJitterBuffer::NextTimeStamp(const tagJBDataItem& next) const {
    return m_nLastTimeStamp + (m_nLastLength > 0 ? m_nLastLength : next.nLength);
}

CRefPtr<CDatBuf> CJitterBuffer::SkipNext() {
    if (m_items.empty() || !m_bTaken) return nullptr;
    tagJBDataItem& oldest = m_items.front();
    if (oldest.nTimeStamp != NextTimeStamp(oldest)) return nullptr;
    CRefPtr<CDatBuf> skipped = std::move(oldest.pBuf);
    m_nLastSeq = oldest.nSeq;
    m_nLastTimeStamp = oldest.nTimeStamp;
    m_nLastLength = oldest.nLength;
    m_nTotalSamples -= oldest.nLength;
    m_items.erase(m_items.begin());
    return skipped;
}

int CJitterBuffer::GetFromBuffer(CDatBuf** out, unsigned* delay, int* gap, unsigned* tick, bool force) {
    if (out == nullptr || delay == nullptr || gap == nullptr || tick == nullptr) return kNullArg;
    *gap = 0;
    if (m_items.empty()) return kEmpty;

    tagJBDataItem& oldest = m_items.front();
    // Out of order thus means a stamp beyond the expected one, so the subtraction for missing
    // below cannot wrap. A consecutive number is accepted even when the stamps jump.
    const bool inOrder =
        !m_bTaken || oldest.nTimeStamp <= NextTimeStamp(oldest) || oldest.nSeq == ((m_nLastSeq + 1) & 0xFFFF);
    if (!force && !inOrder) {
        if (!m_pOwner->JBFormatKnown() || m_pOwner->JBHoldsPcmFrame()) return kWait;
        if (m_nMissCnt >= kGiveUpMisses) {
            // Waited long enough: play on from the oldest packet.
            *gap = static_cast<int>(oldest.nTimeStamp - m_nLastTimeStamp);
            if (oldest.nLength > 0) m_nMissCnt += *gap / static_cast<int>(oldest.nLength);
        } else {
            *gap = static_cast<int>(oldest.nLength);
            const uint32_t expected = NextTimeStamp(oldest);
            const uint32_t missing = oldest.nTimeStamp - expected;
            if (missing <= oldest.nLength) {
                if (CDatBuf* recovered = m_pOwner->JBRecoverInBand(oldest.pBuf.Get())) {
                    recovered->m_nAux2 = oldest.nLength > 0 ? missing / oldest.nLength : 1;
                    recovered->m_nPktSeq = static_cast<uint16_t>(oldest.nSeq - 1);
                    // The oldest packet stays queued. With the last at 960 (length 320) and the
                    // oldest at 1600, expected is 1280 and missing 320; the next call then expects
                    // 1600 and takes it.
                    m_nLastTimeStamp = expected;
                    m_nLastLength = missing;
                    *delay = 0;
                    *out = recovered;
                    return kRecovered;
                }
            }
            ++m_nMissCnt;
            *delay = 0;
            // The concealment stands for a packet as long as the ones that come now.
            m_nLastTimeStamp = expected;
            // Each call conceals one packet length, so a longer gap closes step by step until
            // recovery or the oldest packet fits.
            m_nLastLength = oldest.nLength;
            m_nLastSeq = (m_nLastSeq + 1) & 0xFFFF;
            return kConceal;
        }
    }

    m_bTaken = true;
    *out = oldest.pBuf.Detach();
    *delay = m_pOwner->JBNowMs() - oldest.nArrival;
    m_nLastSeq = oldest.nSeq;
    m_nLastTimeStamp = oldest.nTimeStamp;
    m_nLastLength = oldest.nLength;
    m_nTotalSamples -= oldest.nLength;
    *tick = oldest.nCapTick;
    m_items.erase(m_items.begin());
    // Must be tested before the count is cleared.
    if (m_nMissCnt >= kGiveUpMisses) m_pOwner->JBGapEnded();
    m_nMissCnt = 0;
    return kTaken;
}

}  // namespace TE
