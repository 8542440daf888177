#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/device/audio_unit_generic.h"
#include "engine/device/ring_buffer.h"
#include "engine/nodes/aud_cap_base.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The microphone source over the shared device unit: the unit's input callback stores each block
// in a byte ring and wakes the capture thread, which takes 20 ms frames out with FillBuffer.
class CAudioUnitCapture : public CAudCapBase, public AudioUnitCallbackDelegate {
public:
    static CAudioUnitCapture* Create();
    ~CAudioUnitCapture() override;

    int InitCapture() override;
    int UninitCapture() override;
    int StartCapture() override;
    int StopCapture() override;
    int FillBuffer(uint8_t* dst, int bytes, uint32_t* flags, int* delay, uint64_t& timestamp) override;
    int GetDeviceBufSize() override;
    // Registers the node as the device unit's capture delegate; 0.
    int BeforeStartParser();
    int32_t AUCallbackHandler(uint32_t* flags, const void* timeStamp, uint32_t bus, uint32_t frames,
                              ZoftAudioBufferList* data, bool formatChanged) override;
    // Linear gain 0..65535 (65535 = 1.0); larger values mean 1.0.
    int OnVolLinear(uint32_t v);
    int GetVolLinear(uint32_t* v);
    int GetDevCnt(int* n);
    int GetDevName(int index, char* name, int nameLen, char* id, int idLen);
    int SelDev(int index);

    static constexpr int kRingBytes = 96000;  // 1 s of mono 16-bit audio at 48000 Hz

private:
    CAudioUnitCapture() = default;
    int ReadRawDeviceBuf(uint8_t* dst, int n);
    void WriteRecordData(const uint8_t* data, int n);

    CSysLock m_oLock;
    std::vector<uint8_t> m_raw;  // raw ring of the current callback's bytes
    int m_nRawRead = 0, m_nRawWrite = 0;
    float m_fGain = 1.0f;
    std::unique_ptr<RingBuffer> m_pRecRing;
    std::vector<uint8_t> m_chunk;
    int m_nDelivered = 0;  // bytes handed to the capture thread since creation
};

}  // namespace TE
