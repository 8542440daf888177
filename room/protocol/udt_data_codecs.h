#pragma once
// Data codecs of the received transport packet types: each reads the head of its version and then
// parses the head's data into members of the codec, where the transport glue takes them. A shortfall
// in the body fails the decode but keeps the items already read. Also the writer of loss-request
// bodies (0xA5 / 0x1A5).
#include <cstdint>
#include <span>

#include "room/protocol/udt_codec_base.h"
#include "room/protocol/udt_codec_base_v2.h"
#include "runtime/bin/bi_buffer.h"

namespace korvane::av {

// Packet types of the transport heads (version 1, version 2).
enum UDTPacketType : uint16_t {
    UDT_MEDIA_OUT = 0xA1,
    UDT_DATA_OUT_ACK = 0xA2,
    UDT_MEDIA_IN = 0xA4,
    UDT_LOSS_REQUEST = 0xA5,
    UDT_LOSS_ANSWER = 0xA6,
    UDT_MEDIA_IN_RESEND = 0xA8,
    UDT_DATA_OUT_EMPTY = 0xA9,
    UDT_DATA_OUT_EMPTY2 = 0xAA,
    UDT_V2_MEDIA_OUT = 0x1A1,
    UDT_V2_DATA_OUT_ACK = 0x1A2,
    UDT_V2_MEDIA_IN = 0x1A4,
    UDT_V2_LOSS_REQUEST = 0x1A5,
    UDT_V2_LOSS_ANSWER = 0x1A6,
    UDT_V2_MEDIA_IN_RESEND = 0x1A8,
    UDT_V2_DATA_OUT_EMPTY = 0x1A9,
    UDT_V2_DATA_OUT_EMPTY2 = 0x1AA,
    UDT_V2_MEDIA_IN_2 = 0x1F4,
    UDT_V2_MEDIA_IN_RESEND_2 = 0x1F8,
};

// A head codec that, after the head, parses the head's data with Body::Parse into the codec itself.
template <class Head, class Body>
class UDTDataCodecT : public Head, public Body {
public:
    using Head::DecodeBuffer;
    bool DecodeBuffer(const uint8_t* data, uint32_t len, typename Head::ReplyType** out,
                      typename Head::SendType* send) override {
        bool ok = Head::DecodeBuffer(data, len, out, send);
        if (!ok) return false;
        const tag_bi_buf& body = this->m_pReplyRecord->data;
        return Body::Parse(std::span<const uint8_t>(body.data, body.size));
    }
};

// Acknowledgement of data out: resend flag u16, count u16, count x sequence u32.
struct UDTDataOutBody {
    uint16_t m_wResendFlag = 0;
    uint16_t m_wCount = 0;
    CBIBuffer m_bufSeqs;  // the sequences read, each a u32 in host order
    bool Parse(std::span<const uint8_t> body);
};

// Media in and resent media in: the data is the media packet; nothing to parse.
struct UDTNoBody {
    bool Parse(std::span<const uint8_t>) { return true; }
};

// Loss-request answer, version 1: count u16, count x (u32, u32, u8).
struct UDTRequestC2SBody {
    uint16_t m_wCount = 0;
    CBIBuffer m_bufItems;  // the two u32 of each item in host order (the u8 is dropped)
    bool Parse(std::span<const uint8_t> body);
};

// Loss-request answer, version 2: count u16, count x (u64 member, u8 sub type, u32 sequence, u8 state).
struct UDTRequestC2SBody_V2 {
    uint16_t m_wCount = 0;
    CBIBuffer m_bufItems;  // each item's u64, u8, u32, u8 in host order (14 bytes)
    bool Parse(std::span<const uint8_t> body);
};

// Empty data-out notice: two u32 values.
struct UDTDataOutEmptyBody {
    uint32_t m_dwValue1 = 0;
    uint32_t m_dwValue2 = 0;
    bool Parse(std::span<const uint8_t> body);
};

using UDTDataOutCodec = UDTDataCodecT<UDTCodecBase, UDTDataOutBody>;
using UDTDataOutCodec_V2 = UDTDataCodecT<UDTCodecBase_V2, UDTDataOutBody>;
using UDTDataInCodec = UDTDataCodecT<UDTCodecBase, UDTNoBody>;
using UDTDataInCodec_V2 = UDTDataCodecT<UDTCodecBase_V2, UDTNoBody>;
using UDTDataInResendCodec = UDTDataCodecT<UDTCodecBase, UDTNoBody>;
using UDTDataInResendCodec_V2 = UDTDataCodecT<UDTCodecBase_V2, UDTNoBody>;
using UDTDataInRequestC2SCodec = UDTDataCodecT<UDTCodecBase, UDTRequestC2SBody>;
using UDTDataInRequestC2SCodec_V2 = UDTDataCodecT<UDTCodecBase_V2, UDTRequestC2SBody_V2>;
using UDTDataOutEmptyCodec = UDTDataCodecT<UDTCodecBase, UDTDataOutEmptyBody>;
using UDTDataOutEmptyCodec_V2 = UDTDataCodecT<UDTCodecBase_V2, UDTDataOutEmptyBody>;

// One missing packet of a loss request.
struct UDTLossItem {
    uint64_t u64Uin = 0;   // sending member (version 1 writes its low 32 bits)
    uint8_t cSubType = 0;  // version 2 only
    uint32_t dwSeq = 0;
};

// Writes a loss-request body: count u16, the items of the version, a u32 0 trailer. False for more
// than 65535 items.
bool EncodeUDTLossRequest(bool v2, std::span<const UDTLossItem> items, CBIBuffer& out);

}  // namespace korvane::av
