/*
 * Reads and writes signatures and length-prefixed data through one position over a memory block,
 * or merely counts when there is no block. The same sequence of writes can therefore run on a
 * stream without memory to learn the size from tell(), and then on a stream of that capacity.
 * putsig and put go through write, checksig and get through read. A failed read leaves the
 * position alone, while a write moves it even past the end.
 */
#include "runtime/bin/bi_serialize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvane::av {

// Capacity 0 still allocates one byte, because a null buf_ marks a counting stream.
bi_serialize_impl::bi_serialize_impl(uint32_t capacity)
    : buf_(static_cast<uint8_t*>(std::calloc(capacity == 0 ? 1 : capacity, 1))), owned_(true) {
    if (buf_ != nullptr) cap_ = capacity;
}

bi_serialize_impl::bi_serialize_impl(const uint8_t* data, uint32_t n)
    : buf_(const_cast<uint8_t*>(data)), cap_(data == nullptr ? 0 : n) {}

bi_serialize_impl::~bi_serialize_impl() {
    if (owned_) std::free(buf_);
}

bool bi_serialize_impl::write(const void* data, uint32_t n) {
    if (buf_ != nullptr && data != nullptr) {
        uint32_t fit = std::min(n, left());
        if (fit != 0) std::memcpy(buf_ + pos_, data, fit);
    }
    // Counts all of n even when less was copied: 6 bytes into a block of 4 leave the position at
    // 6, the size needed.
    pos_ += n;
    return true;
}

bool bi_serialize_impl::read(void* out, uint32_t n) {
    if (buf_ == nullptr || n > left()) return false;
    if (n != 0) std::memcpy(out, buf_ + pos_, n);
    pos_ += n;
    return true;
}

bool bi_serialize_impl::putsig(uint32_t sig) {
    return write(&sig, 4);
}

bool bi_serialize_impl::checksig(uint32_t sig, bool consume) {
    uint32_t start = pos_;
    uint32_t v = 0;
    if (!read(&v, 4)) return false;
    bool ok = v == sig;
    if (!ok || !consume) pos_ = start;
    return ok;
}

bool bi_serialize_impl::put(const void* data, uint32_t n) {
    return write(&n, 4) && write(data, n);
}

bool bi_serialize_impl::get(const uint8_t** out, uint32_t* n) {
    uint32_t start = pos_;
    uint32_t len = 0;
    // len is compared with what remains after its own 4 bytes, and a failure steps back over them.
    if (!read(&len, 4) || len > left()) {
        pos_ = start;
        return false;
    }
    *out = buf_ + pos_;
    *n = len;
    return true;
}

bool bi_serialize_impl::getallout(uint8_t** out, uint32_t* n, bool take) {
    if (out == nullptr || n == nullptr) return false;
    *out = buf_;
    *n = pos_;
    if (take) {
        // A borrowed block cannot be handed over; *out and *n are already set at this point.
        if (!owned_) return false;
        buf_ = nullptr;
        cap_ = pos_ = 0;
    }
    return true;
}

bool bi_serialize_impl::seek(int origin, int64_t offset) {
    int64_t base = 0;
    switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = pos_;
            break;
        case 2:
            base = cap_;
            break;
        default:
            return false;
    }
    int64_t target = base + offset;
    // A counting stream (no block) may move anywhere; a real one stays inside its block.
    if (target < 0 || target > UINT32_MAX || (buf_ != nullptr && target > cap_)) return false;
    pos_ = uint32_t(target);
    return true;
}

}  // namespace korvane::av
