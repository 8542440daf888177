#pragma once
// Ring buffer of 16-bit samples: the echo canceller queues far-end, near-end and output blocks
// in these. Counts and positions are in elements (samples).
#include <cstddef>
#include <cstdint>

enum ZoftWrap { SAME_WRAP = 0, DIFF_WRAP = 1 };

struct ZoftWebRtcRingBuffer {
    size_t read_pos;       // next element to read
    size_t write_pos;      // next element to write
    size_t element_count;  // capacity, elements
    size_t element_size;   // bytes per element, always 2
    ZoftWrap rw_wrap;      // DIFF_WRAP once the writer has wrapped and the reader not yet
    int16_t* data;
};

// Allocates a ring of element_count samples (data not zeroed); 0, or -1 on a null handle
// pointer or a failed allocation (nothing left allocated, *handle null).
int ZoftWebRtc_CreateBuffer(ZoftWebRtcRingBuffer** handle, size_t element_count);

// Both positions 0, same lap, data zeroed; -1 on null, else 0.
int ZoftWebRtc_InitBuffer(ZoftWebRtcRingBuffer* buffer);

// Frees data and record; null is ignored.
void ZoftWebRtc_FreeBuffer(ZoftWebRtcRingBuffer* buffer);

// Writes min(n, free) samples; returns the count written (0 on null buffer or source).
size_t ZoftWebRtc_WriteBuffer(ZoftWebRtcRingBuffer* buffer, const int16_t* src, size_t n);

// Reads min(n, readable) samples: *data_ptr points into the ring when they lie contiguously,
// else both pieces are copied to copy_area and *data_ptr points there. Returns the count read
// (0 and nothing done on a null buffer, out-pointer or copy area).
size_t ZoftWebRtc_ReadBuffer(ZoftWebRtcRingBuffer* buffer, int16_t** data_ptr, int16_t* copy_area, size_t n);

// Moves the read position by count samples (negative re-exposes samples already read), clamped
// to [-free, readable]; returns the count moved.
int ZoftWebRtc_MoveReadPtr(ZoftWebRtcRingBuffer* buffer, int count);

// Samples ready to read, and free space in samples (0 for null).
size_t ZoftWebRtc_available_read(const ZoftWebRtcRingBuffer* buffer);
size_t ZoftWebRtc_available_write(const ZoftWebRtcRingBuffer* buffer);
