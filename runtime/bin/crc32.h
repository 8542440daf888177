#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320).
#include <cstdint>

namespace korvane::av {

// Continues a CRC-32 from crc (0 to start) over n bytes; null data or n < 1 returns crc.
uint32_t CRC32(uint32_t crc, const void* data, int n);

}  // namespace korvane::av
