/*
 * Picks the power-of-two capacity for the shared buffer template and ends the process, after a
 * message on stderr, when a request cannot be met.
 */
#include "runtime/base/xp_buffer.h"

#include <bit>
#include <cstdio>

namespace korvane::av::xp::detail {

uint64_t BufferTarget(uint64_t l) {
    return l == 0 ? 1 : uint64_t{1} << std::bit_width(l);
}

void BufferFatal(const char* what, uint64_t elements) {
    std::fprintf(stderr, "xp buffer: %s (%llu elements)\n", what, static_cast<unsigned long long>(elements));
    std::abort();
}

}  // namespace korvane::av::xp::detail
