/*
 * Builds the answer to a peer's retransmission record in one local buffer and queues it on the
 * send node. The record part is filled first for both subtypes; only the packet subtype needs the
 * encoder, whose copy from its history goes behind the record area and is checked before the whole
 * is queued.
 */
#include "engine/net/arq_history_answer.h"

#include <array>
#include <cstring>

#include "engine/arq/arq_record.h"
#include "engine/fec/fec_enc_parser.h"
#include "engine/net/net_sink.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

int AnswerArqRequest(int subtype, const uint8_t* request, uint32_t nowMs, CFECEncParser* enc,
                     CNetSink* sink) {
    if (request == nullptr || sink == nullptr) return -1;
    if (subtype != ARQ_SUBTYPE_RECORD && subtype != ARQ_SUBTYPE_PACKET) return -1;
    std::array<uint8_t, 2560> area{};
    uint32_t seq = 0;
    std::memcpy(&seq, request, 4);
    std::memcpy(area.data(), request, 8);  // sequence and request tick
    const uint16_t type = ZoftARQ::kAnswerType;
    std::memcpy(area.data() + 8, &type, 2);
    std::memcpy(area.data() + 10, &nowMs, 4);
    // Echoes bytes 14 to 29 of the request, so it must have 30 readable bytes; bytes 8 to 13 are
    // the answer's own type and tick.
    std::memcpy(area.data() + 14, request + 14, 16);
    if (subtype == ARQ_SUBTYPE_RECORD) {
        sink->SendArqRequest(ZoftARQ::kRecordBytes, area.data(), 0);
        return 0;
    }
    if (enc == nullptr) return -1;
    int held = 0;
    uint8_t* packet = area.data() + ZoftARQ::kRecordArea;
    // Only the low 16 bits select the packet: a requested 0x00012345 looks up 0x2345.
    const int len = enc->CopyHistoryPacket(static_cast<uint16_t>(seq), packet,
                                           static_cast<int>(area.size()) - ZoftARQ::kRecordArea, &held);
    if (len == -1) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[ERROR][CarryAudioHistoryPacket :%d not found, Send list: %d.\n ",
                      static_cast<int>(seq), held);
        return -1;
    }
    zoft_fmt_desc d;
    const uint8_t* frame = nullptr;
    int frameLen = 0;
    const int rc = len > 0 ? zoft_fmt_decode(packet, len, &d) : -1;
    // The payload call must stay last, as d holds a head only once decoding has returned 0.
    if (len < 1 || len > 500 || rc != 0 || zoft_fmt_payload(&d, &frame, &frameLen) != 0) {
        ZoftLogPrintf(
            1, __FILE__, __LINE__,
            "[ERROR][CarryAudioHistoryPacket] Decode audio cached data error，lFmtRVal: %d, cType: %d, cVer: "
            "%d, nCmd: %d, nMaxLen: %d. ",
            rc, len > 0 ? packet[0] >> 4 : 0, len > 1 ? packet[1] & 0xF : 0, 0, len);
        return -1;
    }
    sink->SendArqRequestAck(len + ZoftARQ::kRecordArea, area.data(), 0);
    return 0;
}

}  // namespace TE
