#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/buffer/buf_queue.h"
#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/pcm_strm_type_list.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/rnd_base.h"
#include "engine/graph/sigslot.h"
#include "engine/nodes/aud_dev_base.h"
#include "engine/observer/mix_manager.h"
#include "engine/observer/volume_manager.h"
#include "engine/os/sys_lock.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

// Formats the render node accepts, each as 16-bit PCM of 20 ms frames.
inline constexpr PCMTypeEntry_t AUDR_TYPES[] = {{8000, 1},  {8000, 2},  {16000, 1}, {16000, 2}, {32000, 1},
                                                {32000, 2}, {44100, 1}, {44100, 2}, {48000, 1}, {48000, 2}};

// Render statistics: format, three counters nothing advances, inserted silence and buffered time.
struct AudRndStat_t {
    uint32_t nSampleRate;
    uint32_t nChannels;
    uint32_t nBits;
    uint32_t nReserved[3];
    uint32_t nSilence;   // 100 ns inserted by the push loop
    uint32_t nBuffered;  // 10 ms units, computed by GetStat
};

// Graph event of the push loop's underflow: (1, missing bytes, 0) to the listeners of event 1.
inline constexpr unsigned RND_EVENT_UNDERFLOW = 1;

// Sink node of the receive graph and the graph's clock. In pull mode the device's render
// callback pulls the graph through FillFromGraph; in push mode upstream buffers are queued and
// the node's render thread writes them to the device. The device itself belongs to a subclass,
// which supplies the operations marked "device".
class CAudRndBase : public CAudDevBase, public CRndBase, public CSysThread {
public:
    enum State { STOPPED = 0, STARTING = 1, STARTED = 2, STOPPING = 3 };

    explicit CAudRndBase(const char* name);
    ~CAudRndBase() override;

    // Entry index of AUDR_TYPES.
    int GetInputType(int pin, int index, CParStrmType** out) override;
    int SetInputType(int pin, CParStrmType* type) override;
    // Index 0 pull, index 1 push.
    int GetInputStreamMode(int pin, int index, int* mode) override;
    int SetInputStreamMode(int pin, int mode) override;
    // Push mode intake: queues the buffer and wakes the render thread.
    int ProcessInput(int pin, CDatBuf* buf) override;
    int GetInputStrmId(int, CParStrmId*) override { return static_cast<int>(0xFFFFFFFF); }
    int SetInputStrmId(int, CParStrmId*) override { return static_cast<int>(0xFFFFFFFF); }
    // Frames covering one second less the device's own queue (at least 1), frame size, 2.
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    // Push mode start (pull mode: nothing to start).
    int StartParser() override;
    int StopParser() override;
    // Pull mode start and stop.
    int AfterStartParser() override;
    int BeforeStopParser() override;
    unsigned GetParserFlags() override { return 38; }
    // Render clock, 100 ns; never goes back.
    int GetClockTime(long long* clock, unsigned long long* extra) override;

    bool IsDevStarted() override { return m_bDevStarted; }
    // Public volume 0..200 through the volume table.
    int GetDevVol(uint32_t* volume) override;
    int SetDevVol(uint32_t volume) override;
    int GetDevMeter() override { return m_nMeterValue; }

    virtual int GetStat(AudRndStat_t* stat);
    virtual int SetDbgZeroOutput() {
        m_bDbgZero = true;
        return 0;
    }
    // Records a pending input format for a device re-initialisation.
    virtual int SetInputFormat(int rate, int channels);
    virtual int MuteMicSrcOfRender(bool) { return 0; }
    virtual int GetBufSizetoPlayout() { return 0; }
    virtual int GetDataToPlay(uint8_t* dst, int bytes) = 0;
    virtual int SetRndDevDetectEventHandle(CSysEvent*) { return 0; }
    int SysThreadProc() override;
    // The volume step in place: 0, or 0xFFFFFFFF without a type or data.
    virtual int ApplyDigitalGain(CDatBuf* buf);
    // Writes silence frames until the device holds more than the threshold.
    virtual int prerollSilenceFrame();
    // Device: queue size, open, close, start, stop, write, room and bytes buffered.
    virtual int GetDeviceQueueSize() = 0;
    virtual int InitDevice() = 0;
    virtual int UninitDevice() = 0;
    virtual int StartDevice() = 0;
    virtual int StopDevice() = 0;
    virtual int WriteToDevice(uint8_t* data, int bytes, int* written) = 0;
    virtual bool CanWriteDevice() = 0;
    virtual int GetBufferedSize() = 0;
    // 0 for null or an AUDR_TYPES PCM format, else 0xFFFFFFFF.
    virtual int CheckType(CParStrmType* type);
    virtual int GetBufferedSizeAndSystemTime(uint64_t* time);

    // Meter step after the gain: a null or empty buffer counts as peak 0.
    void UpdateMeter(CDatBuf* buf);
    float GetGain() const { return m_fGain.load(std::memory_order_relaxed); }
    int GetState() const { return m_nState; }
    // Bytes pulled from the graph beyond what the last callback needed, waiting for the next one.
    int LeftoverBytes() const { return m_nLeftover; }
    bool HasPendingInputFormat() const { return m_bReinit; }

    // Emitted on the first signalled wake of the render thread after a start (pull mode) and by
    // the device layer when the system starts playing.
    signal<> m_sigPlayStarted;
    // Emitted when the device's render format changed under the node; the graph links it to the
    // mixer, which then produces the new format.
    signal<> m_sigRndFmtChange;

protected:
    // Pull path for the subclass's render callback: fills dst with bytes of audio pulled from the
    // input link (leftover of the previous pull first); returns the bytes filled, which is less
    // than asked when a pull fails or comes back empty. Allocates nothing.
    int FillFromGraph(uint8_t* dst, int bytes);
    // Writes one buffer to the device and moves the base stream time to its end.
    void WriteBuffer(CDatBuf* buf);
    void WriteSilenceFrame();
    int64_t BytesToTime(int64_t bytes) const;
    int FrameSize() const;

    CRefPtr<CPCMStrmType> m_pInType;
    int m_nStrmMode = 2;
    std::atomic<int> m_nState{STOPPED};
    std::atomic<bool> m_bDevStarted{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEOS{false};
    bool m_bDbgZero = false;
    bool m_bReinit = false;
    CRefPtr<CPCMStrmType> m_pPendingType;
    CSysEvent m_oRndEvent;
    CSafeBufQueue m_oQueue;
    CRefPtr<CDatBlk> m_pSilence;
    int m_nThreshold = 0;  // bytes
    int64_t m_llBaseTime = 0;
    int64_t m_llSilence = 0;
    int64_t m_llLastClock = 0;
    int64_t m_llQueuedEnd = 0;
    CSysLock m_oClockLock;
    CSysLock m_oFormatLock;
    CVolumeManager m_oVolume;
    CMixManager m_oMix;  // for the subclass
    // Set by the control thread, applied by the render thread, which alone keeps m_oVolume's state.
    std::atomic<float> m_fGain{1.0f};
    CZOFTDataInterface::audio_param m_oVolFmt{8000, 1, 16};
    AudRndStat_t m_oStat{};

private:
    void ChangeState(State next);
    void PullLoop();
    void PushLoop();
    // Push loop after the end of stream: pad, let the device drain, stop.
    void DrainAfterEOS();
    void MakeSilence();
    void ComputeThreshold();
    // Volume dumps when the switch file "dumpvol.config" exists (debug dumps on).
    void SetupDumps();
    void CloseDumps();

    int16_t m_nMeterValue = 0;
    int16_t m_nWindows[10] = {};
    int m_nWindowIndex = 0;
    int m_nWindowFrames = 0;
    bool m_bFirstSignalledWake = true;
    bool m_bVolDump = false;
    FILE* m_pDumpBefore = nullptr;
    FILE* m_pDumpAfter = nullptr;
    // Leftover of the previous pull (at most one frame of 192 kHz stereo).
    uint8_t m_leftover[15360] = {};
    int m_nLeftover = 0;
    int m_nLeftoverPos = 0;
};

}  // namespace TE
