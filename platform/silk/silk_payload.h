#pragma once
// Reading and writing the frame records of a speech payload (layout in silk_sdk.h).
#include <cstddef>
#include <cstdint>
#include <span>

namespace vyx::platform::silk {

constexpr uint8_t kFormatMark = 2;        // low two bits of every descriptor
constexpr size_t kMaxFrameBytes = 32767;  // longest coded frame a record can describe

struct FrameRecord {
    int32_t rateCode = 0;     // 0..3: 8, 12, 16, 24 kHz
    int32_t termination = 0;  // ZOFT_SKP_SILK_LAST_FRAME, _MORE_FRAMES or _LBRR_FOLLOWS
    int32_t vad = 0;
    int32_t voiced = 0;
    size_t dataOffset = 0;  // first coded byte, from the payload start
    size_t dataLength = 0;  // coded bytes (at least 1)
    size_t next = 0;        // offset just behind the record
};

struct PayloadLayout {
    int32_t frames = 0;
    FrameRecord records[5];
    size_t lbrrOffset = 0;  // the redundancy section, when the last record announces it
    size_t lbrrLength = 0;
};

// Internal rate in Hz of a rate code.
inline int32_t RateOfCode(int32_t code) {
    return code == 0 ? 8000 : code == 1 ? 12000 : code == 2 ? 16000 : 24000;
}

// Reads the record at `pos`; false when it is malformed or runs past the end.
bool ReadFrameRecord(std::span<const uint8_t> payload, size_t pos, FrameRecord& record);

// Reads every record of a payload and locates its redundancy section; false when malformed
// (more than 5 frames, a bad record, bytes after a last frame, or an empty redundancy section).
bool ParsePayload(std::span<const uint8_t> payload, PayloadLayout& layout);

// Writes a record with `data` at `pos` of `out`; returns the offset behind it, or 0 when it
// does not fit or the data is empty or too long.
size_t WriteFrameRecord(std::span<uint8_t> out, size_t pos, const FrameRecord& fields,
                        std::span<const uint8_t> data);

}  // namespace vyx::platform::silk
