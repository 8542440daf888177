#pragma once
// The engine bridge of one room: initialises the engine for the room through the engine helper,
// puts the 6-byte media head before every outgoing packet and takes it off every incoming one,
// raises engine events to the session, carries the three kinds of pause, and keeps the receive
// meters and the quality counters.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/i_config_pb_protocol.h"
#include "engine/observer/front_end_interfaces.h"
#include "engine/observer/zoft_data_interface.h"
#include "room/session/audio_quality_counters.h"
#include "room/session/bit_rate_stat.h"
#include "room/session/cqos.h"
#include "room/session/ctransport_qos.h"
#include "room/session/device_notify_imp.h"
#include "room/session/i_multi_media_engine.h"
#include "room/session/me_aud_param.h"
#include "room/session/me_audio_stat.h"
#include "room/session/me_engine_ability.h"
#include "room/session/net_work_sink_imp.h"
#include "room/session/speech_notify_imp.h"
#include "runtime/base/strutf16.h"
#include "runtime/task/xp_weak_ref.h"

namespace TE {
class CSpeechEngine;
class CSpeakerControl;
class CMicControl;
class CZOFTInstance;
}  // namespace TE

namespace korvane::av {

class CVjxSampleStat;

// The audio category and stream type the last bridge was created with.
extern int gAudioCategory;
extern int gStreamType;

// The engine's log function: one line with tag "ZOFT", the text written as it stands.
void ZOFTLog(int level, const char* tag, const char* text);

class CMultiMediaEngine : public CXPWeakRefSupport<IMultiMediaEngine> {
public:
    // Shortest and longest incoming packet taken (bytes, media head included).
    static constexpr uint32_t kMinPacket = 6;
    static constexpr uint32_t kMaxPacket = 1500;
    static constexpr uint32_t kNoEngine = 0xFFFFFFFF;

    explicit CMultiMediaEngine(const char* name);
    ~CMultiMediaEngine() override;

    bool SetMediaEngineSink(IMediaEngineSink* sink) override;
    bool SetUserID(uint64_t id) override;
    int ReceiveNetData(int kind, uint64_t sender, uint32_t seq, uint8_t* data, uint32_t len, int* outResult,
                       uint32_t seqOverride) override;
    bool GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) override;
    bool SetUdtSwitch(uint32_t on) override;
    bool OnHelloEnd(uint32_t rtt, uint16_t value) override;
    bool InitAudEngine() override;
    int UnInitAudEngine() override;
    uint32_t PauseEngine() override;
    uint32_t StartEngine() override;
    bool GetTATimeStamp(uint64_t sender, uint32_t* capture, uint32_t* play) override;
    void StartEngineInternal() override;
    int SetAudioMixCount(int count) override;

    // Initialise the engine, then switch the microphone (engine result), the receive stream (0) or
    // the speaker (engine result); 0xFFFFFFFF without an engine.
    uint32_t EnableSend(bool on);
    uint32_t EnableRecv(bool on);
    uint32_t EnableMixPlayout(bool on);
    // The engine's scene, and its receive-state resets: the engine's result, or 0xFFFFFFFF.
    uint32_t GetScene();
    uint32_t ClearAudioRecvState();
    uint32_t ResetJitterBuffer();
    // The engine's retransmission request for member (idHigh << 32 | idLow): raised to the session
    // as OnMEArqRequest(member, 1, sequences, count). 0, or 0xFFFFFFFF for a missing argument.
    static int FECARQ_CBFunction(uint32_t* idLow, uint32_t* idHigh, uint32_t* count, uint32_t* sequences,
                                 void* reserved, void* bridge);

    // Applies the audio parameter record unless it equals the stored one ("[INFO] audio Param is
    // same"): 1 applied, 0 not (also without an initialised engine).
    uint32_t SetAudParam(const tagMEAudParam& param);
    // Applies the record even when it equals the stored one.
    uint32_t ResetAudParam(const tagMEAudParam& param);
    // Codec, format and bit rate; loss protection. 1 (nothing without an initialised engine).
    uint32_t SetAudEncArg(uint32_t codec, uint32_t sampleRate, uint32_t channels, uint32_t bitRate);
    uint32_t SetAudFecArg(uint32_t redundance, uint32_t rsFirst, uint32_t rsSecond);
    // The Kalman threshold kept for the audio logic (also set from the parameter record).
    void SetKalmanThreshold(uint32_t value) { m_kalmanThreshold = value; }
    uint32_t GetKalmanThreshold() const { return m_kalmanThreshold; }
    // The client configuration the parameters read their switches from (the process's protocol
    // object; null: treated as not configured).
    static void SetConfigProtocol(IConfigPBProtocol* protocol) { s_configProtocol.store(protocol); }

    // Selects a device by index (playback non-zero: speaker, else microphone). 1.
    uint32_t SelectDevice(uint8_t playback, uint32_t index);
    // Selects the device whose id is id (empty: index 0xFFFFFFFF): 1, or 0 when no device has it.
    uint32_t SelectDevice(uint8_t playback, const xp::strutf16& id);
    // Sets the engine scene (audio category): the engine's non-zero result, or 0 after the stored
    // parameters were submitted again; 0 without an engine methods interface.
    uint32_t SetScene(int scene);
    // The current device's id: metric 8 speaker, 7 microphone. 1, or 0 (other metric, no control,
    // no out, engine failure).
    uint32_t GetAudioMetrics(int metric, xp::strutf16* out);
    // Selects the current device again by its id, then applies the stored parameters even when
    // unchanged: the result of that application.
    uint32_t ReselectAudioDevice(uint8_t playback);
    // Device count of the speaker or microphone control: 1, or 0 without out or control.
    uint32_t GetAudioDeviceCount(uint8_t playback, int* count);
    // Name and id of device index of the speaker or microphone control: 1, or 0 without an out,
    // without the control or when it cannot describe the device. The last argument is unused.
    uint32_t GetAudioDeviceName(uint8_t playback, int index, xp::strutf16* name, xp::strutf16* id, int);
    // Software volume (0..65535) and hardware volume of the device: readers 1, or 0 without out or
    // control; setters 1.
    uint32_t GetVolumn(uint8_t playback, uint32_t* out);
    uint32_t SetVolumn(uint8_t playback, uint32_t volume);
    uint32_t GetDeviceVolumn(uint8_t playback, uint32_t* out);
    uint32_t SetDeviceVolumn(uint8_t playback, uint32_t volume);
    // The device's current signal level: 1, or 0 without out or control.
    uint32_t GetDynamicVolumn(uint8_t playback, uint32_t* out);
    // The room's audio statistics: with refresh, recomputed first. True when out is given and the
    // speech engine is initialised; otherwise nothing is copied.
    bool GetAudioStat(tagMEAudioStatDef* out, bool refresh);
    // The error summary: {0, GetRSGroupFail(), accumulated large breaks, accumulated small breaks}.
    // 1, or 0 without out.
    uint32_t GetAudioErrorInfo(tagMEAudioErrorInfoDef* out);
    // The accumulated large and small speech breaks, truncated.
    void GetAudioBreakNum(uint32_t& large, uint32_t& small);
    // The loss-protection group failures the engine reports with its statistics; 0 without them.
    uint32_t GetRSGroupFail();
    // Replaces the two kept lists of forced device texts (count entries each; null: empty).
    void SetForceAudioDev(uint32_t count, const xp::strutf16* texts, uint32_t count2,
                          const xp::strutf16* texts2);
    // Averages the members' up-link loss and delay (an empty list gives 0, null leaves them).
    void OnRoomUserNetStateNotify(const std::vector<MEUserUpLinkState>* states);
    uint32_t UpLinkLoss() const { return m_upLinkLoss; }
    uint32_t UpLinkDelay() const { return m_upLinkDelay; }  // ms
    // The engine's status text into buffer (size bytes): true when an engine instance exists (also
    // without its statistics interface), false without one.
    bool GetEngineStat(char* buffer, int size);
    // The engine's playback level of a member, or 0xFFFFFFFF without instance or statistics, or when the
    // engine decodes no stream from that member.
    uint32_t GetDynamicVolume(uint64_t member);
    // The engine's send level, or 0 without instance or statistics.
    uint32_t GetSendDynamicVolume();
    // Copies the engine's abilities read at construction into out: 1, or 0 without out.
    uint32_t GetLocalAbilityTable(stMediaEngineAbilityDef* out);
    // Switches the engine's local loopback point: the engine's result (1 done), or 0 without it.
    uint32_t EnableLoopback(bool on);
    // The engine instance, or null.
    TE::CZOFTInstance* GetZoftInstance();
    // Audio bandwidth and network status reported with the audio statistics.
    void SetAudioBandwidth(uint32_t value) { m_audioBandwidth = value; }
    void SetAudioNetStatus(uint32_t value) { m_audioNetStatus = value; }
    uint32_t AudioBandwidth() const { return m_audioBandwidth; }
    uint32_t AudioNetStatus() const { return m_audioNetStatus; }
    // A member's playback volume (percent): set on the speaker control, or kept until it exists.
    int SetSpeakerVolumeByOpenID(uint64_t openId, int volume);
    // The member's playback volume: the control's, else the kept one, else 100.
    int GetSpeakerVolumeByOpenID(uint64_t openId);

    // A system audio interruption and its end.
    uint32_t InterruptPause();
    uint32_t InterruptResume();
    // A voice message's recording or playback and its end.
    uint32_t InterruptPauseForPtt();
    uint32_t InterruptResumeForPtt();
    // Pauses through the helper, flags unchanged.
    uint32_t PauseEngineInternal();
    // Sets the interrupt-pause flag only. 0.
    int ChagenInterrtptPauseFlages();
    bool GetClientPauseState() const { return m_clientPause; }

    // The room's quality counters (counted by the statistics).
    AudioQualityCounters& QualityCounters() { return m_quality; }
    // Packets refused because the engine lock was busy.
    uint32_t BusyDrops() const { return m_busyDrops; }
    // Packets counted by the receive meter and its rate (kbit/s).
    uint32_t ReceivedPackets();
    uint32_t ReceiveBitRate();

    // The process-wide receive loss estimator.
    static CQOS s_qos;

    // The clock the receive meter is stamped with (ms); a seam for tests.
    uint64_t (*clock)() = nullptr;

private:
    uint64_t Now() const;
    uint32_t InternalSetAudParam(const tagMEAudParam& param, bool onlyIfChanged);
    static inline std::atomic<IConfigPBProtocol*> s_configProtocol{nullptr};
    // A methods call by name without argument: the engine's result, or 0xFFFFFFFF.
    uint32_t MethodNoArg(const char* name);
    // Pause through the helper and the log line of each kind.
    uint32_t PauseThroughHelper();
    // Asks the session to restart the engine.
    void AskResume();

    std::string m_name;
    // Engine-side callback objects: created by the first InitAudEngine, registered again by later
    // ones, freed once the engine that may call them has been released.
    std::unique_ptr<CNetWorkSinkImp> m_netSink;
    std::unique_ptr<CSpeechNotifyImp> m_speechNotify;
    // The device notification keeps the sink it was made for; one made for an earlier sink is kept
    // aside until the engine is released.
    std::unique_ptr<CDeviceNotifyImp> m_deviceNotify;
    IMediaEngineSink* m_deviceNotifySink = nullptr;  // identity only, never called
    std::vector<std::unique_ptr<CDeviceNotifyImp>> m_retiredDeviceNotify;
    TE::CSpeakerControl* m_speakerCtrl = nullptr;
    TE::CMicControl* m_micCtrl = nullptr;
    void* m_spatializer = nullptr;
    std::atomic<bool> m_clientPause{false};
    std::atomic<bool> m_interruptPause{false};
    std::atomic<bool> m_interruptPttPause{false};
    uint64_t m_userId = 0;
    tagMEAudParam m_audParam;
    std::atomic<uint32_t> m_kalmanThreshold{0};
    std::mutex m_sinkLock;
    IMediaEngineSink* m_sink = nullptr;
    int32_t m_qualityThreshold1[4] = {150, 350, 3, 30};
    int32_t m_qualityThreshold2[4] = {150, 350, 3, 30};
    std::atomic<bool> m_udtSwitch{false};
    std::atomic<uint32_t> m_helloRtt{0};  // ms
    std::atomic<uint16_t> m_helloValue{0};
    CTransportQos m_transportQos;
    std::mutex m_recvStatLock;
    BitRateStat m_recvMeter;
    uint32_t m_recvBitRate = 0;  // kbit/s
    uint32_t m_recvPackets = 0;
    uint64_t m_lastRecvTick = 0;
    // Bytes of every received packet, and the rate of its last closed period (kbit/s) kept by the
    // statistics.
    std::unique_ptr<CVjxSampleStat> m_recvSizeSampler;
    uint32_t m_recvSizeRate = 0;
    std::atomic<uint32_t> m_busyDrops{0};
    std::mutex m_syncLock;
    std::map<uint64_t, uint32_t> m_captureStamps;
    std::map<uint64_t, uint32_t> m_playStamps;
    std::mutex m_releaseLock;
    std::mutex m_volumeLock;  // guards the speaker control's volumes and the kept ones
    std::map<uint64_t, int> m_pendingVolumes;
    AudioQualityCounters m_quality;
    // Fills m_stat from the engine's records, the meters and the quality thresholds.
    void RefreshAudioStat();
    // The engine's records read by one refresh.
    struct EngineRecords;
    // Asks the speech-break view and scores every member (into rec) and the room; nothing on the
    // main thread or without the view.
    void UpdateSpeechQuality(EngineRecords& rec);
    // The engine's echo and signal-processing figures and its device state, kept in the bridge.
    void UpdateAudioDSPStatistic();
    void UpdateAudioDeviceStatistic();
    // The retransmission summary from the first retransmission entry that names a member, then
    // bandwidth and network status.
    void UpdateAudioArqStatistic();
    uint32_t m_roomQuality = 0;  // break score << 8 | codec score
    uint8_t m_roomLowFlags = 0;
    bool m_roomQualityValid = false;
    // Snapshots of the engine's signal-processing and device figures (read by nothing else).
    struct StatSnapshots;
    std::unique_ptr<StatSnapshots> m_snapshots;
    std::mutex m_forceDevLock;
    std::vector<xp::strutf16> m_forceDev, m_forceDev2;
    // Reads the encoder and decoder ability blobs from the speech engine (creating the instance).
    void GetAudioAbility();
    stMediaEngineAbilityDef m_ability;
    tagMEAudioStatDef m_stat;
    uint32_t m_statRecvPackets = 0;  // received-packet count at the previous refresh
    std::atomic<uint32_t> m_upLinkLoss{0};
    std::atomic<uint32_t> m_upLinkDelay{0};  // ms
    std::atomic<uint32_t> m_audioBandwidth{0};
    std::atomic<uint32_t> m_audioNetStatus{0};

    // ---- Engine pass-throughs used by the audio logic ----
public:
    // Accompaniment: the interface is fetched on every call and called under the helper's instance
    // lock. Results are the engine's; without the interface -1 unless noted.
    int ChorusVocalBufferNeedReset();
    int SetAccompanyKey(int key);
    int StartAccompany(const char* path, bool loopBack, int loopCount, int duckerInMs, uint32_t extra);
    // -7 without the interface.
    int StopAccompany(int duckerOutMs);
    int PauseAccompany();
    int ResumeAccompany();
    // True without the interface.
    bool IsAccompanyPlayEnd();
    int EnableAccompanyPlay(bool enable);
    int EnableAccompanyLoopBack(bool enable);
    // Linear volume (1.0 = unchanged); 0.0 read without the interface.
    int SetAccompanyVolume(double volume);
    double GetAccompanyVolume();
    // File length and position, ms (0 and 0xFFFFFFFF without the interface).
    uint32_t GetAccompanyFileTotalTimeByMs();
    uint32_t GetAccompanyFileCurrentPlayedTimeByMs();
    int SetAccompanyFileCurrentPlayedTimeByMs(uint32_t ms);
    // The member id as decimal text: 1004 when it is not one, 65536 without the interface.
    int StartChorusVocalAccompaniment(const char* id);
    int StopChorusVocalAccompaniment();
    // Latency tests: 65536 (true for the queries) without the interface.
    int StartRecordForHardwareDelayTest();
    int StopRecordForHardwareDelayTest();
    void SetHardWareDelay(int ms);
    int StartPreviewDelayTest();
    int StopPreviewDelayTest();
    bool IsPreviewDelayTestEnd();
    bool IsHardWareDelayRecordOverFlow();

    // Sound effects (interface fetched once, then called without a lock); volumes linear.
    double GetEffectsVolume();
    int SetEffectsVolume(double volume);
    double GetEffectVolume(int soundId);
    int SetEffectVolume(int soundId, double volume);
    int PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan, double volume);
    int PauseEffect(int soundId);
    int PauseAllEffects();
    int ResumeEffect(int soundId);
    int ResumeAllEffects();
    int StopEffect(int soundId);
    int StopAllEffects();
    // Whether an effect operation has fetched the effect interface (some effect was asked for).
    bool HasEffectInterface() const { return m_pEffect.load() != nullptr; }

    // File recording (interface fetched once).
    int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany, bool remote);
    int StopRecord();
    int PauseRecord();
    int ResumeRecord();
    int EnableRecordLocalMic(bool enable);
    int EnableRecordAccompany(bool enable);
    int EnableRecordRemote(bool enable);

    // Audio data by source type (below 8), external capture and render, voice change and karaoke
    // (interface fetched once): -1 for a bad type or without the interface.
    int RegAudioDataCb(int type, CZOFTDataInterface::fcb callback, void* user, int fadeInMs);
    int UnregAudioDataCb(int type, CZOFTDataInterface::fcb callback, int fadeOutMs);
    int UnregAudioDataCb(int type);
    int SetAudioDataFormat(int type, CZOFTDataInterface::audio_param* format);
    int GetAudioDataFormat(int type, CZOFTDataInterface::audio_param* format);
    int SetAudioDataVolume(int type, CZOFTDataInterface::fcb callback, float volume);
    // 0 without the interface.
    int GetAudioDataVolume(int type, CZOFTDataInterface::fcb callback, float* volume);
    int SetAudioDataDBVolume(int type, CZOFTDataInterface::fcb callback, int db);
    // 0 without the interface.
    int GetAudioDataDBVolume(int type, CZOFTDataInterface::fcb callback, int* db);
    int SetVoiceChangeType(int type);
    int SetKaraokeType(int type);
    // Karaoke type 9 with user-defined equalizer (11 values) and reverb (7 values).
    int SetKaraokeType(float* equalizer, float* reverb);
    int FillExternalAudioFrame(char* buffer, int length, int sampleRate, int channels, int bits);
    int EnableExternalCap(bool enable);
    bool IsEnableExternalCap();
    int EnableExternalRnd(bool enable);
    bool IsEnableExternalRnd();
    int ExternalPullRndBuffer(char* buffer, int length, int sampleRate, int channels, int bits);

    // Spatializer: the engine's result mapped to public codes (65536 without the interface);
    // UpdateSpatializer's is not mapped.
    int EnableSpatializer(bool enable);
    bool IsEnableSpatializer();
    int UpdateSpatializer(uint64_t id, float x, float y, float z);
    // Keeps the resource path and hands it to the engine when it is not empty.
    int InitSpatializer(const char* path);
    static int ParseVoice3DResult(int result);

    // Statistics: 0 without the instance or its statistics interface.
    int GetRecvMixStreamCount();
    int GetCapPlayDelay();
    // No effect here: 0.
    int SetAudioFeatureParam(int kind, int value);
    int GetAudioFeatureParam(int kind, int* value);
    // Clears the receive state of the listed members: true when the engine answers non-zero.
    bool WhiteListClearAudioRecvState(uint32_t* lowIds, uint32_t* highIds, uint32_t count);

private:
    // Forgets the interfaces borrowed from an engine instance that is being released.
    void ClearCachedInterfaces();
    CZOFTDataInterface* DataInterface(bool fetch);
    std::atomic<CZOFTDataInterface*> m_pAudDataObserver{nullptr};
    std::atomic<CZOFTEffectInterface*> m_pEffect{nullptr};
    std::atomic<CZOFTFileRecordInterface*> m_pFileRecord{nullptr};
    std::string m_spatializerPath;
};

// Creates a bridge named name for a room of the audio category (stored with the stream type in
// the module's globals). True.
bool CreateMultiMediaEngine(const char* name, IMultiMediaEngine** out, int audioCategory,
                            int recvMixStreamCount, int streamType, bool wwise);

}  // namespace korvane::av
