/*
 * Turns the data part of received control packets into codec members, and writes the body of loss
 * requests. The Parse methods run a BodyReader over the head's data and stop at the first value
 * that doesn't fit, so the announced count can exceed what was stored. Values are big-endian in
 * the packet, and the item buffers hold them in host order.
 */
#include "room/protocol/udt_data_codecs.h"

#include <cstring>
#include <vector>

namespace korvane::av {

namespace {

// Big-endian reads over a body; each read fails once the bytes run out.
class BodyReader {
public:
    explicit BodyReader(std::span<const uint8_t> body) : m_body(body) {}
    template <class T>
    bool Read(T& v) {
        // Checked before anything changes, so a failed read leaves both v and the remaining bytes
        // as they were.
        if (m_body.size() < sizeof(T)) return false;
        uint64_t acc = 0;
        for (size_t i = 0; i < sizeof(T); ++i) acc = (acc << 8) | m_body[i];
        v = static_cast<T>(acc);
        m_body = m_body.subspan(sizeof(T));
        return true;
    }

private:
    std::span<const uint8_t> m_body;
};

template <class T>
void AppendHost(CBIBuffer& buf, T v) {
    buf.Append(reinterpret_cast<const uint8_t*>(&v), sizeof(T));
}

template <class T>
void PutBig(std::vector<uint8_t>& out, T v) {
    // The index is tested before it is decremented, so the unsigned counter ends cleanly at 0.
    // Widening to 64 bits lets one shift serve the integer widths used here; a u16 0x0102 gives 01
    // 02.
    for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(uint64_t{v} >> (8 * i)));
}

}  // namespace

bool UDTDataOutBody::Parse(std::span<const uint8_t> body) {
    BodyReader r(body);
    if (!r.Read(m_wResendFlag) || !r.Read(m_wCount)) return false;
    for (uint16_t i = 0; i < m_wCount; ++i) {
        uint32_t seq = 0;
        if (!r.Read(seq)) return false;
        AppendHost(m_bufSeqs, seq);
    }
    return true;
}

bool UDTRequestC2SBody::Parse(std::span<const uint8_t> body) {
    BodyReader r(body);
    if (!r.Read(m_wCount)) return false;
    for (uint16_t i = 0; i < m_wCount; ++i) {
        uint32_t member = 0, seq = 0;
        uint8_t state = 0;
        // The state is read to step over its byte, though it isn't stored. Nothing is appended
        // until the whole item has been read, so the buffer holds complete pairs.
        if (!r.Read(member) || !r.Read(seq) || !r.Read(state)) return false;
        AppendHost(m_bufItems, member);
        AppendHost(m_bufItems, seq);
    }
    return true;
}

bool UDTRequestC2SBody_V2::Parse(std::span<const uint8_t> body) {
    BodyReader r(body);
    if (!r.Read(m_wCount)) return false;
    for (uint16_t i = 0; i < m_wCount; ++i) {
        uint64_t member = 0;
        uint8_t subType = 0, state = 0;
        uint32_t seq = 0;
        if (!r.Read(member) || !r.Read(subType) || !r.Read(seq) || !r.Read(state)) return false;
        // Appended field by field, without struct padding: the sequence sits at offset 9 of a
        // 14-byte item and should be copied out, not accessed through a cast pointer.
        AppendHost(m_bufItems, member);
        AppendHost(m_bufItems, subType);
        AppendHost(m_bufItems, seq);
        AppendHost(m_bufItems, state);
    }
    return true;
}

bool UDTDataOutEmptyBody::Parse(std::span<const uint8_t> body) {
    BodyReader r(body);
    // With just four bytes present, the first value is set and the call still fails.
    return r.Read(m_dwValue1) && r.Read(m_dwValue2);
}

bool EncodeUDTLossRequest(bool v2, std::span<const UDTLossItem> items, CBIBuffer& out) {
    // The count field is 16 bits wide, so a longer list could not be announced correctly.
    if (items.size() > 0xFFFF) return false;
    std::vector<uint8_t> body;
    body.reserve(2 + items.size() * (v2 ? 13 : 8) + 4);
    PutBig(body, static_cast<uint16_t>(items.size()));
    for (const UDTLossItem& item : items) {
        if (v2) {
            PutBig(body, item.u64Uin);
            PutBig(body, item.cSubType);
        } else {
            PutBig(body, static_cast<uint32_t>(item.u64Uin));
        }
        PutBig(body, item.dwSeq);
    }
    PutBig(body, uint32_t{0});
    return out.CopyFrom(body.data(), static_cast<uint32_t>(body.size())) != 0;
}

}  // namespace korvane::av
