#pragma once

#include <atomic>
#include <cstdint>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/pcm_strm_type_list.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/dsp/filter.h"
#include "engine/graph/push_src_parser_base.h"
#include "engine/nodes/aud_dev_base.h"
#include "engine/os/sys_lock.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

// Formats the capture node offers, each as 16-bit PCM of 20 ms frames.
inline constexpr PCMTypeEntry_t CAP_TYPES[] = {{8000, 1},  {8000, 2},  {16000, 1}, {16000, 2}, {32000, 1},
                                               {32000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};

// Largest capture peak plus 200000 seen by any capture node since the engine factory cleared it.
extern std::atomic<int32_t> InDevMaxPeak;

// Graph events of the capture node.
inline constexpr unsigned CAP_EVENT_THREAD_BEGIN = 1004;
inline constexpr unsigned CAP_EVENT_NO_SIGNAL = 1006;
inline constexpr unsigned CAP_EVENT_WEAK_SIGNAL = 1007;

// Source node of the send graph: a capture thread woken by the device's input callback takes
// whole 20 ms frames from the device, stamps, measures, cleans and delivers them on output 0.
// The device itself belongs to a subclass, which supplies the operations marked "device".
class CAudCapBase : public CPushSrcParserBase, public CSysThread, public CAudDevBase {
public:
    explicit CAudCapBase(const char* name);
    ~CAudCapBase() override;

    // Entry index of CAP_TYPES.
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    // (1, largest 20 ms frame of CAP_TYPES in bytes, 0).
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    // Opens the device and starts the capture thread.
    int AfterStartParser() override;
    // Stops the thread and closes the device.
    int BeforeStopParser() override;
    unsigned GetParserFlags() override { return 25; }

    virtual bool IsEnabled() { return m_bEnabled; }
    // Stores the switch, then starts (true) or stops (false) the node.
    virtual int Enable(bool on);
    bool IsDevStarted() override { return m_bDevStarted; }
    // New output format (16-bit, 20 ms); a running thread re-initialises the device.
    virtual int SetOutputFormat(int rate, int channels);
    // Connected to the device unit's state-switched signal; only logs.
    virtual int ResetCapTS2();
    // Slot of the engine statistics' device-state-switched signal while the device runs.
    void OnDevStateSwitched() { ResetCapTS2(); }
    // Device: re-reads the device format and sets it as output type.
    virtual int IOSHandleFormatChange() = 0;
    // The device base's volume under the node lock.
    int SetDevVol(uint32_t volume) override;
    virtual int SelMicSrc() = 0;
    virtual int GetDevMicBoost(bool* on) = 0;
    virtual int SetDevMicBoost(bool on) = 0;
    // Wakes the capture thread.
    virtual int ActiveEvent() { return m_oCapEvent.Set(); }
    virtual int GetCaptureSrcType() { return 1; }
    virtual int EnableCapTimer(bool on);
    virtual int SetVirtual_Mic_Kind(int kind);
    // vol / 65535 for 400 <= vol <= 2097120; other values are logged and ignored.
    virtual int SetVirtual_Mic_Gain(uint32_t vol);
    // Bytes waiting in the device; the base knows none.
    virtual int GetDeviceBufSize() { return 0; }
    int GetDevMeter() override { return m_nMeterValue; }
    virtual int GetCurfDBVol(float*) { return static_cast<int>(0xFFFFFFFF); }
    int SysThreadProc() override;
    // Samples x digital gain, clamped to 16 bits; nothing at exactly 1.0 or for an empty buffer.
    virtual int ApplyDigitalGain(CDatBuf* buf);
    // Device: open, close, start and stop; 0 for success.
    virtual int InitCapture() = 0;
    virtual int UninitCapture() = 0;
    virtual int StartCapture() = 0;
    virtual int StopCapture() = 0;
    // Device: copies exactly bytes of one frame into dst and returns bytes, or returns 0 when
    // less than a frame waits; delay receives the bytes still waiting behind the frame.
    virtual int FillBuffer(uint8_t* dst, int bytes, uint32_t* scratch, int* delay, uint64_t& devTime) = 0;
    // 0 for null or a CAP_TYPES format, else 0xFFFFFFFF.
    virtual int CheckType(CPCMStrmType* type);
    CSysEvent* GetCapEvent() { return &m_oCapEvent; }
    // Device: how often the device under the node changed (moved to another device or went away);
    // the signal check runs again on the device that follows each change. The base's never changes.
    virtual uint32_t GetDeviceChangeCount() { return 0; }
    // Device: whether there is no device at all to capture from; a pending signal check then finds
    // no signal as the capture thread starts or at its next wait that times out. The base always has
    // one.
    virtual bool HasNoDevice() { return false; }
    // Device: drops what the previous device left buffered (less than a frame), so that the check of
    // the next device hears that device alone. Called under the node lock after a change.
    virtual void DropStaleAudio() {}

    float GetVirtualMicGain() const { return m_fVirtualMicGain; }

protected:
    // Delivers an end-of-stream buffer on output 0 when a buffer can be had.
    void SendEOS();

    CSysLock m_oLock;  // node lock, recursive
    CSysEvent m_oCapEvent;
    CRefPtr<CPCMStrmType> m_pOutType;
    int m_nSampleRate = 0;
    int m_nChannels = 0;
    int m_nFrameSamples = 0;  // per channel in 20 ms
    std::atomic<bool> m_bStop{false};
    bool m_bEnabled = true;
    std::atomic<bool> m_bDevStarted{false};
    bool m_bTSSynced = false;
    bool m_bTSValid = false;
    bool m_bTypeChanged = true;
    bool m_bReinit = false;
    bool m_bCapTimer = false;
    int m_nVirtualMicKind = 1;
    float m_fVirtualMicGain = 1.0f;

private:
    // One wake-up's drain; false when the thread must end.
    bool Drain();
    // One frame; false ends the drain.
    bool OneFrame();
    void DetectSignal(const int16_t* samples, int count);
    // Starts the signal check again after a device change (under the node lock); whether there was one.
    bool RecheckAfterDeviceChange();
    // A pending check finds no signal when there is no device at all (under the node lock).
    void ReportNoDeviceIfPending();
    void UpdateMeter(const int16_t* samples, int count);
    // Duration of bytes at the output format, 100 ns.
    int64_t BytesToTime(int64_t bytes) const;

    int64_t m_llPos = 0;  // stream time of the next frame, 100 ns
    uint64_t m_llDevTime = 0;
    VYX_DCC_memory m_oDcc{};
    uint32_t m_nFrames = 0;         // since the last start
    uint64_t m_nLastDeliverMs = 0;  // wall clock
    // Signal detection, once per node and again after each change of its device.
    bool m_bDetectOn = true;
    uint32_t m_nDetectDeviceChanges = 0;  // GetDeviceChangeCount when the check last began
    bool m_bDetectCounting = false;       // m_nDetectDeviceChanges taken at the node's first start
    bool m_bDetectDone = false;
    int m_nDetectFrames = 0;
    int m_nDetectLoud = 0;  // samples louder than 1000
    int m_nDetectMax = 0;
    // Meter windows: five current, five previous.
    int16_t m_nMeterValue = 0;
    int16_t m_nWindows[10] = {};
    int m_nWindowIndex = 0;
    int m_nWindowFrames = 0;
};

}  // namespace TE
