#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/os/sys_lock.h"

namespace TE {

// The one lock taken by every operation of every RingBuffer in the process.
CSysLock& RingBufLock();

}  // namespace TE

// Byte ring of the device and file layer: overwrites its oldest bytes when full. Optional tick
// marks (one per fixed span of bytes) are reset when bytes are written over them.
class RingBuffer {
public:
    // A ring of `capacity` bytes, empty, with `tickCount` marks of `bytesPerTick` bytes each (0: none).
    explicit RingBuffer(int capacity, int tickCount = 0, int bytesPerTick = 0);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Appends length bytes, first dropping the oldest bytes when the free space is short. A length
    // of 0 or above the capacity is ignored. tick: the value the written span's marks would take
    // (marks are reset to 0).
    void Push(const uint8_t* data, int length, int tick = 0);
    // Copies out length bytes when at least that many are buffered (length >= 1); else nothing.
    bool Pop(uint8_t* dst, int length);
    // Empties the ring and zeroes every tick mark.
    void Clear();
    // Resets the marks whose spans lie in [from, to) bytes; nothing when to exceeds the capacity.
    void PushTick(int from, int to, int tick);
    // Drops the n oldest bytes (at most what is buffered).
    void Drop(int n);

    int Buffered() const;  // bytes
    int Free() const { return m_nCapacity - Buffered(); }
    int Capacity() const { return m_nCapacity; }
    bool IsValid() const { return m_pData != nullptr; }

private:
    int BufferedLocked() const;

    int m_nRead = 0;   // byte offset 0..capacity-1
    int m_nWrite = 0;  // byte offset 0..capacity-1
    bool m_bEmpty = true;
    int m_nCapacity = 0;
    uint8_t* m_pData = nullptr;
    int* m_pTicks = nullptr;
    int m_nTickCount = 0;
    int m_nBytesPerTick = 0;
};
