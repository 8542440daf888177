/*
 * Reads and builds frame records directly in the caller's bytes, handing out offsets instead of
 * copies. ParsePayload walks a payload by feeding each record's next offset back into
 * ReadFrameRecord until a termination value ends the chain. WriteFrameRecord does the reverse for
 * one record and returns the position where the following one can start.
 */
#include "platform/silk/silk_payload.h"

#include <cstring>

#include "platform/silk/silk_sdk.h"

namespace vyx::platform::silk {

// On false the record may already hold descriptor fields, so use it only after true.
bool ReadFrameRecord(std::span<const uint8_t> payload, size_t pos, FrameRecord& record) {
    if (pos + 2 > payload.size()) return false;
    const uint8_t desc = payload[pos];
    if ((desc & 0x3) != kFormatMark) return false;
    record.rateCode = desc >> 6;
    record.termination = (desc >> 4) & 0x3;
    record.vad = (desc >> 3) & 0x1;
    record.voiced = (desc >> 2) & 0x1;
    // Two bits can also hold 3, which is no termination value.
    if (record.termination > ZOFT_SKP_SILK_LBRR_FOLLOWS) return false;
    size_t length = payload[pos + 1];
    size_t head = 2;
    if (length & 0x80) {
        if (pos + 3 > payload.size()) return false;
        // A length of 300 arrives as 0x81 0x2C: 1 * 256 + 44.
        length = ((length & 0x7f) << 8) | payload[pos + 2];
        head = 3;
    }
    if (length == 0 || length > payload.size() - pos - head) return false;
    record.dataOffset = pos + head;
    record.dataLength = length;
    record.next = pos + head + length;
    return true;
}

bool ParsePayload(std::span<const uint8_t> payload, PayloadLayout& layout) {
    layout = PayloadLayout{};
    size_t pos = 0;
    for (;;) {
        // Tested before records is indexed, so a sixth record fails instead of landing behind the
        // array.
        if (layout.frames == ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET) return false;
        FrameRecord& record = layout.records[layout.frames];
        if (!ReadFrameRecord(payload, pos, record)) return false;
        ++layout.frames;
        pos = record.next;
        if (record.termination == ZOFT_SKP_SILK_MORE_FRAMES) continue;
        if (record.termination == ZOFT_SKP_SILK_LAST_FRAME) return pos == payload.size();
        layout.lbrrOffset = pos;
        layout.lbrrLength = payload.size() - pos;
        return layout.lbrrLength > 0;
    }
}

size_t WriteFrameRecord(std::span<uint8_t> out, size_t pos, const FrameRecord& fields,
                        std::span<const uint8_t> data) {
    if (data.empty() || data.size() > kMaxFrameBytes) return 0;
    // 127 bytes still take the short header; 128 need the long one.
    const size_t head = data.size() < 0x80 ? 2 : 3;
    if (pos > out.size() || out.size() - pos < head + data.size()) return 0;
    // The fields are not masked, so a termination above 3 would spill into the rate bits. Rate 2,
    // termination 1, vad 1 and voiced 0 give 128 + 16 + 8 + 2 = 0x9A.
    out[pos] = static_cast<uint8_t>((fields.rateCode << 6) | (fields.termination << 4) | (fields.vad << 3) |
                                    (fields.voiced << 2) | kFormatMark);
    if (head == 2) {
        out[pos + 1] = static_cast<uint8_t>(data.size());
    } else {
        out[pos + 1] = static_cast<uint8_t>(0x80 | (data.size() >> 8));
        out[pos + 2] = static_cast<uint8_t>(data.size() & 0xff);
    }
    std::memcpy(&out[pos + head], data.data(), data.size());
    return pos + head + data.size();
}

}  // namespace vyx::platform::silk
