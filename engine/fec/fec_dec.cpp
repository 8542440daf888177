/*
 * Passes received audio on to the sink and rebuilds lost voice packets from Reed-Solomon
 * redundancy. Receive reads the packet's format and ReceiveRead routes it by kind: audio goes to
 * the sink first and then into m_pGroup, while a redundancy packet is stored and starts GroupStep.
 * GroupStep gathers the group's N voice and M redundancy packets; once N of them are there, it
 * solves for the missing ones and sends them to the same sink. After this step a packet also goes
 * through the ARQ object, which may turn it into a further audio packet.
 */
#include "engine/fec/fec_dec.h"

#include <algorithm>
#include <cstring>

#include "engine/arq/arq_notify.h"
#include "engine/buffer/dat_buf.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

namespace {

// A command packet counts as audio when its command is FMT_CMD_FRAMES, so it is stored and
// measured like voice.
bool IsAudio(const zoft_fmt_desc& d) {
    return d.kind == FMT_KIND_VOICE || d.kind == FMT_KIND_MERGED ||
           (d.kind == FMT_KIND_CMD && d.cmd == FMT_CMD_FRAMES);
}

}  // namespace

// The sink is used without a null check throughout, so it must not be null; the ARQ object reports
// to the same one.
CFECDec::CFECDec(CFECDecSink* sink)
    : m_pSink(sink),
      m_pGroup(std::make_unique<CRSDataGroupReceive>()),
      m_pArq(std::make_unique<ARQNotify>(sink)) {}

CFECDec::~CFECDec() = default;

int CFECDec::EnableZoftArq(bool on) {
    m_pArq->EnableArq(on);
    return 0;
}

// m_bEos stays set until AudioPacket has fed one packet to the loss window, which thereby learns
// that a new stream begins. The sender's uid and the error flags are kept across a reset.
void CFECDec::Reset() {
    m_pGroup->vUpdateGroup(false);
    m_pGroup->m_oList.vInitList();
    m_pGroup->ClearPositions();
    m_bEos = true;
    m_pArq->Reset();
}

// Collect sets m_bEdge when a group runs past sequence 65535. GroupStep calls this when it is done
// with such a group; for other groups it does nothing.
void CFECDec::CheckSnEdgeStatus() {
    RSDataList& list = m_pGroup->m_oList;
    if (!list.m_bEdge) return;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][FECCDec]: Get Edge Status: %d. \n", 1);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][CFECDec]: Endge recovery ok, reset list. \n");
    m_pGroup->vUpdateGroup(false);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][FECCDec]: Reset Edge Status: %d. \n", 0);
    list.m_bEdge = false;
}

void CFECDec::Receive(CDatBuf* buf) {
    if (buf == nullptr) return;
    if (buf->m_nFlags & DBF_EOS) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CFECDec: DBF_EOS.\n");
        Reset();
        m_pSink->SendPacket(buf);
        return;
    }
    const std::span<uint8_t> p = buf->Payload();
    if (p.empty()) return;
    zoft_fmt_desc d;
    const bool ok = zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) == 0;
    ReceiveRead(buf, ok, d);
}

// Spares a second parse when the caller has already read the packet. End-of-stream and empty
// buffers go to the other overload, which handles both without a description.
void CFECDec::Receive(CDatBuf* buf, const zoft_fmt_desc& known) {
    if (buf == nullptr) return;
    if ((buf->m_nFlags & DBF_EOS) || buf->Payload().empty()) {
        Receive(buf);
        return;
    }
    zoft_fmt_desc d = known;
    ReceiveRead(buf, true, d);
}

void CFECDec::ReceiveRead(CDatBuf* buf, bool ok, zoft_fmt_desc& d) {
    // An unreadable packet is only flagged here: it still reaches the ARQ object below, through
    // the overload that takes no description.
    if (!ok) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] CFECDec: Fmt error.\n");
        m_nErrFlags |= ERR_UNREADABLE;
    } else if (d.kind == FMT_KIND_CMD && d.cmd == FMT_CMD_EOS) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " CFECDec:  EOS pkt.\n");
        // Gives the sink the same mark as a buffer that arrived flagged. The return keeps this
        // packet away from the ARQ object.
        buf->m_nFlags |= DBF_EOS;
        m_pSink->SendPacket(buf);
        Reset();
        return;
    } else if (IsAudio(d)) {
        AudioPacket(buf, d);
    } else if (d.kind == FMT_KIND_FEC) {
        FecPacket(buf);
    } else if (d.kind == FMT_KIND_RR) {
        RRStatNotify_t n{1, buf};
        m_pSink->NotifyRRStat(FEC_EVENT_RR, &n);
    }
    // A retransmission answer now holds the packet it carried: on to the jitter buffer like any
    // other audio packet (otherwise the retransmitted packet would be lost here). The steps above
    // leave the packet's bytes as they were, so d still describes them.
    const bool carried = ok ? m_pArq->ReceivePacket(buf, d) : m_pArq->ReceivePacket(buf);
    if (carried) AudioPacket(buf);
}

void CFECDec::SetUid(const CDatBuf* buf) {
    if (!(buf->m_nFlags & DBF_UID_VALID)) return;
    // Only this (receive) path writes the pair: a store of the same sender is left out, so the
    // playout thread's reads find the line unchanged.
    const uint64_t uid = uint64_t{buf->m_nUidHi} << 32 | buf->m_nUidLo;
    // The flag is tested as well as the value, so a first uid that equals the field's initial
    // value is still published.
    if (m_bUid.load(std::memory_order_relaxed) && m_nUid.load(std::memory_order_relaxed) == uid) return;
    m_nUid.store(uid, std::memory_order_relaxed);
    // Stored after the uid and with release order, so a thread that reads the flag as true with
    // acquire order also sees a uid that was set.
    m_bUid.store(true, std::memory_order_release);
}

void CFECDec::AudioPacket(CDatBuf* buf) {
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    if (p.empty() || zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0) {
        // Unreadable: the sink refuses it, and the store and the loss window skip it.
        SetUid(buf);
        m_pSink->SendPacket(buf);
        m_pGroup->lRecv(buf, true);
        return;
    }
    AudioPacket(buf, d);
}

void CFECDec::AudioPacket(CDatBuf* buf, const zoft_fmt_desc& d) {
    SetUid(buf);
    // The sink comes first, so playback gets the packet even when the group store refuses it
    // below. A refused packet is left out of the loss window, and m_bEos then stays set for the
    // next one.
    m_pSink->SendReadPacket(buf, d);
    if (m_pGroup->lRecvVoice(buf, d) != 0) return;
    uint32_t lo = UidLo(), hi = UidHi();
    // Without a valid uid on this buffer, the loss report names the sender by the low 16 bits of
    // the packet's sid instead of by the uid kept from an earlier packet.
    if (!(buf->m_nFlags & DBF_UID_VALID)) {
        lo = d.sid & 0xFFFF;
        hi = 0;
    }
    m_oLoss.Update(d.seq, zoft_fmt_ts_100n(&d, d.ts), buf->m_llSysTime, m_bEos, lo, hi,
                   m_pGroup->m_oList.m_stat, m_pSink);
    m_bEos = false;
}

// Checks a redundancy packet in two layers, the outer format and then the RS header inside its
// payload, before storing it. Only a packet the store accepts updates the last N and M and
// triggers a recovery attempt.
void CFECDec::FecPacket(CDatBuf* buf) {
    SetUid(buf);
    const std::span<uint8_t> p = buf->Payload();
    zoft_fmt_desc d;
    const uint8_t* frame = nullptr;
    int len = 0;
    if (zoft_fmt_decode(p.data(), static_cast<int>(p.size()), &d) != 0 ||
        zoft_fmt_payload(&d, &frame, &len) != 0 || len < 11) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec]: Decode RS packet Fmt error.\n");
        m_nErrFlags |= ERR_UNREADABLE;
        return;
    }
    FECHeader h;
    if (RSDecodeHeader(frame, len, &h) != 1) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec] Decode RS Header packet fmt error.\n");
        return;
    }
    if (m_pGroup->lRecv(buf, false) != 0) return;
    m_nLastN = h.ucN;
    m_nLastM = h.ucM;
    GroupStep(h);
}

// Picks from the stored sequence numbers those that belong to the group starting at first, voice
// packets before RS packets, and leaves them in m_members. The result is 0 once voice and RS
// packets together reach N: with N = 4, three voice packets and one RS packet are enough.
int CFECDec::Collect(const FECHeader& h, uint16_t first) {
    RSDataList& list = m_pGroup->m_oList;
    const int n = h.ucN;
    // True when the group wraps: with N = 4, first = 65533 does (65533, 65534, 65535, 0), while
    // 65532 still ends at 65535.
    list.m_bEdge = first > 65536 - n;
    int voice = 0, rs = 0;
    uint16_t members[RSDataList::kSlots];
    for (int i = 0; i < RSDataList::kSlots; ++i) {
        const int32_t v = list.Slot(RSDataList::VOICE, i);
        if (v == RSDataList::kEmpty) continue;
        // The 16-bit difference keeps the test right across a wrap: with first = 65534 and N = 4,
        // sequence 1 gives 3 and belongs to the group, while 2 gives 4 and does not.
        if (static_cast<uint16_t>(static_cast<uint16_t>(v) - first) < n)
            members[voice++] = static_cast<uint16_t>(v);
    }
    // Ascending in group order (across a wrap, sequences below N follow 65535).
    std::sort(members, members + voice, [first](uint16_t a, uint16_t b) {
        return static_cast<uint16_t>(a - first) < static_cast<uint16_t>(b - first);
    });
    for (int i = 0; i < RSDataList::kSlots; ++i) {
        const int32_t v = list.Slot(RSDataList::RS, i);
        if (v == RSDataList::kEmpty) continue;
        // RS packets have their own numbers, counted from the same first: first to first + M - 1.
        // The second condition keeps both kinds together within the member array.
        if (static_cast<uint16_t>(static_cast<uint16_t>(v) - first) < h.ucM &&
            voice + rs < RSDataList::kSlots)
            members[voice + rs++] = static_cast<uint16_t>(v);
    }
    std::copy(members, members + voice + rs, list.m_members);
    list.m_nVoiceMembers = voice;
    list.m_nRsMembers = rs;
    return voice + rs < n ? RS_GROUP_INCOMPLETE : 0;
}

// Runs for each redundancy packet with a valid header, before any rebuilding. The branches are
// tried in order and at most one counts a group, so a group with all its voice packets is never
// judged by its RS packets. The published figures change only after assembled groups.
void CFECDec::UpdateFecStat(const FECHeader& h, uint16_t first, bool assembled) {
    RSDataList& l = m_pGroup->m_oList;
    const int n = std::min<int>(h.ucN, 10), m = std::min<int>(h.ucM, 20);
    const int v = l.m_nVoiceMembers, r = l.m_nRsMembers;
    const auto remember = [&] {
        l.m_lLastFirst = first;
        l.m_lLastVoice = v;
        l.m_lLastRs = r;
    };
    if (v == n) {
        ++l.m_nGroups;
        remember();
    } else if (r == m) {
        ++l.m_nGroups;
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[INFO][RS FEC]: All the redundant packet come, lSNVal: %d, lFirstSnRSTmp: %d, m_lGroupFirstSn: "
            "%d, m_lGroupSpeechNum: %d, m_lGroupRsNum: %d. \n",
            h.usSeq, first, l.m_lLastFirst, l.m_lLastVoice, l.m_lLastRs);
    } else if (assembled) {
        ++l.m_nGroups;
    } else if (h.usSeq == static_cast<uint16_t>(first + m - 1) && v > 0) {
        ++l.m_nGroups;
        // The last RS packet is here and the group is still short. Its counts are kept so that a
        // later group can report it as the previous one.
        if (v + r < n) {
            remember();
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "[INFO][RS FEC]: The latest rs packet come, lSNVal: %d, GroupRange:[FirstSn: %d, LatestSn: "
                "%d], Recv:[Audio: %d, FEC: %d], bGroupOk: %d. \n",
                h.usSeq, first, static_cast<uint16_t>(first + m - 1), v, r, 0);
        }
    } else if (v > 0 && l.m_lLastFirst != first && l.m_lLastVoice > 0 && l.m_lLastVoice + l.m_lLastRs < n) {
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[INFO][RS FEC]: Many packet loss, Now RSsn: %d,  Now lFirstSn: %d, LatestGroupRange:[FirstSn: "
            "%d, EndSn: %d], LatestRecv[Audio: %d, FEC: %d], NowRecv[Audio: %d, FEC: %d]. \n",
            h.usSeq, first, l.m_lLastFirst, l.m_lLastFirst + n - 1, l.m_lLastVoice, l.m_lLastRs, v, r);
        remember();
        ++l.m_nGroups;
        ++l.m_nLostGroups;
    }
    if (!assembled) return;
    ++l.m_nDecodedGroups;
    ++l.m_nAssembled;
    // RS packets count as used only when a voice packet is missing. The loss is then a whole
    // percentage of all packets sent: with N = 4, M = 2 and three voice packets, 1 * 100 / 6 gives
    // 16.
    if (n != v) l.m_nUsedRs += r;
    l.m_nSentRs += m;
    l.m_nLossSum += n != v ? (n - v) * 100 / (n + m) : 0;
    ++l.m_nLossCount;
    // The figures are published at every tenth assembled group and their counters start again. lS1
    // and lS2 are in parts per ten thousand, so 10 decoded of 12 groups gives 8333; lS3 and lS4
    // keep adding up.
    if (l.m_nAssembled % 10 != 0) return;
    if (l.m_nGroups > 0) {
        l.m_stat.lS1 = l.m_nDecodedGroups * 10000 / l.m_nGroups;
        l.m_stat.lS3 += l.m_nLostGroups;
        l.m_stat.lS4 += l.m_nGroups;
        l.m_nDecodedGroups = l.m_nGroups = l.m_nLostGroups = 0;
    }
    if (l.m_nSentRs > 0) {
        l.m_stat.lS2 = l.m_nUsedRs * 10000 / l.m_nSentRs;
        l.m_nUsedRs = l.m_nSentRs = 0;
    }
    if (n > 0 && l.m_nLossCount > 0) {
        l.m_stat.lS0 = ((n + m) / n) * (l.m_nLossSum * 100 / l.m_nLossCount);
        l.m_nLossSum = l.m_nLossCount = 0;
    }
}

// Tries to recover the group that the redundancy packet h belongs to. It checks the stores,
// collects the members, lays them out by position, decodes and hands out what was missing. An
// incomplete group leaves at once with its packets kept, so the next redundancy packet can try
// again.
void CFECDec::GroupStep(const FECHeader& h) {
    CRSDataGroupReceive& g = *m_pGroup;
    RSDataList& list = g.m_oList;
    int status = 0;
    if (CRSDataGroupReceive::CheckRSParameters(&h) != 0 || RSDataList::CheckRSParameters(&h) != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECCDec]: The input header error.\n");
        status = RS_HEADER_INVALID;
    }
    if (status == 0) {
        const int vl = list.Count(RSDataList::VOICE), vq = g.m_oVoice.Count();
        const int rl = list.Count(RSDataList::RS), rq = g.m_oRs.Count();
        // The list holds sequence numbers and the queue holds the packets themselves. A repeated
        // number or unequal counts mean the two no longer match, and fetching members by number
        // would then be unreliable, so this is treated like a bad header.
        if (const int rep = list.FindRepeat(RSDataList::VOICE); rep >= 0) {
            ZoftLogPrintf(
                1, __FILE__, __LINE__,
                "[ERROR][FECCDec]: There is error in speech list, list num: %d, queue num: %d, Sn: %d.\n", vl,
                vq, rep);
            status = RS_HEADER_INVALID;
        } else if (vl != vq) {
            ZoftLogPrintf(
                1, __FILE__, __LINE__,
                "[ERROR][FECCDec]: There is error in Speech list/queue, list num: %d, queue num: %d.\n", vl,
                vq);
            status = RS_HEADER_INVALID;
        } else if (const int rrep = list.FindRepeat(RSDataList::RS); rrep >= 0) {
            ZoftLogPrintf(
                1, __FILE__, __LINE__,
                "[ERROR][FECCDec]: There is error in rs list, list num: %d, queue num: %d, Sn: %d.\n", rl, rq,
                rrep);
            status = RS_HEADER_INVALID;
        } else if (rl != rq) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[ERROR][FECCDec]: There is error in Rs list/queue, list num: %d, queue num: %d.\n",
                          rl, rq);
            status = RS_HEADER_INVALID;
        }
    }
    const uint16_t first = RSGroupFirstSeq(h);
    if (status == 0) {
        status = Collect(h, first);
        UpdateFecStat(h, first, status == 0);
    }
    if (status == RS_GROUP_INCOMPLETE) return;
    if (status == RS_HEADER_INVALID) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][CFECDec]: Recovery Redundant Packet error, [Rs SN = %d]. \n", h.usSeq);
        g.vUpdateGroup(false);
        return;
    }

    const int n = h.ucN, m = h.ucM, len = h.usLen;
    const int voice = list.m_nVoiceMembers, rs = list.m_nRsMembers;
    // Fill the positions: voice packets at s - F, RS units at their index.
    g.ClearPositions();
    bool broken = false, conflict = false;
    for (int i = 0; i < voice + rs && !broken; ++i) {
        const uint16_t s = list.m_members[i];
        if (i < voice) {
            // The 16-bit cast gives the right place across a wrap: with first = 65534, sequence 1
            // goes to position 3. The packet is read at the group's common length, since all rows
            // of the code must be equally long.
            const int pos = static_cast<uint16_t>(s - first);
            auto& slot = g.m_pos[pos];
            g.m_oVoice.vQueueNoteGet(s, slot.row, len);
            zoft_fmt_desc d;
            if (zoft_fmt_decode(slot.row, len, &d) != 0) {
                ZoftLogPrintf(1, __FILE__, __LINE__,
                              "[ERROR][CFECDec] Decode Speech Header packet fmt error.\n");
                broken = true;
                break;
            }
            conflict |= slot.bReceived;
            slot.bReceived = true;
            slot.usSeq = s;
            continue;
        }
        // A stored unit is 10 bytes of header, len bytes of redundancy and two tail-sync bytes.
        // With len = 40 the redundancy fills bytes 10 to 49 and the tail is at 50 and 51.
        uint8_t unit[CRSDataGroupReceive::kRowBytes];
        g.m_oRs.vQueueNoteGet(s, unit, len + RS_UNIT_OVERHEAD);
        FECHeader uh;
        // A unit is refused when its header does not read, when neither head-sync byte is right,
        // or when either tail-sync byte is wrong.
        const char* fault = nullptr;
        if (RSDecodeHeader(unit, len + RS_UNIT_OVERHEAD, &uh) != 1)
            fault = "[ERROR][CFECDec] Decode RS Header packet fmt error.\n";
        else if ((unit[1] != 0x52 && unit[2] != 0x53) || unit[10 + len] != 0x43 || unit[11 + len] != 0x44)
            fault = "[ERROR][CFECDec] Decode RS sync work fmt error.\n";
        if (fault != nullptr) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "%s", fault);
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[ERROR][CFECDec] Check the integrity of Rs packet error.\n");
            broken = true;
            break;
        }
        // Rows of another length or another N belong to a different code and cannot be solved
        // together with this group.
        if (uh.usLen != len || uh.ucN != n) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][FECCDec]: Check the Rs header info error.\n");
            ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][CFECDec] Reconstruct RS payload error.\n");
            broken = true;
            break;
        }
        auto& slot = g.m_pos[uh.ucIndex];
        conflict |= slot.bReceived;
        std::memcpy(slot.row, unit + 10, static_cast<size_t>(len));
        slot.bReceived = true;
        slot.usSeq = uh.usSeq;
    }
    if (broken) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][CFECDec]: Assemble Recovery Matrix error, recovery process abort. \n");
        g.vUpdateGroup(true);
        return;
    }
    int filled = 0;
    for (int i = 0; i < CRSEngine::kMaxPos; ++i) filled += g.m_pos[i].bReceived;
    // Collect counted packets, this counts distinct positions. With N = 4, two voice packets and
    // two RS units of the same index pass Collect but fill only three positions, too few to solve.
    if (filled < n || filled > n + m) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][CFECDec]: RSValidationCheck input param error, ucValidNum: %d. \n", filled);
        CheckSnEdgeStatus();
        return;
    }
    // Nothing is missing here, so no decoding is needed. The edge check comes first because it may
    // update the group store itself.
    if (filled == n + m || voice == n) {
        CheckSnEdgeStatus();
        if (voice == n && filled != n + m) g.vUpdateGroup(true);
        return;
    }
    if (conflict) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] RSCDec: The RS packet is conflicted.\n");
        CheckSnEdgeStatus();
        return;
    }
    int positions[CRSEngine::kMaxN];
    const uint8_t* rows[CRSEngine::kMaxN];
    int used = 0;
    // Takes the N lowest filled positions, so received voice rows are preferred to RS rows. With N
    // = 4 and voice packet 2 lost, positions 0, 1, 3 and 4 are used.
    for (int i = 0; i < CRSEngine::kMaxPos && used < n; ++i) {
        if (!g.m_pos[i].bReceived) continue;
        positions[used] = i;
        rows[used++] = g.m_pos[i].row;
    }
    uint8_t* out[CRSEngine::kMaxN] = {};
    // The output rows are the voice positions' own rows, so a rebuilt packet ends up where the
    // loop below reads it.
    for (int c = 0; c < n; ++c) out[c] = g.m_pos[c].row;
    // The matrix depends on N and M, which come from the packet's header, so it is set up again
    // before each decode.
    if (m_oRS.vInitialCauchyMatrix(n, m) != 0 || m_oRS.Decode(positions, rows, len, out) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] RSCDec: The RS decode failed 1.\n");
        CheckSnEdgeStatus();
        return;
    }

    // Hand out the rebuilt packets in position order.
    const int missing = std::min(n - voice, 20);
    bool lastBad = false;
    for (int c = 0, k = 0; c < n && k < missing; ++c) {
        // Decoding does not set bReceived, so the flag still tells which voice packets never
        // arrived and have to be handed out.
        if (g.m_pos[c].bReceived) continue;
        ++k;
        CDatBuf* raw = nullptr;
        if (m_pSink->AllocOutputBuffer(&raw) != 0 || raw == nullptr) return;
        CRefPtr<CDatBuf> b;
        // The smart pointer takes over the allocated reference, so a buffer that is refused below
        // is released when the loop moves on.
        b.Attach(raw);
        // The packet is written after the buffer's offset, so the room left behind that offset has
        // to hold all len bytes.
        if (!b->m_pBlk || b->m_pBlk->GetSize() - b->m_nOffset < len) return;
        std::memcpy(b->m_pBlk->GetData() + b->m_nOffset, g.m_pos[c].row, static_cast<size_t>(len));
        b->m_nLength = len;
        // Marks the packet as rebuilt for the sink and replaces any flags the allocation set. The
        // uid is that of the last sender seen, since the buffer did not come from the network.
        b->m_nFlags = DBF_FEC_REBUILT;
        b->m_nUidHi = UidHi();
        b->m_nUidLo = UidLo();
        zoft_fmt_desc d;
        lastBad = zoft_fmt_decode(b->Payload().data(), len, &d) != 0;
        if (lastBad) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[ERROR] CFECDec: Recovery Redundant Packet Formate error [SN = %d]\n",
                          static_cast<uint16_t>(first + c));
            m_nErrFlags |= ERR_REBUILT;
            continue;
        }
        // A rebuilt packet can read well and still carry a number far from the group. Accepted are
        // the 2 * N numbers from usSeq - N on: with usSeq = 100 and N = 4 these are 96 to 103, and
        // with usSeq = 2 the range starts at 65534.
        const uint16_t lo = static_cast<uint16_t>(h.usSeq - n);
        if (static_cast<uint16_t>(d.seq - lo) >= 2 * n) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[ERROR] CFECDec: Recovery Redundant Packet Formate error [SN = %d]\n", d.seq);
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[ERROR] CFECDec: Recovery Redundant Packet Should be: [SN = %d, %d)]\n", lo,
                          static_cast<uint16_t>(h.usSeq + n));
            m_nErrFlags |= ERR_REBUILT;
            continue;
        }
        // Goes straight to the sink and not through AudioPacket, so a rebuilt packet is neither
        // stored again nor counted as received by the loss window.
        m_pSink->SendPacket(b);
    }
    g.ClearPositions();
    CheckSnEdgeStatus();
    if (lastBad) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][CFECDec]: Recovery Redundant Packet error, [Rs SN = %d]. \n", h.usSeq);
        g.vUpdateGroup(false);
    } else {
        g.vUpdateGroup(true);
    }
}

}  // namespace TE
