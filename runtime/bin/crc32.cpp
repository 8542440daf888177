/*
 * Runs zlib's CRC-32 only for n of at least 1, since a negative n would become a huge size_t.
 */
#include "runtime/bin/crc32.h"

#include <zlib.h>

namespace korvane::av {

uint32_t CRC32(uint32_t crc, const void* data, int n) {
    if (data == nullptr || n < 1) return crc;
    return uint32_t(crc32_z(crc, static_cast<const Bytef*>(data), size_t(n)));
}

}  // namespace korvane::av
