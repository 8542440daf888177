/*
 * Numbers outgoing commands from a random start and filters repeated incoming ones with a ring of
 * keys.
 */
#include "runtime/bin/bi_cs_seq_mgr.h"

#include <algorithm>

#include "runtime/base/xp_rand.h"

namespace korvane::av {

CBICSSeqMgr::CBICSSeqMgr() {
    Reset();
}

uint16_t CBICSSeqMgr::GetNextSendSeq(uint32_t /*cmd*/) {
    return ++next_seq_;
}

bool CBICSSeqMgr::IsCmdSeqRecved(uint32_t cmd, uint16_t seq) {
    uint32_t key = cmd | uint32_t(seq) << 16;
    if (std::find(history_.begin(), history_.end(), key) != history_.end()) return true;
    // Overwrites the oldest key once the ring is full; after slot 99 the position returns to 0.
    history_[size_t(history_pos_)] = key;
    history_pos_ = (history_pos_ + 1) % int32_t(history_.size());
    return false;
}

void CBICSSeqMgr::Reset() {
    next_seq_ = uint16_t(xp_rand() % 65535);
    history_.fill(0);
    history_pos_ = 0;
}

}  // namespace korvane::av
