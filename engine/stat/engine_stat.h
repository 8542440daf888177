#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "engine/device/audio_unit_generic.h"
#include "engine/graph/sigslot.h"
#include "engine/os/seq_snapshot.h"
#include "engine/stat/engine_stat_interface.h"
#include "engine/stat/engine_stat_record.h"
#include "engine/stat/engine_stat_types.h"
#include "engine/stat/stat_links.h"

namespace TE {

// Five meter values of a device, one per window of 100 frames, oldest first.
struct DevMeterHistory_t {
    int16_t values[5];
};

// The gain control's figures of its last frame (dB): G its gain, N its noise estimate, M the set
// target, E the measured output level.
struct AgcGains_t {
    float g, n, m, e;
};

// The engine's process-wide record of state and statistics. Engine parts write their fields and
// report operations from the audio, network and control threads without a lock, while any thread
// may read the status text: a figure that another thread writes is a relaxed atomic (StatValue),
// figures that must agree with each other are published whole (CSeqSnapshot) or kept under
// m_decSlotLock, and the linked nodes are used only under the text's own lock.
class CZOFTEngineStat : public CZOFTEngieStatInterface,
                        public CZOFTRecvNetStream,
                        public CZOFTEngineStatRecord {
public:
    using TickFn = uint64_t (*)();

    // The singleton, created on first use and filled with the defaults.
    static CZOFTEngineStat* GetEngineStatInstance();
    // True once the singleton exists.
    static bool HasInstance();

    CZOFTEngineStat(const CZOFTEngineStat&) = delete;
    CZOFTEngineStat& operator=(const CZOFTEngineStat&) = delete;

    // Replaces the millisecond clock (xc_tick_count by default; tests inject their own).
    void SetTickFunc(TickFn fn);
    // Current tick in ms (low 32 bits).
    uint32_t NowMs() const;
    // Audio unit the statistics read scene and device state from (null: none yet).
    void SetAudioUnit(AudioUnitGeneric* unit) { m_pAudioUnit.store(unit); }
    // Nodes that the status text reads when linked (null unlinks). A node unlinks itself before it
    // goes away: the call waits for a status text that is reading it.
    void SetPrepNode(CZOFTStatPrepNode* node);
    void SetNetSinkNode(CZOFTStatNetNode* node);
    void SetNetSrcNode(CZOFTStatNetNode* node);
    // Device maker and model shown by the status text (cut to fit).
    void SetDeviceNames(const char* maker, const char* model);

    // Resets every member to its default (the node links to null) and empties the target-jitter map.
    void LoadDefaultConfig();

    void OnReportEngineRunState(EEngineRunState state);
    // Stores the encoder codec id.
    void onReportCodetype(int codec);
    // kind 4 mix, 5 capture, 6 render, 7 encoder format (Hz, channels).
    void onReportPCMStrmType(int kind, int rate, int channels);
    // point 0 echo-canceller input, 1 output, 2 far end (Hz, channels).
    void onReportPCMStrmType(int point, SampleRateParamType rate, int channels, int unused);
    // nodeType 5 capture, 6 render: the last meter value.
    void onReportDevMeter(int nodeType, short value);
    // nodeType 5 capture, 6 render: five meter values for the history (one thread per device).
    void onReportDevMeter(int nodeType, short* five);
    // The gain control's figures of a frame (dB); e null keeps the last measured output level.
    // Reported by the capture thread only.
    void onReportAgcGains(float g, float n, float m, const float* e);
    // The last meter histories and gain figures reported.
    DevMeterHistory_t CapMeterHistory() const { return m_oCapMeters.Read(); }
    DevMeterHistory_t RndMeterHistory() const { return m_oRndMeters.Read(); }
    AgcGains_t AgcGains() const { return m_oAgcGains.Read(); }
    // Play delay in ms (plus the jitter delay), passed on to the play-delay signal.
    void onReportPlayDelayRTS(int ms);
    // The same figure stored without the signal: the jitter buffers' pulls keep it current every
    // frame, and signal it only with their periodic reports. Gives the figure stored.
    int SetPlayDelay(int ms) {
        const int value = ms + m_nJitterDelay.Load();
        m_nPlayDelay = value;
        return value;
    }
    void onReportMicStat(bool on);
    void onReportSpeakerStat(bool on);
    void onReportLoopbackStat(bool on);
    void onReportEnginePauseStat(bool paused);
    // Stores a device error unless the engine is uninitialised or destroyed.
    void onReportDeviceErrorCode(int code);
    // Marks decoding slot index 0..19 as entered by uid or left.
    void addDeleteDecChannel(int index, bool enter, uint64_t uid);
    void onReportZoftRef(int count, void* instance);
    void OnReportCurrentScene(int scene);
    // Target jitter of a member in ms, 0 when unknown.
    int getTargetJitterMs(uint64_t uid);
    void setTargetJitterMs(uint64_t uid, int ms);
    // Receiving state of the slot entered by uid: an end of stream at packet timestamp ts stops it,
    // a later (unsigned) timestamp resumes it. Nothing happens without such a slot.
    void setRecvStopped(uint64_t uid, uint32_t ts);
    void resumeRecv(uint64_t uid, uint32_t ts);
    // Recounts m_nRecvStoppedSlots; m_decSlotLock is held.
    void PublishRecvStopped();
    // Playout delay (ms) of the entered slot of uid, 0 without one.
    int getPlayoutDelayMs(uint64_t uid);
    void setPlayoutDelayMs(uint64_t uid, int ms);
    // True when the current output route is headphones and the engine is alive.
    static bool isHeadSetOn();

    int getAudioEngineStat(char* text, int size) override;
    int getAudioEngineInfo(tagAudioEngineStat_t* out) override;
    int getAudioSynChroInfoReport(uint32_t uidLo, uint32_t uidHi, uint32_t* lastPlayMeCapTimeStamp,
                                  uint32_t* lastPlaySysTimeStamp) override;
    int GetDynamicVolume(uint32_t uidLo, uint32_t uidHi) override;
    int GetSendDynamicVolume() override;
    uint32_t getMicOpenTotalTime() override;
    int getDevState(DevStat_t* out) override;
    int setRecvMixStrmCnt(int n) override;
    int getRecvMixStrmCnt() override;
    int getCapPlayDelay() override;
    int setInterruptOwner(EAudioInterruptOwner owner) override;
    int setSpeakerStreamType(int type) override;
    int EnableRnn(bool enable) override;
    int EnableNetStream(bool enable) override;
    int SetRecvNetStream(bool recv) override;
    bool IsNeedRecvNetStream() override;

    // Sets the send dynamic volume and restamps its reset time.
    void SetSendDynamicVolume(int volume);

    // Guards m_decSlots: the demultiplexer thread enters and leaves slots, the network intake,
    // the render pull and the decoders read and write their figures. Take it for every access.
    std::mutex m_decSlotLock;
    // Slots whose sender's stream is stopped (bReceiving false), recounted under m_decSlotLock at
    // the end of every change of the flag: while it reads 0 a resume has nothing to do and skips
    // the lock (the demultiplexer calls it for every packet).
    std::atomic<int> m_nRecvStoppedSlots{0};

    // Fields shared by threads by design.
    std::atomic<int32_t> m_eEngineState{E_UNKOWN};
    std::atomic<uint32_t> m_nSwitchBits{0};  // bit 0 microphone, bit 1 speaker
    std::atomic<bool> m_bRecvNetStream{true};
    std::atomic<bool> m_bRouteChangeRecvNetStream{true};  // written by the device layer
    std::atomic<bool> m_bNeedResetJitter{false};          // cleared by the first jitter buffer

    // Play delay in ms, emitted by onReportPlayDelayRTS.
    signal<int> m_sigPlayDelay;
    // Emitted by the device layer when the output device is ready after a switch.
    signal<> m_sigSwitchDeviceReady;
    // Emitted by the device layer after a device-state switch.
    signal<> m_sigDevStateSwitched;

private:
    CZOFTEngineStat();

    // The parts of the status text; m_textLock is held.
    int FormatMainBlock(char* out, int size, AudioUnitGeneric* unit);
    int AppendNetNode(int pos, CZOFTStatNetNode* node, const char* fmt);
    int AppendTail(int pos, const int (&bufStatistic)[10], AudioUnitGeneric* unit);
    // Structured trace lines with the tag "E_S".
    void TraceRunState(int line);
    void TraceMeters(int line, const char* textName, const char* valueName, int16_t* five);

    TickFn m_pTick;
    std::atomic<AudioUnitGeneric*> m_pAudioUnit{nullptr};
    // Held while the status text is formatted (by one caller at a time), while a node links or
    // unlinks and while the record is reset. Only callers' and control threads take it, never an
    // audio thread, which would wait for a whole text.
    std::mutex m_textLock;
    CZOFTStatPrepNode* m_pPrepNode = nullptr;
    CZOFTStatNetNode* m_pNetSinkNode = nullptr;
    CZOFTStatNetNode* m_pNetSrcNode = nullptr;
    CSeqSnapshot<DevMeterHistory_t> m_oCapMeters;
    CSeqSnapshot<DevMeterHistory_t> m_oRndMeters;
    CSeqSnapshot<AgcGains_t> m_oAgcGains;
    // Written by the render pulls and read by the network intake of every decode channel.
    std::mutex m_targetJitterLock;
    std::map<uint64_t, int> m_mapTargetJitter;
    char m_strStat[4096] = {};
};

// Name of the current run state, read by the device-error and headset checks.
extern std::atomic<const char*> g_strEngineRunState;

}  // namespace TE
