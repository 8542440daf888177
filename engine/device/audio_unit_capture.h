#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/device/audio_unit_generic.h"
#include "engine/device/ring_buffer.h"
#include "engine/graph/sigslot.h"
#include "engine/nodes/aud_cap_base.h"
#include "engine/observer/zoft_data_interface.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The microphone source over the shared device unit: the unit's input callback stores each block
// in a byte ring and wakes the capture thread, which takes 20 ms frames out with FillBuffer.
class CAudioUnitCapture : public CAudCapBase, public AudioUnitCallbackDelegate {
public:
    // A new node ("AudioUnitCapture"), or null when it cannot be made.
    static CAudioUnitCapture* Create();
    ~CAudioUnitCapture() override;

    // Pin 0: a new PCM type of the capture rate and channels, 16 bits, 20 ms frames, holding one
    // reference in *out; 0x80000000 when it cannot be made; other pins 0x80000002.
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    // Registers the node as the device unit's capture delegate; 0.
    int BeforeStartParser() override;
    int SetOutputFormat(int, int) override { return 0; }
    // The device's format changed: empties the raw ring, takes the unit's capture type as the
    // output type and marks the next frame to carry it; 0.
    int IOSHandleFormatChange() override;
    int SelMicSrc() override { return 0; }
    int GetDevMicBoost(bool* on) override;
    int SetDevMicBoost(bool) override { return 0; }
    // Bytes waiting in the record ring.
    int GetDeviceBufSize() override;
    // Scales each 16-bit sample by the node's gain (unless 1.0), capped at 32767, truncated; 0.
    int ApplyDigitalGain(CDatBuf* buf) override;
    int InitCapture() override;
    int UninitCapture() override;
    int StartCapture() override;
    int StopCapture() override;
    // Copies exactly one 20 ms frame (bytes must be capture rate x channels / 25) from the record
    // ring: bytes, or 0 when less is buffered or the size is wrong. *delay is set to 0.
    int FillBuffer(uint8_t* dst, int bytes, uint32_t* scratch, int* delay, uint64_t& devTime) override;
    // Null, or exactly the capture rate and channel count: 0; else 0xFFFFFFFF.
    int CheckType(CPCMStrmType* type) override;
    int GetDevCnt(int* count) override;
    int GetDevName(int index, char* name, int nameSize, char* id, int idSize) override;
    int SelDev(int index) override;
    // The selection is applied at the next initialisation: always answers 0.
    int GetSelDev(int* index) override;
    // Linear gain 0..65535 (65535 = 1.0); larger values mean 1.0.
    int OnVolLinear(uint32_t v) override;
    int GetVolLinear(uint32_t* v) override;
    // Writes nothing; 0.
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    // The captured level; 0 while the device unit has no input device (nothing is heard).
    int GetDevLvl(uint32_t* level) override;
    // The device unit's count of input moves, and whether it has no input device now.
    uint32_t GetDeviceChangeCount() override;
    bool HasNoDevice() override;
    // Empties the raw and record rings.
    void DropStaleAudio() override;
    // Wakes the capture thread, which checks the signal of the device that follows.
    void OnDeviceChanged() override { ActiveEvent(); }
    int32_t AUCallbackHandler(uint32_t* flags, const void* timeStamp, uint32_t bus, uint32_t frames,
                              ZoftAudioBufferList* data, bool formatChanged) override;

    // The output type set at the last format change (null before one), and whether the next frame
    // still has to announce it.
    CPCMStrmType* GetCurrentOutputType() const { return m_pOutType.Get(); }
    bool IsTypeChangePending() const { return m_bTypeChanged; }

    // Writes captured audio (16-bit at the unit's capture format) into the observer's loopback
    // point (9) in 20 ms frames, while that point is enabled, the engine is not paused and the
    // capture runs at 48000 Hz; a partial frame waits for the next call. Allocates nothing.
    void WriteToLoopbackBuf(const uint8_t* buf, int len);

    static constexpr int kRingBytes = 96000;        // 1 s of mono 16-bit audio at 48000 Hz
    static constexpr int kLoopbackFrameMax = 7680;  // 20 ms of stereo 16-bit audio at 48000 Hz
    static constexpr int kChunkBytes = 960;  // 10 ms of mono 16-bit audio at 48000 Hz: what the taps see

    // Taps offered each chunk while the observer's capture tap is on (state 7 with a headset only),
    // bound to the data observer from InitCapture to UninitCapture: (source, chunk, bytes, format)
    // and (chunk, bytes, format).
    signal<int, uint8_t*, int, const CZOFTDataInterface::audio_param*> m_sigUserDefinedVoice;
    signal<char*, int, CZOFTDataInterface::audio_param*> m_sigVoiceChange;
    signal<char*, int, CZOFTDataInterface::audio_param*> m_sigKaraoke;

protected:
    CAudioUnitCapture();

private:
    int ReadRawDeviceBuf(uint8_t* dst, int n);
    void WriteRecordData(const uint8_t* data, int n);
    void BindObserver(bool bind);

    CSysLock m_oCapLock;         // the raw ring and the node's buffers; the callback only tries it
    std::vector<uint8_t> m_raw;  // raw ring of the current callback's bytes
    int m_nRawRead = 0, m_nRawWrite = 0;
    std::atomic<float> m_fGain{1.0f};  // set by the control thread, read by the capture thread
    std::unique_ptr<RingBuffer> m_pRecRing;
    std::vector<uint8_t> m_chunk;
    int m_nDelivered = 0;                         // bytes handed to the capture thread since creation
    uint8_t m_loopFrame[kLoopbackFrameMax] = {};  // the loopback frame being filled
    int m_nLoopFill = 0;
};

}  // namespace TE
