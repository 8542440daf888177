#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/buffer/buf_queue.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/pcm_strm_type_list.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/convert/pcm_format_convert.h"
#include "engine/graph/parser_base.h"
#include "engine/nodes/echo_canceller.h"
#include "engine/os/sys_lock.h"

namespace TE {

// Formats accepted on both inputs, and the outputs offered (all 16-bit, 20 ms).
inline constexpr PCMTypeEntry_t AECMAEC_IN_TYPES[] = {{8000, 1},  {8000, 2},  {16000, 1}, {16000, 2},
                                                      {32000, 1}, {32000, 2}, {44100, 1}, {44100, 2},
                                                      {48000, 1}, {48000, 2}};
inline constexpr PCMTypeEntry_t AECMAEC_OUT_TYPES[] = {{48000, 2}, {8000, 1},  {8000, 2},
                                                       {16000, 1}, {16000, 2}, {48000, 1}};

// Error word bits of the echo-control node.
inline constexpr uint32_t AEC_ERR_CREATE = 0x1;         // unit creation failed (-1)
inline constexpr uint32_t AEC_ERR_CREATE_NS = 0x2;      // unit creation failed in its suppressor (-8)
inline constexpr uint32_t AEC_ERR_NULL = 0x4;           // no unit or no far-end data (-3)
inline constexpr uint32_t AEC_ERR_RATE = 0x8;           // initialisation refused a rate (-2)
inline constexpr uint32_t AEC_ERR_FAR_EMPTY = 0x10;     // a far-end buffer had no data
inline constexpr uint32_t AEC_ERR_LENGTH = 0x20;        // not a whole number of blocks (-5)
inline constexpr uint32_t AEC_ERR_FAR_RATE = 0x40;      // far-end rate unusable (-6)
inline constexpr uint32_t AEC_ERR_PROCESS_NULL = 0x80;  // processing found a part missing (-3)
inline constexpr uint32_t AEC_ERR_PROCESS = 0x100;      // processing failed in the far end (-1)

// What GetAecInfoStatistic reports.
struct tagAECInfo_t {
    int64_t llReserved1;
    int32_t nReserved2;
    int64_t llReserved3;
    int32_t nAecState;  // 1 on, 2 off
    int32_t nNsState;   // 1 on, 2 off
    uint32_t nCounters[6];
};

// Send-path node between capture and pre-processing: removes the far-end echo from the
// microphone (input 0) using the played mix (input 1, pushed by the tee on the render pull) as
// reference, suppresses noise, and converts to the output format (output 0).
class CAecmAec : public CParserBase {
public:
    // Far-end buffers kept (of 20 ms: 2 s): more than the capture's device ring holds (1 s at 48 kHz),
    // so that a capture thread held up until its ring is full finds every far-end buffer the render
    // pulled meanwhile still queued, and the reference stays on the echo. A shorter queue passed over
    // the oldest ones while the microphone's frames were kept, which moved the reference ahead of
    // the echo for good.
    static constexpr int kFarQueueLimit = 100;
    static constexpr int kFarBacklogFrames = 50;  // frames over which a lasting far-end backlog is judged
    // Late far-end buffers remembered to be passed over: every one the queue can hold, so that a render
    // thread held up for many frames leaves the reference where it was once it has caught up.
    static constexpr int kFarDebtLimit = kFarQueueLimit;

    explicit CAecmAec(const char* name = "aecmaec");
    ~CAecmAec() override;

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    int GetInputType(int pin, int index, CParStrmType** out) override;
    int SetInputType(int pin, CParStrmType* type) override;
    // The output list with the input type as the preferred entry.
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    // Input 1 is queued as far-end reference (answers 6); input 0 becomes the pending frame.
    int ProcessInput(int pin, CDatBuf* buf) override;
    int ProcessOutput(int pin, CDatBuf* out) override;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    int StartParser() override;
    int StopParser() override;

    // "OptAecLevel" or "OptAnsLevel" with a 4-byte value 0..3: 0, else -1.
    int SetAecOption(const char* name, void* value, int len);
    // 0, -1 for bad arguments, -3 without a suppressor state.
    int GetAecOption(const char* name, void* value, int len);
    void GetAecInfoStatistic(tagAECInfo_t* info);

    // Controls of the voice graph.
    void SetAecSetting(int setting) { m_nAecSetting = setting; }  // -1 not set, 0 off, 1 on
    int AecSetting() const { return m_nAecSetting; }
    void EnableNS(bool on) { m_bAecmAecNSOn = on; }
    bool IsNSOn() const { return m_bAecmAecNSOn; }
    // Requests an output format; applied on the capture thread at the next frame.
    void RequestOutputFormat(int rate, int channels);
    // Asks the next echo frame to empty the far-end queue.
    void RequestFarendClear() { m_bClearFar = true; }

    bool IsAecOn() const { return m_bAecmAecOn; }
    uint32_t GetErrorWord() const { return m_nError; }
    void ClearErrorWord() { m_nError = 0; }
    int FarendQueued() { return m_oFarQueue.GetCount(); }
    // Gain of the near-end mixer's first channel (-1 once the capture proves to be in anti-phase).
    float NearGain(int ch) const { return m_fNearGains[ch]; }

private:
    void InitAecmaec();
    int QualityArg() const;
    void ConvertOnly(CDatBuf* pending, CDatBuf* out);
    void Process3A(CDatBuf* pending, CDatBuf* out);
    void TakeFarEnd();
    bool NextFarEnd(CRefPtr<CDatBuf>* far);
    void DropFarEnd(int count);
    void HandFarEnd();
    void StereoToMono(int16_t* data, int samplesPerChannel);
    CRefPtr<CPCMStrmType> CopyType(CParStrmType* type);

    std::unique_ptr<CEchoCanceller> m_pAec;
    CRefPtr<CPCMStrmType> m_pInType;
    CRefPtr<CPCMStrmType> m_pRefType;
    CRefPtr<CPCMStrmType> m_pOutType;
    CRefPtr<CDatBuf> m_pPending;
    CSafeBufQueue m_oFarQueue;
    CRefPtr<CDatBuf> m_pFar;
    std::atomic<bool> m_bAecmAecOn{false};
    std::atomic<bool> m_bAecmAecNSOn{false};
    std::atomic<int> m_nAecSetting{-1};
    CSysLock m_oLock;
    bool m_bOutFmtRequest = false;
    int m_nReqRate = 0;
    int m_nReqChannels = 0;
    bool m_bOutTypeChanged = true;
    bool m_bSkipIn = false;
    bool m_bSkipOut = false;
    std::atomic<bool> m_bClearFar{false};
    CPCMFormatConvert m_oFmtConv;
    float m_fNearGains[2] = {1.0f, 1.0f};
    int m_nStereoFrames = 1;
    int m_nAntiPhase = 0;
    int m_nInPhase = 0;
    uint32_t m_nFrames = 0;
    // Far-end hand-overs that found the queue empty, and far-end buffers dropped over its limit:
    // each one moves the reference against the microphone by a buffer.
    uint32_t m_nFarDry = 0;
    int m_nLastDelay = 0;  // the canceller's alignment last seen (blocks)
    std::atomic<uint32_t> m_nFarDropped{0};
    int m_nFarDebt = 0;    // late buffers still to be passed over
    int m_nFarWindow = 0;  // frames of the current backlog window
    int m_nFarLeast = kFarQueueLimit;  // fewest buffers left queued after a frame in the window
    uint32_t m_nFarTrimmed = 0;        // buffers passed over as backlog
    std::atomic<uint32_t> m_nError{0};
    uint32_t m_nCounters[6] = {};
    // Work buffers of one frame (48 kHz stereo at most), so the shared blocks stay untouched.
    int16_t m_farMono[1920] = {};
    int16_t m_nearCopy[1920] = {};
    int16_t m_left[960] = {};
    int16_t m_right[960] = {};
    int16_t m_mono[960] = {};
};

}  // namespace TE
