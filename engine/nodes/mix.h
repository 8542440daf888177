#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/pcm_strm_type_list.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/convert/pcm_format_convert.h"
#include "engine/convert/pcm_format_convert_buffer.h"
#include "engine/dsp/agc.h"
#include "engine/dsp/filter.h"
#include "engine/dsp/generator.h"
#include "engine/dsp/nature_mix.h"
#include "engine/graph/parser_base.h"
#include "engine/nodes/pull_probe.h"
#include "engine/nodes/spatializer.h"
#include "engine/observer/mix_manager.h"
#include "engine/observer/zoft_data_interface.h"

namespace TE {

// Input formats the mixer offers and output formats it can produce (16-bit, 20 ms).
inline constexpr PCMTypeEntry_t MIX_IN_TYPES[] = {{16000, 1}, {48000, 1}, {8000, 1},
                                                  {16000, 2}, {48000, 2}, {8000, 2}};
inline constexpr PCMTypeEntry_t MIX_OUT_TYPES[] = {
    {48000, 2}, {16000, 1}, {48000, 1}, {8000, 1},  {16000, 2},  {8000, 2},
    {44100, 2}, {44100, 1}, {96000, 2}, {96000, 1}, {192000, 2}, {192000, 1},
    {22050, 2}, {22050, 1}, {32000, 2}, {32000, 1}, {11025, 2},  {11025, 1}};

// Mixes the decoded streams of the remote senders into the playback stream, one 20 ms frame per
// pull: each input is converted to the mix format, weighted with a ramped track weight,
// optionally placed in space, summed by the gain-smoothed mixer, post-processed (gain control,
// the observer's playback points, speaker mute, comfort noise) and converted to the output
// format that suits the node downstream. Pull mode only.
class CMix : public CParserBase {
public:
    static constexpr int kMaxInputs = 21;
    static constexpr int kStagingBytes = 19200;  // five 20 ms frames of 48 kHz stereo
    static constexpr int kPostBytes = 15360;     // one 20 ms frame of 192 kHz stereo

    CMix();
    ~CMix() override;

    int HandleProperty(CPropertyParam*) override { return 0; }
    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    int GetInputType(int pin, int index, CParStrmType** out) override;
    int SetInputType(int pin, CParStrmType* type) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    int GetInputStreamMode(int pin, int index, int* mode) override;
    int SetInputStreamMode(int pin, int mode) override;
    int GetOutputStreamMode(int pin, int index, int* mode) override;
    int SetOutputStreamMode(int pin, int mode) override;
    int ProcessInput(int, CDatBuf*) override { return 0; }
    int ProcessOutput(int, CDatBuf* buf) override { return MixProcess(buf); }
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    int StartParser() override;
    int StopParser() override;
    unsigned GetParserFlags() override { return 32; }
    // A sender's frame level (AUTODEC_NOTIFY_LEVEL) from the decoder of input pin is kept for that
    // input and goes no further: past the mixer the senders are one stream, where a level of one of
    // them (which names no sender) describes nothing, and nothing downstream takes it. Every other
    // notification goes on downstream as from any node.
    int HandleUpstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) override;

    // Input count and mix limit. Forgets the inputs' probes.
    int SetStrmCnt(int n);
    // The node feeding input `input`, when it can tell that its pull gives nothing (null: none, the
    // input is pulled every frame). An input whose probe says so is not pulled: it counts as an input
    // whose pull failed, as that pull would have. Set by the graph that links them, while no pull runs.
    void SetInputProbe(int input, const CPullProbe* probe);
    // Output type from the device unit's render format.
    int OnRndFmtChange();
    void OnRndFmtChangeSlot() { OnRndFmtChange(); }
    // Position of a sender's voice: azimuth and elevation in degrees, distance (at least 40).
    int UpdateSpatializer(uint32_t idLow, uint32_t idHigh, float azimuth, float elevation, float distance);
    // One 20 ms output frame: 0, 3 when the output has no block, 0xFFFFFFFF without room.
    int MixProcess(CDatBuf* out);

    // Controls of the voice graph.
    void SetMixLimit(int n) { m_nToMixLimit = n; }
    void SetTrackWeight(int input, float target, float rampUpMs, float rampDownMs);
    void SetComfortNoise(int dB) { m_nGrcng = dB; }
    void SetPostAgc(int mode, float dB) {
        m_nPostAgcMode = mode;
        m_fPostAgcDb = dB;
    }
    void SetWeights(int percent) { m_nWeights = percent; }
    void SetHowlingOn(bool on) { m_bHowlingOn = on; }
    bool IsHowlingOn() const { return m_bHowlingOn; }
    void EnableSpatializer(bool on) { m_bSpatializer = on; }
    bool IsSpatializerEnabled() const { return m_bSpatializer; }
    void SetSpeakerOff(bool off) { m_bSpeakerOff = off; }
    // Gives input i a spatializer (null removes it), which starts at the input's last position. One
    // that replaces another carries on from the replaced one's running state (see
    // CSpatializer::ContinueFrom), so that new taps reach a voice without a gap. The replaced one is
    // destroyed here, on the caller's thread, never while the mix runs it.
    void SetSpatializer(int input, std::unique_ptr<CSpatializer> sp);
    bool HasSpatializer(int input) const;

    int MixRate() const { return m_nMixSampleRate; }
    int MixChannels() const { return m_nMixCh; }
    int OutRate() const { return m_nOutSampleRate; }
    int OutChannels() const { return m_nOutCh; }
    float CurrentWeight(int input) const { return m_inputs[input].weight; }
    uint64_t InputUid(int input) const { return m_inputs[input].uid.load(); }
    // The last frame level the decoder of the input reported (0 before any).
    int64_t InputLevel(int input) const { return m_inputs[input].level.load(std::memory_order_relaxed); }
    float Distance(int input) const { return m_inputs[input].distance.load(); }
    float Azimuth(int input) const { return m_inputs[input].azimuth.load(); }
    bool HasPostAgc() const { return m_pPostAgc != nullptr; }

private:
    // The fields every frame reads or writes for each input come first, within one cache line of
    // the input's start; those read only on a change of weight or position, and the conversion
    // state, follow.
    struct alignas(64) Input {
        CRefPtr<CDatBuf> held;
        const CPullProbe* probe = nullptr;
        // Written by the mixing thread, read by position updates on the caller's thread.
        std::atomic<uint64_t> uid{0};
        // Written by the mixing thread's pulls, read by any.
        std::atomic<int64_t> level{0};
        int index = -1;
        int rate = 48000, channels = 2;
        float target = 1.0f, prevTarget = 1.0f, weight = 1.0f, step = 0.0f;
        bool linked = false;
        bool empty = true;
        float rampUpMs = 1000.0f, rampDownMs = 1000.0f;
        std::unique_ptr<CSpatializer> spatializer;  // replaced under m_oSpatialLock
        // Written by position updates, taken by the mixing thread when positionChanged is set.
        std::atomic<float> azimuth{0.0f}, elevation{0.0f}, distance{40.0f};
        std::atomic<bool> positionChanged{false};
        CPCMFormatConvert conv;
        CPCMFormatConvertBuffer staging;
    };

    void PullNextFrame(int pin, CDatBuf* out, bool* recalc);
    void CalcMixAndOutFormat(bool nodeDirty);
    void FindBestMatch(int wantRate, int wantCh, int* rate, int* ch);
    void RefreshDownstream();
    void SetupFilters();
    void ConfigurePostAgc();
    void UpdateWeight(Input& in);
    void PostProcess(int16_t* frame, int samples);
    // Logs (now and then) an input frame of bytes that is not a whole mix frame, which is dropped.
    void WarnOddFrame(int bytes);
    // Whether this frame's inputs can be summed as one channel into the stereo mix (see MixProcess).
    bool CanMixMono(bool spatial) const;
    // The mixer's run on the k mono inputs, its output widened into the stereo frame mix.
    void MixMonoIntoStereo(int frames, int16_t* mix);
    void ReleaseHeld();
    bool MakeOutType();

    int m_nStrmCnt = 6;
    int m_nToMixLimit = 6;
    int m_nMixSampleRate = 48000;
    int m_nMixCh = 2;
    int m_nMixFrameBytes = 7680;
    int m_nOutSampleRate = 48000;
    int m_nOutCh = 2;
    CRefPtr<CPCMStrmType> m_pOutType;
    bool m_bFormatDirty = true;
    bool m_bPostConv = false;
    CPCMFormatConvert m_oPostConv;
    CPCMFormatConvertBuffer m_oPostBuf;
    CRefPtr<CParStrmType> m_downstream[kMaxInputs];
    int m_nDownstream = 0;
    bool m_bError = false;
    // Controls.
    std::atomic<int> m_nGrcng{0};
    std::atomic<int> m_nPostAgcMode{1};
    std::atomic<float> m_fPostAgcDb{0.0f};
    std::atomic<int> m_nWeights{100};
    int m_nPrevWeights = 100;
    std::atomic<bool> m_bHowlingOn{false};
    std::atomic<bool> m_bSpatializer{false};
    // Guards the inputs' spatializer instances: held by a replacement; the mixing thread only tries
    // it and leaves the frame unplaced when a replacement holds it, so it never waits.
    mutable std::mutex m_oSpatialLock;
    std::atomic<bool> m_bSpeakerOff{true};
    // Signal processing.
    VYX_NatureMix_memory m_oMixer{};
    std::unique_ptr<VYX_AGC_memory> m_pPostAgc;
    VYX_AGC_frameinfo m_oAgcInfo{};
    VYX_AGC_report m_oAgcReport{};
    int m_nPostAgcTarget = -1;
    VYX_Generator_memory m_oNoise{};
    bool m_bNoiseReady = false;
    std::unique_ptr<VYX_Filter_memory> m_pAccFilter1;
    std::unique_ptr<VYX_Filter_memory> m_pAccFilter2;
    std::unique_ptr<VYX_Filter_memory> m_pSpatialFilter;
    CMixManager m_oMixMgr[3];
    CZOFTDataInterface::audio_param m_oMixFmt{48000, 2, 16};
    Input m_inputs[kMaxInputs];
    const int16_t* m_mixInputs[kVyxNatureMixMaxInputs] = {};
    int16_t m_scratch[kPostBytes / 2] = {};
    int16_t m_work[kPostBytes / 2] = {};
    int16_t m_mono[kVyxNatureMixMaxSamples] = {};  // the one-channel sum before widening
};

}  // namespace TE
