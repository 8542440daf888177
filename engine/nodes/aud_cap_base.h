#pragma once
// What the capture device classes need of the engine's capture-device source node. The node's graph
// side (capture thread, frame pool, timestamps, pushing into the graph) comes with the engine nodes.

#include <atomic>
#include <cstdint>

#include "engine/os/sys_semaphore.h"

namespace TE {

class CAudCapBase {
public:
    virtual ~CAudCapBase() = default;

    virtual int InitCapture() = 0;
    virtual int UninitCapture() = 0;
    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    // Copies one 20 ms frame of `bytes` bytes into dst; the byte count, or 0 when none is ready.
    virtual int FillBuffer(uint8_t* dst, int bytes, uint32_t* flags, int* delay, uint64_t& timestamp) = 0;
    // Bytes waiting in the device ring.
    virtual int GetDeviceBufSize() = 0;

    // Signalled by the device callback once per block; the capture thread waits on it.
    CZOFTSysSemaphore* GetCapEvent() { return &m_oCapEvent; }
    // Set to stop the device callback from storing more audio.
    std::atomic<bool> m_bStopRequest{false};
    // Makes the next frame carry the output stream type.
    std::atomic<bool> m_bTypeChanged{false};

protected:
    CZOFTSysSemaphore m_oCapEvent;
};

}  // namespace TE
