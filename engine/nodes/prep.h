#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/buffer/buf_queue.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/dsp/agc.h"
#include "engine/dsp/nature_mix.h"
#include "engine/dsp/pesv.h"
#include "engine/graph/sigslot.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/nodes/howling_detector.h"
#include "engine/observer/volume_manager.h"
#include "engine/observer/zoft_data_interface.h"
#include "engine/os/seq_snapshot.h"
#include "engine/stat/stat_links.h"

namespace TE {

// Graph event of voice activity: (1, 0) voice started, (0, 0) ended, (2, 0) continuing.
inline constexpr unsigned PREP_EVENT_VAD = 1000;

// Send-path pre-processing between the echo-control node and the auxiliary-input mixer: serves
// the observer's microphone points, applies the pre-gain and the automatic gain control,
// gathers speech-level statistics, and gates the frames by voice activity: during silence
// frames are withheld after a hangover and twelve zeroed frames, marked by one end of stream.
class CPrep : public CXFormParserBase, public CZOFTStatPrepNode {
public:
    static constexpr int kQueueLimit = 4;
    static constexpr int kSilenceFrames = 12;

    CPrep();
    ~CPrep() override;

    int HandleProperty(CPropertyParam* param) override;
    int GetInputType(int, CParStrmType**) override { return QT_S_NO_MORE_ITEM; }
    int CheckInputType(CParStrmType* type) override;
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType*) override { return 0; }
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;
    int ProcessInput(int pin, CDatBuf* buf) override;
    int ProcessOutput(int pin, CDatBuf* out) override;
    int StartParser() override;
    int StopParser() override;

    int SetDropMicData(int) { return 0; }
    void EnableVAD(bool on) { m_bVADOn = on; }
    void EnableAGC(bool on) { m_bAGCOn = on; }
    void EnableOutput(bool on);
    // At the next frame: voice-activity state 2 and the output queue emptied (the network sink
    // went away).
    void RequestSinkReset() { m_bSinkReset = true; }
    // At the next frame: the gain control's run-time state starts afresh.
    void RequestAgcReset() { m_bAgcReset = true; }
    // At the next frame: the gain step of the run record is cleared (the gain control went off).
    void RequestAgcStepClear() { m_bAgcStepClear = true; }
    void SetHowlingOn(bool on) { m_bHowlingOn = on; }
    // Pending gain-control settings (dB), taken over at the next start.
    void SetAgcStartGain(float dB) { m_fPendingFst = dB; }
    void SetAgcMaxGain(float dB) { m_fPendingMax = dB; }
    void SetFB(int factor) { m_nLevelFactor = factor; }
    // The "preAGCdy" value kept for the statistics.
    void SetAgcDy(int dy) { m_nAgcDy = dy; }
    int GetAgcDy() const { return m_nAgcDy; }
    float GetAgcStartGain() const { return m_fPendingFst; }
    float GetAgcMaxGain() const { return m_fPendingMax; }
    bool IsHowlingOn() const { return m_bHowlingOn; }
    // The speech-level statistics before and after the gain control, as the capture thread last
    // published them (figures for reports only; any thread may read them).
    struct PesvSnapshot {
        uint32_t inFrames, outFrames;  // frames measured by each estimator
        float in[4], out[4];           // level, score and the two further values of each
        int zeroFrames;                // leading all-zero frames (at most 150), -1 once a sample was set
        int agcLevel;
        bool agcOn;
    };
    PesvSnapshot GetPesvSnapshot() const;
    // Frames the voice detector judged and frames it found voiced.
    uint32_t VadFrames() const { return m_nVadFrames.load(std::memory_order_relaxed); }
    uint32_t SpeechFrames() const { return m_nSpeechFrames.load(std::memory_order_relaxed); }
    int GetAgcLevel() const { return m_nAgcLevel.load(std::memory_order_relaxed); }
    // Speech state 1 with the hangover for the current switches and scene.
    void SetSpeechState();
    void NotifyVADStat(int state);
    // Send volume (linear gain).
    void SetSendGain(float gain) { m_fSendGain = gain; }
    float GetSendGain() const { return m_fSendGain; }

    bool IsAGCOn() override { return m_bAGCOn; }
    bool IsVADOn() override { return m_bVADOn; }
    uint32_t GetInputDelayMs() override { return m_nInputDelayMs.load(std::memory_order_relaxed); }

    int SpeechState() const { return m_nSpeechState; }
    const CHowlingDetector* Howling() const { return m_pHowling.get(); }
    int VadState() const { return m_nVadState; }

    // Observer point 6, emitted with each processed frame (src, data, bytes, format).
    signal<int, uint8_t*, int, const CZOFTDataInterface::audio_param*> m_sigVoiceDispose;

private:
    void Prepare();
    void PrepareAgc();
    void PrepareVad();
    bool DetectVoice(const int16_t* frame, int samples);
    void ProcessHowling(int16_t* frame, int samples);
    // Publishes the speech-level figures for readers on other threads; the levels are measured
    // again only when the estimators ran (measure) since the last publish.
    void PublishPesv(bool measure);
    void ApplyFormat(CParStrmType* type);
    int FrameSize() const { return m_pPrepType != nullptr ? m_pPrepType->GetFrameSize() : 0; }

    CRefPtr<CPCMStrmType> m_pPrepType;
    CBufQueue m_oQueue;
    CRefPtr<CDatBuf> m_pEOS;  // the queued end-of-stream buffer of "no packet needed"
    std::atomic<bool> m_bVADOn{false};
    std::atomic<bool> m_bAGCOn{false};
    std::atomic<bool> m_bOutputOn{false};
    std::atomic<bool> m_bHowlingOn{false};
    std::atomic<bool> m_bSinkReset{false};
    std::atomic<bool> m_bAgcReset{false};
    std::atomic<bool> m_bAgcStepClear{false};
    int m_nSpeechState = 1;
    int m_nHangover = 50;
    int m_nVadState = 0;
    int m_nKeepAlive = 0;
    bool m_bEOSSent = false;
    int m_nSilenceDelay = 0;
    uint64_t m_nSpeechStartMs = 0;
    uint64_t m_nSpeechTotalMs = 0;
    std::atomic<uint32_t> m_nVadFrames{0};     // written by the capture thread only
    std::atomic<uint32_t> m_nSpeechFrames{0};  // written by the capture thread only
    std::atomic<uint32_t> m_nInputDelayMs{0};  // ms, written by the capture thread
    bool m_bTypeSent = false;
    // Gain control.
    std::unique_ptr<VYX_AGC_memory> m_pAgc;
    VYX_AGC_frameinfo m_oAgcInfo{};
    VYX_AGC_report m_oAgcReport{};
    std::atomic<float> m_fPendingFst{0.0f};
    std::atomic<float> m_fPendingMax{29.0f};
    float m_fFst = 0.0f;
    float m_fMax = 29.0f;
    std::atomic<int> m_nAgcLevel{-5};
    std::atomic<int> m_nLevelFactor{1};
    std::atomic<int> m_nAgcDy{0};
    int m_nGainWord = 65535;  // the previous frame's gain word, for the pre-gain
    VYX_NatureMix_memory m_oPreGain{};
    float m_preGainLevels[kVyxNatureMixMaxSamples] = {};
    // Speech-level statistics before and after the gain control.
    std::unique_ptr<VYX_PESV_memory> m_pPesvIn;
    std::unique_ptr<VYX_PESV_memory> m_pPesvOut;
    uint32_t m_nPesvInFrames = 0;
    uint32_t m_nPesvOutFrames = 0;
    int m_nZeroFrames = 0;       // all-zero frames among the first 150, -1 once a sample was non-zero
    PesvSnapshot m_oPesvLast{};  // the capture thread's copy of the last publish
    CSeqSnapshot<PesvSnapshot> m_oPesvShared;  // what other threads read
    uint32_t m_nProcessed = 0;
    // Voice-activity detector.
    std::unique_ptr<VYX_VOLN_memory> m_pVad;
    int m_nVadRate = 8000;
    int16_t m_vadCopy[1920] = {};
    int16_t m_vadWork[1920] = {};
    // Howling detector, made on first need.
    std::unique_ptr<CHowlingDetector> m_pHowling;
    bool m_bHowlingReady = false;
    int16_t m_firstChannel[960] = {};
    // Send volume.
    CVolumeManager m_oVolume;
    std::atomic<float> m_fSendGain{1.0f};
    CZOFTDataInterface::audio_param m_oFmt{16000, 1, 16};
    int16_t m_half[1920] = {};
};

}  // namespace TE
