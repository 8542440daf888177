#pragma once
// The RS packet (parity unit), big-endian:
//   0 type (1) | 1-2 "RS" | 3-4 L | 5 index | 6 N | 7 M | 8-9 sequence | 10.. parity (L) | "CD"
// The whole unit is L + 12 bytes.
#include <cstdint>

inline constexpr int RS_UNIT_OVERHEAD = 12;  // bytes around the parity payload
inline constexpr int RS_MAX_LEN = 2035;      // largest parity length L, bytes
inline constexpr int RS_HEADER_INVALID = 32776;
inline constexpr int RS_GROUP_INCOMPLETE = 32775;

// Decoded header of an RS packet.
struct FECHeader {
    uint16_t usLen;   // L, bytes
    uint8_t ucIndex;  // codeword position N + r
    uint8_t ucN;      // voice packets of the group
    uint8_t ucM;      // distinct parity rows of the group
    uint16_t usSeq;   // sequence of the group's voice packet at position index - N
    uint8_t ucType;   // 1
};

// The header check every user of RS packets applies: 0 when valid, else 32776 after logging the
// failing field. Besides the range limits it accepts only indexes N <= index < N + min(M, N), the
// rows a sender can have built.
int RSCheckHeader(const FECHeader* header);

// Decodes and checks the header of an RS unit of length bytes: 1 when valid, else 0. The unit must
// hold the whole parity and tail (12 + L <= length); one matching byte of each sync pair suffices.
int RSDecodeHeader(const uint8_t* unit, int length, FECHeader* out);

// Writes an RS unit into out (room for header.usLen + 12 bytes): header, parity, tail.
void RSWriteUnit(const FECHeader& header, const uint8_t* parity, uint8_t* out);

// First voice sequence of the group a header belongs to (modulo 65536).
inline uint16_t RSGroupFirstSeq(const FECHeader& h) {
    return static_cast<uint16_t>(h.usSeq + h.ucN - h.ucIndex);
}
