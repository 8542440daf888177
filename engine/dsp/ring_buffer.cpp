/*
 * Stores 16-bit samples in a fixed ring with separate read and write positions. Equal positions
 * can mean empty or full, so a wrap flag records whether the writer is one lap ahead of the
 * reader. Writing and reading first limit the request to the available space or data, and reading
 * moves its position through the same function that callers can use to skip or rewind. There is no
 * locking here, so callers on several threads must provide it.
 */
#include "engine/dsp/ring_buffer.h"

#include <cstdlib>
#include <cstring>

int ZoftWebRtc_CreateBuffer(ZoftWebRtcRingBuffer** handle, size_t element_count) {
    if (handle == nullptr) return -1;
    *handle = nullptr;
    auto* b = static_cast<ZoftWebRtcRingBuffer*>(std::calloc(1, sizeof(ZoftWebRtcRingBuffer)));
    if (b == nullptr) return -1;
    // The extra element makes the request nonzero even for an element_count of 0, so a null result
    // means that the allocation failed.
    b->data = static_cast<int16_t*>(std::calloc(element_count + 1, sizeof(int16_t)));
    if (b->data == nullptr) {
        std::free(b);
        return -1;
    }
    b->element_count = element_count;
    b->element_size = sizeof(int16_t);
    b->read_pos = 0;
    b->write_pos = 0;
    b->rw_wrap = SAME_WRAP;
    *handle = b;
    return 0;
}

int ZoftWebRtc_InitBuffer(ZoftWebRtcRingBuffer* buffer) {
    if (buffer == nullptr) return -1;
    buffer->read_pos = 0;
    buffer->write_pos = 0;
    buffer->rw_wrap = SAME_WRAP;
    // After this, rewinding the read position yields zeros instead of old samples.
    std::memset(buffer->data, 0, buffer->element_count * buffer->element_size);
    return 0;
}

void ZoftWebRtc_FreeBuffer(ZoftWebRtcRingBuffer* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->data);
    std::free(buffer);
}

size_t ZoftWebRtc_available_read(const ZoftWebRtcRingBuffer* buffer) {
    if (buffer == nullptr) return 0;
    if (buffer->rw_wrap == SAME_WRAP) return buffer->write_pos - buffer->read_pos;
    // With a size of 10, read at 8 and write at 3, there are 2 samples before the end and 3 after
    // the start, so 5.
    return buffer->element_count - buffer->read_pos + buffer->write_pos;
}

size_t ZoftWebRtc_available_write(const ZoftWebRtcRingBuffer* buffer) {
    if (buffer == nullptr) return 0;
    return buffer->element_count - ZoftWebRtc_available_read(buffer);
}

size_t ZoftWebRtc_WriteBuffer(ZoftWebRtcRingBuffer* buffer, const int16_t* src, size_t n) {
    if (buffer == nullptr || src == nullptr) return 0;
    const size_t space = ZoftWebRtc_available_write(buffer);
    // Surplus samples are left out instead of overwriting unread ones; the caller learns this from
    // the returned count.
    const size_t count = n < space ? n : space;
    size_t left = count;
    const size_t margin = buffer->element_count - buffer->write_pos;
    // An exact fit does not wrap: write_pos then rests at element_count and the next write starts
    // the new lap.
    if (count > margin) {
        // The write passes the end: fill up to the end, then go on at the start in a new lap.
        std::memcpy(buffer->data + buffer->write_pos, src, margin * sizeof(int16_t));
        buffer->write_pos = 0;
        left -= margin;
        buffer->rw_wrap = DIFF_WRAP;
    }
    std::memcpy(buffer->data + buffer->write_pos, src + (count - left), left * sizeof(int16_t));
    buffer->write_pos += left;
    return count;
}

// Callers must read through data_ptr, since copy_area is filled only when the data passes the end
// of the ring. Otherwise the pointer leads into the ring itself, and its samples hold only until
// later writes reuse the place.
size_t ZoftWebRtc_ReadBuffer(ZoftWebRtcRingBuffer* buffer, int16_t** data_ptr, int16_t* copy_area, size_t n) {
    if (buffer == nullptr || data_ptr == nullptr || copy_area == nullptr) return 0;
    const size_t readable = ZoftWebRtc_available_read(buffer);
    const size_t count = n < readable ? n : readable;
    const size_t tail = buffer->element_count - buffer->read_pos;
    if (count > tail) {
        std::memcpy(copy_area, buffer->data + buffer->read_pos, tail * sizeof(int16_t));
        std::memcpy(copy_area + tail, buffer->data, (count - tail) * sizeof(int16_t));
        *data_ptr = copy_area;
    } else {
        *data_ptr = buffer->data + buffer->read_pos;
    }
    ZoftWebRtc_MoveReadPtr(buffer, static_cast<int>(count));
    return count;
}

// A negative count rewinds, at most over the free space, so the read position cannot pass the
// writer backwards. The returned value is the distance really moved.
int ZoftWebRtc_MoveReadPtr(ZoftWebRtcRingBuffer* buffer, int count) {
    if (buffer == nullptr) return 0;
    const long readable = static_cast<long>(ZoftWebRtc_available_read(buffer));
    const long free = static_cast<long>(ZoftWebRtc_available_write(buffer));
    long c = count;
    if (c > readable) c = readable;
    if (c < -free) c = -free;
    const long size = static_cast<long>(buffer->element_count);
    long pos = static_cast<long>(buffer->read_pos) + c;
    if (pos > size) {
        pos -= size;
        buffer->rw_wrap = SAME_WRAP;
    }
    // With a size of 10, read at 2 and write at 6, moving by -5 gives -3, hence position 7 with
    // the writer a lap ahead and 9 samples readable.
    if (pos < 0) {
        pos += size;
        buffer->rw_wrap = DIFF_WRAP;
    }
    buffer->read_pos = static_cast<size_t>(pos);
    return static_cast<int>(c);
}
