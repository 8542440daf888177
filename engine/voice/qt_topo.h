#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/device/i_device_notification.h"
#include "engine/fec/fec_enc_parser.h"
#include "engine/graph/topo.h"
#include "engine/jitter/jitter.h"
#include "engine/net/dmx.h"
#include "engine/net/net_sink.h"
#include "engine/net/net_src.h"
#include "engine/nodes/aecm_aec.h"
#include "engine/nodes/aud_cap_base.h"
#include "engine/nodes/aud_rnd_base.h"
#include "engine/nodes/auto_enc.h"
#include "engine/nodes/aux_in_mix.h"
#include "engine/nodes/mix.h"
#include "engine/nodes/prep.h"
#include "engine/nodes/qt_enc.h"
#include "engine/nodes/tee.h"
#include "engine/os/qt_result.h"
#include "engine/os/sys_lock.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"
#include "engine/voice/member_volume_table.h"
#include "engine/voice/qt_dec_channel.h"
#include "engine/voice/rr_stat_details.h"
#include "engine/voice/rr_stat_notify.h"
#include "engine/voice/speech_break_detector.h"

namespace TE {

// The engine's voice graph: creates every node of the real-time path once, links the send path
// (capture -> echo control -> prep -> aux mixer -> encoder -> packetiser -> FEC -> network) and
// the receive path (network -> demultiplexer -> per-channel FEC/packet decoder/jitter/decoder ->
// mixer -> tee -> render and echo reference), starts and stops them as one graph and carries the
// engine's controls.
class CQTTopo : public CTopo, public IJitterNackDelegate, public CSysThread {
public:
    // Creates the nodes; the channel count comes from the engine statistics (6 by default).
    CQTTopo();
    ~CQTTopo() override;

    // Lifecycle.
    int Init() override;    // 0, the creation failure, or 0x80000003 when a fixed link failed
    int Uninit() override;  // 0
    int Start() override;   // 0 or the graph start's failure
    int Stop() override;    // the graph stop's result
    bool IsInited() const { return m_bInited; }
    bool IsStarted() const { return m_bStarted; }
    // Adds and links every node under the topology lock: 0, 0x80000003, or the creation failure.
    int BuildTopo();
    int GetCreateResult() const { return m_nCreateResult; }

    // Network and stream identity.
    int SetNetworkSink(CNetworkSink* sink);
    int SetUserID(uint32_t idLow, uint32_t idHigh);
    int ReceiveNetPacket(const uint8_t* data, int length);
    int ReceiveNetPacket(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* delay,
                         uint32_t senderTick);
    // The same with the relay's per-sender network sequence number.
    int ReceiveNetPacket(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* delay,
                         uint32_t senderTick, uint32_t netSeq);
    int ReceiveEOS(uint32_t streamId);
    int ReceiveEOS(uint32_t idLow, uint32_t idHigh);
    int SendArqRequestPacket(int length, uint8_t* payload, uint32_t flags);
    int SendArqRequestPacketAck(int length, uint8_t* payload, uint32_t flags);

    // Codec and packetisation.
    int SetCodec(int codec, bool flag);
    int GetCodec(int* codec);
    int SetBitRate(int rate, bool flag);  // bit/s
    int GetBitRate(int* rate);
    int SetInternalSampleRate(int rate, bool flag);  // Hz
    int SetComplexity(int complexity, bool flag);    // 0..2
    int SetPacketSpan(int ms);                       // 1..80, whole 20 ms frames
    int GetPacketSpan() const { return m_nPacketSpan; }
    int SetPacketSizeInband(int frames, bool flag);
    int SetPacketRedundance(int r, bool flag);  // 0..100 %
    int GetPacketRedundance(int* r);
    int SetRSPacketRedundance(int n, int m, bool flag);
    int GetRSPacketRedundance(int* n, int* m);
    int SetMergePacketMode(bool on);
    int EnableEnergyReport(bool on);
    int GetFrameEnergy();
    int SetAudioFormat(int rate, int channels);  // Hz, channels
    int GetAudioFormat(int* rate, int* channels);

    // Voice processing.
    int EnableVAD(bool on);
    bool IsVADEnabled();
    int EnableAGC(bool on);
    bool IsAGCEnabled();
    // Restarts the prep node's gain control state at its next frame.
    int ResetAGC();
    int EnableNS(bool on);
    bool IsNSEnabled();
    int EnableAEC(bool on);
    bool IsAECEnabled();

    // Named DSP parameters and options (the option must be "DSP1.0").
    int SetDSPParameter(const char* option, const char* name, float value, int flag);  // 0 or -1
    int GetDSPParameter(const char* name, void* out, int size);                        // 0 answered, 1 not
    // Writes "DSP1.0" and "PESV1.0" (at most size bytes each) and the speech-level figures into
    // out (14 floats): 2 both estimators, 1 the input one, 0 none; -1 without the prep node.
    int GetPESVinfo(char* option, char* version, int size, float* out);
    // "TrackWeightOption": {id low, id high, weight 0..20, ramp-up ms, ramp-down ms}: 0 or -1.
    int SetDSPOption(const char* name, void* data, int size);
    int SetFB(int fb);  // the prep's AGC level factor; returns fb
    int SetDY(int dy);  // returns dy

    // Microphone and speaker.
    int EnableMic(bool on);
    bool IsMicEnabled();
    int EnableSpeaker(bool on);
    bool IsSpeakerEnabled() const { return m_bSpeakerEnabled; }
    int EnableSpeakerByUid(bool on, uint32_t idLow, uint32_t idHigh);
    int SetSpeakerVolumeByOpenID(uint64_t openId, int volume);  // percent
    int GetSpeakerVolumeByOpenID(uint64_t openId);              // 100 when never set
    int SetSpeechMixCount(int n);

    // Devices (external volume scale 0..65535; the device scale is 0..100).
    int GetOutDevCnt(int* n);
    int GetOutDevName(int index, char* name, int nameSize, char* id, int idSize);
    int SelOutDev(int index);
    int GetSelOutDev(int* index);
    // Whether the device unit already runs on the devices selected for its next initialisation (a
    // selection of the default, 0, read as the system's default device now). When it does, those
    // ids are stored as the devices in use, as the initialisation would have stored them, so that
    // the loss of one of them is recognised.
    bool KeepsSelectedDevices();
    int GetOutDevLvl(uint32_t* level);
    bool IsOutDevStarted();
    int GetDigtalOutDevVol(uint32_t* v);
    int SetDigtalOutDevVol(uint32_t v);
    int GetRndDeviceManager();  // -1 for this system's render node
    int GetCapDevCnt(int* n);
    int GetCapDevName(int index, char* name, int nameSize, char* id, int idSize);
    int SelCapDev(int index);
    int GetSelCapDev(int* index);
    int GetCapDevLvl(uint32_t* level);
    bool IsInDevStarted();
    int GetCapMicBoost(bool* on);
    int SetCapMicBoost(bool on);
    int SetVirtual_Mic_Kind(int kind);
    int SetVirtual_Mic_Gain(uint32_t gain);
    int GetCapDeviceManager();  // -1 for this system's capture node
    // The send gain as external volume: up to 65535 for 0 dB, 131070 above the table.
    int GetDigtalCapDevVol(uint32_t* v);
    int SetDigtalCapDevVol(uint32_t v);
    // The single device-change target of the device listener (null clears).
    int RegisterDeviceEvent(IDeviceNotification* n);
    int UnregisterDeviceEvent();
    int RegisterAudioDeviceNotification(IDeviceNotification* n);
    int UnregisterAudioDeviceNotification();
    // Ends every active sender not in the list (count pairs of id halves).
    int WhiteListClearAudioRecvState(const uint32_t* idLow, const uint32_t* idHigh, uint32_t count);

    // Stream-ability blocks (106 bytes; decoder side 1 byte).
    static constexpr int kAbilityBytes = 106;
    int GetSEAbilityPropertySize(int* n);
    int GetSEAbilityProperty(void* buf, int size);
    int GetSEAbilityPropertySizeDec(int* n);
    int GetSEAbilityPropertyDec(void* buf, int size);

    // Jitter buffers and retransmission.
    int SetJitterMinDelay(int ms);
    int SetJitterMaxDelayThreshold(int a, int b, int c);
    int EnableZoftArq(bool on);
    int SetZoftArqParam(stArqParam* param);
    int SetZoftArqMode(int mode);
    int RegisterARQFunc(ArqRequestFunc fn, void* ctx);
    // Smooths the round trip (ms) per channel and gives the decoders' retransmission its estimate.
    int SetRttValue(uint32_t rtt);

    // Spatializer.
    int SetSpatializerResourcePath(const char* path, int length);
    int EnableSpatializer(bool on);
    bool IsEnableSpatializer();
    int UpdateSpatializer(uint32_t idLow, uint32_t idHigh, float azimuth, float elevation, float distance);
    int UpdateSpatializer_xyz(uint32_t idLow, uint32_t idHigh, float x, float y, float z);
    // Listener-relative position to azimuth and elevation (degrees) and distance.
    static void SpatialFromXyz(float x, float y, float z, float* azimuth, float* elevation, float* distance);

    // Operations kept for the facade's interface that do nothing here (fixed answers).
    int SetVADKind(int) { return 0; }
    int EnableHLS(bool) { return m_pPrep ? 0 : QT_E_POINTER; }
    bool IsHLSEnabled() { return false; }
    int EnableDTX(bool) { return 0; }
    bool IsDTXEnabled() { return false; }
    bool IsVADreported() { return false; }
    bool IsAGCWEnabled() { return false; }
    int GetMicBoostAllInfo() { return 0; }
    int AGCMicBoost() { return 0; }
    int EnableVADreport(bool) { return -1; }
    int EnableCapTimer(bool) { return -1; }
    int SetDropMicData(int) { return -1; }
    int EnableAGCW(bool);  // -1, logged
    int GetAudioRoute(char*, int) { return -1; }
    int SetAudioRoute(int) { return -1; }
    int UpdatePlayDelayRTS(int) { return m_pNetSrc ? 0 : QT_E_POINTER; }
    int RequestFEC(int a, int b, int c, int d) {
        return m_pNetSink ? m_pNetSink->RequestFEC(a, b, c, d) : QT_E_POINTER;
    }
    int SetCodecRateControlType(int) { return 0; }
    // Clears the thirteen 64-bit words of the jitter statistics record.
    int GetJitterStat(uint64_t* record);
    int SetJitterDropRate(int, float, int, float) { return 0; }
    int SetJitterDelay(int, int, int) { return 0; }  // ms
    int SetJitterAdjustRate(int) { return 0; }
    int SetJitterStatWindow(int) { return 0; }
    int SetJitterDuplicateCheck(bool) { return 0; }
    int SetJitterAdjustThreshold(int) { return 0; }
    int IsStereoMixExist() { return 0; }
    int EnableStereoMix(bool) { return 0; }
    int GetCommunicateID(uint32_t&) { return 0; }
    int GetCurrentStereoMixState() { return 0; }
    int SetSEAudioMTU(int) { return 0; }
    int SetSoftwareStereoMix(bool) { return 0; }
    int ForceSetStereoMixByHook(bool) { return 0; }
    int IsSoftwareMixEnable() { return -1; }
    int SetAccompanySystemVolume(uint32_t) { return -1; }
    int GetAccompanySystemVolume(uint32_t&) { return -1; }
    // Outside information of any kind (the kind as its integer value): not taken here, -1.
    int InfoRecv(int32_t, void*, int) { return -1; }
    int GetChildProcRunningState(unsigned long) { return -1; }
    // The echo-control node's statistics record and its level options; 0x80000001 without the node.
    int GetAecInfoStatistic(tagAECInfo_t* info);
    int SetAecOption(const char* name, void* value, int len);  // len in bytes (4)
    int GetAecOption(const char* name, void* value, int len);  // len in bytes (4)
    int GetAuxLevel(uint32_t*) { return -1; }
    int GenReport(void* record) { return record ? 0 : QT_E_POINTER; }
    int GenFinalReport(void* record) { return record ? 0 : QT_E_POINTER; }
    int GetRenderSessionVolume(float*) { return 0; }
    int GetRenderSessionMute(bool*) { return 0; }
    int SetRenderSessionVolume(float) { return 0; }
    int SetRenderSessionMute(bool) { return 0; }
    int GetRndMuteState(bool*) { return 0; }
    int IsRndDevicePropertyChange() { return 0; }
    int IsCapDevicePropertyChange() { return 0; }
    int IsRndDeviceUseable() { return m_pRnd ? 0 : QT_E_POINTER; }
    // Name and id of the device the render node plays to: the node's result.
    int GetCurrentRndDeviceInfo(char* name, int nameSize, char* id, int idSize) {
        return m_pRnd ? m_pRnd->GetCurrentDeviceInfo(name, nameSize, id, idSize) : QT_E_POINTER;
    }
    int StartSpeakerCapture() { return m_pRnd ? 0 : QT_E_POINTER; }
    int StopSpeakerCapture() { return m_pRnd ? 0 : QT_E_POINTER; }
    int GetHardwareOutDevVol(uint32_t* v) { return v ? (*v = 0, 0) : -1; }
    int SetHardwareOutDevVol(uint32_t) { return -1; }
    int GetCapMuteState(bool*) { return m_pCap ? 0 : QT_E_POINTER; }
    int IsCapDeviceUseable() { return m_pCap ? 0 : QT_E_POINTER; }
    int GetCurrentCapDeviceInfo(char*, int, char*, int) { return m_pCap ? 0 : QT_E_POINTER; }
    int StartMicCapture() { return m_pCap ? 0 : QT_E_POINTER; }
    int StopMicCapture() { return m_pCap ? 0 : QT_E_POINTER; }
    int GetHardwareCapDevVol(uint32_t*) { return QT_E_POINTER; }
    int SetHardwareCapDevVol(uint32_t) { return m_pCap ? -1 : QT_E_POINTER; }

    // Receiver reports and statistics.
    int EnableRRStatistics(bool on);
    bool IsRRStatisticsEnabled() const { return m_bRRStatEnabled; }
    int GetRRStatisticsSize(int* n);
    int GetFECStatisticsSize(int* n);
    int GetJitterInfoSize(int* n);   // -1 for null
    int GetZoftArqInfoSize(int* n);  // -1 for null
    int GetJitterInfoStatistic(JITTERInfo_t* out, int* n);
    int GetZoftArqStat(ArqReport_t* out, int* n);
    // Receiver-report entries of up to *n senders: 0, -1 for null pointers or *n = 0.
    int GetRRStatistics(SERReport_t* out, int* n);
    int GetFECStatistics(RSFECReport_t* out, int* n, uint32_t* loss);
    // The entry of one sender, written at out[0]; *n := 1 when found, else 0.
    int GetFECStatisticsUID(uint32_t idLow, uint32_t idHigh, RSFECReport_t* out, int* n);
    // Engine statistics summary: word 0 the network sink's decaying maximum queue depth, word 1
    // the channel count (at most 20); the rest of the 8968-byte record is cleared.
    int GetEngineStat(uint32_t* out, int bytes);
    CRRStatDetails& RRDetails() { return m_oRRDetails; }
    // The three module-report words: error bits of the device layer and the nodes (low bits
    // accumulate, the upper bits of word 2 show the latest call).
    int GetModuleReportInfo(uint32_t** out);
    // Copies up to *n (the caller's capacity) speech-break results of the last 4 s window.
    int GetSpeechBreakInfo_Multi(SpeechBreakResult_t* out, int* n);

    // By-name graph operations (also reachable through the graph context's method table).
    int _PauseEngine();
    int _SetScene(int scene);
    int _GetScene();
    int _AcquireAudioDevice();
    int _ReleaseAudioDevice();
    int _ClearAudioRecvState();
    int _ResetJitterBuffer();
    int _GetBufSizeToPlay();
    int _EnableWWise(int on);
    // IJitterNackDelegate
    int JitterUpdateVolume(unsigned long long uid) override;
    void JitterBufferEmptyCallBack(unsigned uidHi, unsigned uidLo) override;
    void UpdateLastDecodedPacketCallBack(unsigned seq, unsigned timeStamp, unsigned uidHi,
                                         unsigned uidLo) override;
    // The same two callbacks from channel i's own jitter buffer: the channel whose FEC decoder
    // names the sender is most often that channel itself, whose retransmission state saw the
    // packet arrive; only otherwise are the channels searched.
    void JitterBufferEmptyCallBack(int i, unsigned uidHi, unsigned uidLo);
    void UpdateLastDecodedPacketCallBack(int i, unsigned seq, unsigned timeStamp, unsigned uidHi,
                                         unsigned uidLo);

    // The statistics handler of the FEC decoders and the receiver-report listener.
    static int GRRStatProc(void* context, uint32_t event, SysGenericType_t& a, SysGenericType_t& b);

    // One speech-break pass over the channels (the detector thread runs it every 200 ms).
    void SpeechBreakTick();

    // Nodes, for the facade and tests (null when not created).
    int GetChannelCount() const { return static_cast<int>(m_channels.size()); }
    CQTDecChannel& Channel(int i) { return m_channels[static_cast<size_t>(i)]; }
    CNetSrc* NetSrc() const { return m_pNetSrc.get(); }
    CNetSink* NetSink() const { return m_pNetSink.get(); }
    CMix* Mix() const { return m_pMix.get(); }
    CAudCapBase* Cap() const { return m_pCap.get(); }
    CAudRndBase* Rnd() const { return m_pRnd.get(); }
    CPrep* Prep() const { return m_pPrep.get(); }
    CDmx* Dmx() const { return m_pDmx.get(); }
    CTee* Tee() const { return m_pTee.get(); }
    CQTEnc* QTEnc() const { return m_pQTEnc.get(); }
    CAuxInMix* AuxInMix() const { return m_pAuxInMix.get(); }
    CAutoEnc* AutoEnc() const { return m_pAutoEnc.get(); }
    CFECEncParser* FecEnc() const { return m_pFecEnc.get(); }
    CAecmAec* Aec() const { return m_pAec.get(); }
    CSpeechBreakDetector& SpeechBreak() { return m_oSpeechBreak; }

protected:
    int SysThreadProc() override;

private:
    int CreateParsers();
    void RegisterMethods();
    // Frames per packet of the encoder and the packetiser from the codec and the span.
    void ApplyPacketisation();
    void BuildAbilityBlock();
    // The channel whose FEC decoder carries the sender, or null.
    CQTDecChannel* ChannelOfSender(uint32_t idLow, uint32_t idHigh);
    // Channel i when its FEC decoder names the sender, else ChannelOfSender.
    CQTDecChannel* ChannelOfSender(int i, uint32_t idLow, uint32_t idHigh);
    // Wall-clock milliseconds (32-bit).
    static uint32_t WallClockMs();

    std::unique_ptr<CNetSrc> m_pNetSrc;
    std::unique_ptr<CNetSink> m_pNetSink;
    std::unique_ptr<CMix> m_pMix;
    std::unique_ptr<CAudCapBase> m_pCap;
    std::unique_ptr<CAudRndBase> m_pRnd;
    std::unique_ptr<CPrep> m_pPrep;
    std::unique_ptr<CDmx> m_pDmx;
    std::unique_ptr<CTee> m_pTee;
    std::unique_ptr<CQTEnc> m_pQTEnc;
    std::unique_ptr<CAuxInMix> m_pAuxInMix;
    std::unique_ptr<CAutoEnc> m_pAutoEnc;
    std::unique_ptr<CFECEncParser> m_pFecEnc;
    std::unique_ptr<CAecmAec> m_pAec;
    // What one channel's jitter buffer calls: the graph's callbacks with the channel's index.
    class ChannelNackDelegate final : public IJitterNackDelegate {
    public:
        ChannelNackDelegate(CQTTopo* topo, int index) : m_pTopo(topo), m_nIndex(index) {}
        int JitterUpdateVolume(unsigned long long uid) override { return m_pTopo->JitterUpdateVolume(uid); }
        void JitterBufferEmptyCallBack(unsigned uidHi, unsigned uidLo) override {
            m_pTopo->JitterBufferEmptyCallBack(m_nIndex, uidHi, uidLo);
        }
        void UpdateLastDecodedPacketCallBack(unsigned seq, unsigned ts, unsigned uidHi,
                                             unsigned uidLo) override {
            m_pTopo->UpdateLastDecodedPacketCallBack(m_nIndex, seq, ts, uidHi, uidLo);
        }

    private:
        CQTTopo* m_pTopo;
        int m_nIndex;
    };
    std::vector<std::unique_ptr<ChannelNackDelegate>>
        m_nackDelegates;                    // one per channel; outlive the channels' nodes
    std::vector<CQTDecChannel> m_channels;  // sized once at construction

    int m_nCreateResult = 0;
    bool m_bInited = false;
    // Read by the device threads (the facade asks it on their ready events) while Start sets it.
    std::atomic<bool> m_bStarted = false;
    bool m_bSpeakerEnabled = false;
    bool m_bMicEnabled = false;
    bool m_bRRStatEnabled = true;
    bool m_bFormatDirty = true;
    uint32_t m_nStartTimeMs = 0;  // wall clock of the last successful start

    int m_nSampleRate = 48000;  // Hz
    int m_nChannels = 2;
    std::atomic<int> m_nPacketSpan{20};  // ms; read from other threads by the quality figures
    int m_nCodec = 0;
    int m_nBitRate = 0;             // bit/s
    int m_nInternalSampleRate = 0;  // Hz
    int m_nComplexity = 0;
    int m_nPacketRedundance = 0;  // %
    int m_nRSN = 0, m_nRSM = 0;   // data and parity packets per FEC group
    uint32_t m_nXyzCalls = 0;
    int m_nDtxCng = 0;  // "dtxcng", kept; the mixer has no such stage
    uint8_t m_ability[kAbilityBytes] = {};
    uint32_t m_moduleReport[3] = {};
    // Gives every mix input without a spatializer one (remake: every input with one a new one) made
    // from the checked resource file; 0, or 254 when an instance could not load it.
    int MakeSpatializers(bool remake);
    // Serialises the spatializer controls (resource path, switch) among the callers' threads.
    std::mutex m_oSpatialCtlLock;
    std::string m_strSpatialPath;  // checked resource file
    std::atomic<bool> m_bSpatialLoaded{false};

    CMemberVolumeTable m_oOpenIdVolume;  // percent; read by the jitter intake without a lock
    CRRStatNotify m_oRRNotify;
    CRRStatDetails m_oRRDetails;

    CSpeechBreakDetector m_oSpeechBreak;
    std::atomic<bool> m_bSpeechBreakStop{false};
    CZOFTSysSemaphore m_oSpeechBreakSem;

    CSysLock m_oMicLock;
};

}  // namespace TE
