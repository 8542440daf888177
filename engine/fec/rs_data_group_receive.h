#pragma once
// Receive-side store of one FEC decoder: the voice and RS packets of the groups in flight, their
// sequence lists, and the codeword positions of the group being decoded.
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "engine/fec/rs_data_list.h"
#include "engine/fec/rs_data_queue.h"

namespace TE {
class CDatBuf;
}
struct zoft_fmt_desc;

class CRSDataGroupReceive final {
public:
    static constexpr int kPositions = 31;
    static constexpr int kRowBytes = 2048;

    struct Position {
        bool bReceived = false;
        uint16_t usSeq = 0;
        uint8_t row[kRowBytes] = {};
    };

    static int CheckRSParameters(const FECHeader* h) { return RSCheckHeader(h); }
    static int vFmtDecodeHeader(const uint8_t* unit, int length, FECHeader* out) {
        return RSDecodeHeader(unit, length, out);
    }

    // Stores one received packet: a voice packet (voice true) or the kind-2 packet carrying an RS
    // unit. 0 stored; -1 unreadable, duplicate, or longer than the 2048-byte area.
    int lRecv(TE::CDatBuf* buf, bool voice);
    // lRecv of a voice packet whose format was read already (d describes buf's payload).
    int lRecvVoice(TE::CDatBuf* buf, const zoft_fmt_desc& d);
    // Retires the group just handled: ok drops its members from the stores, !ok empties them all.
    void vUpdateGroup(bool ok);
    // Copies up to count rebuilt voice rows (L bytes each) to destinations in ascending position
    // order, then clears the positions. The number copied, or -1 for an invalid header.
    int RSGetRecoveryPkt(int count, uint8_t* const* destinations, const FECHeader* h);
    // Marks every position empty.
    void ClearPositions();

    RSDataQueue m_oVoice;
    RSDataQueue m_oRs;
    RSDataList m_oList;
    // The codeword positions (64 KB), used only when a group is decoded: made at set-up, apart from
    // the stores every packet touches.
    const std::unique_ptr<Position[]> m_pos = std::make_unique<Position[]>(kPositions);
    bool m_bInit = false;

private:
    // Empties the stores before the first packet (the check is made for every packet, the work
    // once).
    void InitOnce() {
        if (!m_bInit) Init();
    }
    void Init();
    int StoreVoice(std::span<const uint8_t> p, const zoft_fmt_desc& d);
};
