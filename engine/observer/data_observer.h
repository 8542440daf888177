#pragma once
// The process-wide audio-data observer: 21 data points of the voice graph where applications
// observe and inject audio, the 20 ms tick thread that moves queued frames between the nodes and
// the callbacks, and the front ends of accompaniment, sound effects and file recording.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "engine/codec/encoded_stream_sink.h"
#include "engine/convert/pcm_format_convert.h"
#include "engine/dsp/level_meter.h"
#include "engine/graph/sigslot.h"
#include "engine/observer/audio_fade.h"
#include "engine/observer/file_player_interfaces.h"
#include "engine/observer/front_end_interfaces.h"
#include "engine/observer/mix_manager.h"
#include "engine/observer/observer_device.h"
#include "engine/observer/ring_buf.h"
#include "engine/observer/uin_list.h"
#include "engine/observer/volume_manager.h"
#include "engine/observer/zoft_data_interface.h"
#include "engine/os/sys_lock.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

// Data points.
enum EDataSrc : int {
    eMic = 0,
    eMixToSend = 1,
    eSend = 2,
    eMixToPlay = 3,
    ePlay = 4,
    eNetStream = 5,
    eVoiceDispose = 6,
    eSyncMixtosend = 7,
    eSrcAACRawSzoftm = 8,
    eLoopback = 9,
    sSrcExternalCap = 10,
    sSrcExternalRnd = 11,
    sSrcSpeakerLoopback = 12,
    eSrcSyncMixtoPlay = 13,
    eSrcSyncMic = 14,
    eSrcSyncPlay = 15,
    eSrcSyncSend = 16,
    eSrcSyncSpeaker = 17,
    eSrcOutLoopback = 18,
    eSrcMixNetStream = 19,
    eSrcPostMixToPlay = 20,
};
inline constexpr int DATA_SRC_COUNT = 21;
inline constexpr int EFFECT_SLOTS = 20;
inline constexpr int NET_STRM_SLOTS = 20;
inline constexpr int OBS_FRAME_BYTES = 3840;  // largest frame: 20 ms of 48000 Hz stereo

// Names of the data points, as every log line shows them.
extern const char* const strArray[DATA_SRC_COUNT];

// One registration of a callback at a point.
struct sCallbackData {
    CZOFTDataInterface::fcb cb = nullptr;
    void* user = nullptr;
    float volume = 1.0f;  // linear
    std::unique_ptr<CPCMFormatConvert> conv;
    std::unique_ptr<CVolumeManager> vol;
    std::unique_ptr<CMixManager> mix;
    bool fadeOut = false;
    VYX_Ducker_memory fadeOutRamp = {};
    int fadeOutRemainMs = 0;
    bool fadeIn = false;
    VYX_Ducker_memory fadeInRamp = {};
    int fadeInRemainMs = 0;
    CAudioFadeIn fadeInProc;
    CAudioDucker fadeOutProc;
};

class CZOFTDataObserver : public CSysThread,
                          public CZOFTDataInterface,
                          public has_slots,
                          public CZOFTFileAccompyInterface,
                          public CZOFTEffectInterface,
                          public CZOFTFileRecordInterface,
                          public CEncodedStreamSink {
public:
    using audio_param = CZOFTDataInterface::audio_param;
    using usr_data = CZOFTDataInterface::usr_data;
    using fcb = CZOFTDataInterface::fcb;
    using ClockFn = uint32_t (*)();  // ms

    // The players (index 0 main, 1..20 effects) and the recorder come from the factories; without
    // them the front ends answer -1.
    explicit CZOFTDataObserver(AccompanyFactoryFn players = nullptr, RecordFactoryFn recorder = nullptr);
    ~CZOFTDataObserver() override;

    // The process-wide instance (null until the engine factory creates it).
    static CZOFTDataObserver* GetDataObServerInstance();
    // Creates the instance on the first call and counts every call; the instance.
    static CZOFTDataObserver* CreateInstance(AccompanyFactoryFn players = nullptr,
                                             RecordFactoryFn recorder = nullptr);
    // Counts one release; the last one destroys the instance.
    static void DestroyInstance();

    // Device layer the scene, formats and device callbacks come from (null: none).
    void SetDevice(CObserverDevice* device) { m_pDevice = device; }
    // Replaces the millisecond clock of the tick thread (tests).
    void SetClock(ClockFn fn) { m_pClock = fn; }

    // Data interface.
    int reg(int src, fcb cb, void* user, int fadeInMs) override;
    // Engine-internal registration of the players: volume, and a fade-in at any point (>= 1 ms).
    int reg(int src, fcb cb, void* user, float volume, int fadeInMs);
    int unreg(int src, fcb cb, int fadeOutMs) override;
    int unreg_all(int src) override;
    int enable(int src, bool on) override;
    bool isenable(int src) override;
    int AllocateRingBuffer(int src);
    // Packet-loss concealment kind 2 x on for the AAC decoder and the statistics.
    int enablePLC(bool on);
    int mute(int src, bool on);
    bool ismute(int src);
    int filter_uin(int src, uint32_t high, uint32_t low) override;
    int remove_filter_uin(int src, uint32_t high, uint32_t low) override;
    int clear_uinlist(int src) override;
    int SetOutputFormat(int src, audio_param* fmt) override;
    int GetOutputFormat(int src, audio_param* fmt) override;
    int SetVolume(int src, fcb cb, float volume) override;
    int GetVolume(int src, fcb cb, float* volume) override;
    int SetDB(int src, fcb cb, int index) override;
    int GetDB(int src, fcb cb, int* index) override;
    int SetVoiceChangeType(int) override { return 0; }
    int SetKaraokeType(int) override { return 0; }
    int SetKaraokeUserDefinedIF(float*, int, float*, int) override { return 0; }
    int ExternalFillCapBuffer(char* buf, int len, int sampleRate, int channels, int bits) override;
    int GetRingbufSize(int src) override;
    int GetRingbufBuffedSize(int src) override;
    int EnableExternalCap(bool on) override { return enable(sSrcExternalCap, on); }
    bool IsEnableExternalCap() override { return isenable(sSrcExternalCap); }
    int EnableExternalRnd(bool on) override { return enable(sSrcExternalRnd, on); }
    bool IsEnableExternalRnd() override { return isenable(sSrcExternalRnd); }
    int ExternalPullRndBuffer(char* buf, int len, int sampleRate, int channels, int bits) override;
    int muteRealTimeCommnicationSend(bool on) override;
    bool GetMuteStateOfRealTimeCommnicationSend() override { return m_bMuteSend; }
    int muteRealTimeCommnicationPlay(bool on) override;
    bool GetMuteStateOfRealTimeCommnicationPlay() override { return m_bMutePlay; }
    int SetBluetoothUseMediaType(bool on) override;

    // Accompaniment (main player).
    int SetAccompanyChangeKey(int key) override;
    int StartAccompany(const char* path, bool loopback, int loopCount, int duckerInTimeMs,
                       int duckerOutTimeMs, unsigned u) override;
    int StopAccompany(int n) override;
    int EnableSrc(int which, int enable) override;
    int PauseAccompany() override;
    int ResumeAccompany() override;
    int SetAccompanyVolumeDB(int index) override;
    int GetAccompanyVolumeDB(int* index) override;
    int SetAccompanyVolume(double volume) override;
    double GetAccompanyVolume() override;
    int GetFileTotalTimeByMs() override;
    int GetCurrentPlayedTimeByMs() override;
    bool IsPlayEnd() override;
    int SeekTo(int ms) override;
    int StartChorusVocalAccompaniment(uint64_t id) override;
    int StopChorusVocalAccompaniment() override;
    int ChorusVocalBufferNeedReset() override;
    int StartRecordForHardwareDelayTest() override;
    int StopRecordForHardwareDelayTest() override;
    int SetHardWareDelay(int ms) override;
    int StartPreviewDelayTest() override;
    int StopPreviewDelayTest() override;
    bool IsPreviewDelayTestEnd() override;
    bool IsHardWareDelayRecordOverFlow() override;

    // Effects.
    double getEffectsVolume() override;
    int setEffectsVolume(double volume) override;
    int playEffect(int soundId, const char* path, bool loop, double pitch, double pan, double gain) override;
    int pauseEffect(int soundId) override;
    int pauseAllEffects() override;
    int resumeEffect(int soundId) override;
    int resumeAllEffects() override;
    int stopEffect(int soundId) override;
    int stopAllEffects() override;
    int preloadEffect(int soundId, const char* path) override;
    int unloadEffect(int soundId) override;
    int setVolumeOfEffect(int soundId, double volume) override;
    double getVolumeOfEffect(int soundId) override;

    // Recording.
    int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                    bool remote) override;
    int StopRecord() override;
    int PauseRecord() override;
    int ResumeRecord() override;
    int EnableRecordLocalMic(bool on) override;
    int EnableRecordAccompany(bool on) override;
    int EnableRecordRemote(bool on) override;

    // Engine side.
    // One frame (len = rate x channels / 25 bytes at fmt) from a node into the point's ring.
    void WriteData(int src, const uint8_t* data, int len, const audio_param* fmt);
    // One frame from the point's ring converted to fmt: 0, or -1 without one.
    int ReadData(int src, uint8_t* data, int len, const audio_param* fmt);
    // The synchronous observe and mix points, 10 ms or 20 ms frames.
    void UserDefinedVoiceDispose(int src, uint8_t* data, int len, const audio_param* fmt);
    // Point 5: delivers one decoded 20 ms frame of sender (high, low) and converts the callbacks'
    // changes back into it.
    void NotifyNetStream(uint32_t high, uint32_t low, uint8_t* data, int len, const audio_param* fmt);
    // Point 8: queues one encoded record (u32 length, u32 time in ms, then the record).
    void WriteEncodedStream(const uint8_t* record, int len) override;
    bool IsEncodedStreamEnabled() override { return !m_bStopped && isenable(eSrcAACRawSzoftm); }
    void UpdateMeter(int src, const uint8_t* buf, int len);
    // Converts one frame (20 ms, or 10 ms with d = 2) from srcFmt to dstFmt: 0 or -1.
    int Resample(const uint8_t* src, const audio_param* srcFmt, uint8_t* dst, const audio_param* dstFmt,
                 CPCMFormatConvert* conv, int d);
    int TickProc();
    int PullData(int src);
    int PushData(int src);
    // The tick thread: started by the graph's start, ended by its stop.
    int StartTickThread();
    int StopTickThread();
    // Engine pause: the points report disabled and the tick thread sleeps until resumed.
    void SetEnginePause(bool paused);
    bool IsEnginePaused() const { return m_bEnginePause; }
    // The pause flag of the process's observer (false without one). The network nodes drop their
    // traffic while it is set, so a resume brings them back with the flag and nothing else to undo.
    static bool IsEnginePausedNow();
    // Whether the process's observer has its net-stream point enabled (false without one), read
    // without the instance lock: a decoder asks it for every frame of every sender, and only when
    // it is true takes the instance and its callbacks' path. Registering at the point enables it
    // before the registration returns, so a registered callback misses no frame for this check.
    static bool IsNetStreamWantedNow();
    bool IsTickStopped() const { return m_bStopped; }
    // Slot of the render device's play-started signal.
    void OnSystemPlayStarted() { m_bSystemPlayStarted = true; }
    // Slots of the capture device's voice-change and karaoke signals; they do nothing.
    void VoiceChangeFunc(char*, int, audio_param*) {}
    void KaraokeFunc(char*, int, audio_param*) {}
    bool IsLoopbackRealEnable();
    bool IsNeedSendPacket();
    void ClearNetStrmResample();
    // Delay-disable-bitstream flag, read and cleared by the pre-processing node and the graph.
    bool TakeDelayDisableBitStream() { return m_bDelayDisableBitStream.exchange(false); }
    bool IsDelayDisableBitStream() const { return m_bDelayDisableBitStream.load(); }
    void SetDelayDisableBitStream(bool on) { m_bDelayDisableBitStream = on; }
    // The point's lock for the engine-side services of other nodes.
    CSysLock& PointLock(int src);
    // Callbacks registered at a point.
    int CallbackCount(int src);
    // The per-sender slot of point 5 holding (high, low), or -1.
    int NetStrmSlotOf(uint32_t high, uint32_t low);

    // One pass of the tick loop at time now (ms since t0): runs TickProc when it is due, then the
    // finished-player check; true when a tick ran. The thread waits 15 ms after a pass that was ahead.
    bool RunTickPass(uint32_t now, uint32_t t0);

    int SysThreadProc() override;

    signal<> m_sigBitStreamSwitch;

private:
    struct DataPoint {
        CSysLock lock;
        CUinList uins;  // point 5: when not empty, only these senders are delivered
        std::atomic<bool> enabled{false};
        std::list<sCallbackData> cbs;
        CRingBuf ring;
        audio_param fmt = {48000, 2, 16};
        bool mute = false;
        bool encoded = false;
        std::unique_ptr<uint8_t[]> work;
        int workSize = 0;
        std::unique_ptr<CPCMFormatConvert> conv1;  // ring to engine, first 20 ms sync conversion
        std::unique_ptr<CPCMFormatConvert> conv2;  // engine to ring
        int16_t meters[5] = {};
        int meterSlot = 0;
        int meterFrames = 0;
        uint64_t extFill = 0;  // bytes received by an external point (64-bit: years at any rate)
        int silence = 0;
    };
    struct NetStrmSlot {
        std::unique_ptr<CPCMFormatConvert> fwd;
        std::unique_ptr<CPCMFormatConvert> back;
        uint32_t high = 0;
        uint32_t low = 0;
        uint64_t lastUse = 0;  // ms
    };
    struct EffectSlot {
        std::unique_ptr<IAudioFileAccompany> player;
        int soundId = -1;
        bool inUse = false;
    };

    static bool ValidSrc(int src);
    // Copies m_bEnginePause to the lock-free flag IsEnginePausedNow reads, if this is the process's observer.
    void PublishPause();
    // Copies the net-stream point's enabled flag to the flag IsNetStreamWantedNow reads, if this is
    // the process's observer.
    void PublishNetStream();
    // True for point 5, the only one with a member-id list (others are logged).
    static bool IsUinListPoint(int src);
    uint32_t NowMs() const { return m_pClock(); }
    std::list<sCallbackData>::iterator Find(DataPoint& p, fcb cb);
    void FreeRecord(sCallbackData& rec);
    int RegInternal(int src, fcb cb, void* user, int fadeInMs, bool anyPointFade);
    void PushDataInternal(int src);
    void PushEncodedStreamDataInternal(int src);
    void PullDataInternal(int src);
    // Fade steps of a record on its frame; true when a finished fade-out removes it.
    bool ApplyFades(sCallbackData& rec, uint8_t* frame, int bytes);
    void StopFinishedPlayers();
    // True while any point other than the always-on speaker loopback is switched on.
    bool HasEnabledPoint() const;
    int ExternalFeed(int src, char* buf, int len, int rate, int ch, int bits);

    DataPoint m_points[DATA_SRC_COUNT];
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bEnginePause{false};
    CZOFTSysSemaphore m_oPauseSem;
    CZOFTSysSemaphore m_oTickSem;
    bool m_bAhead = false;
    long m_nSlowTicks = 0;
    uint32_t m_nRunCount = 0;
    CSysLock m_oThreadLock;
    CSysLock m_oPullLock;
    alignas(4) uint8_t m_readBuf[OBS_FRAME_BYTES] = {};
    alignas(4) uint8_t m_mixAcc[OBS_FRAME_BYTES] = {};
    alignas(4) uint8_t m_pullWork[OBS_FRAME_BYTES] = {};
    alignas(4) uint8_t m_pushWork[OBS_FRAME_BYTES] = {};
    uint8_t m_pattern[15360];
    CPCMFormatConvert m_oSync10In;   // 10 ms sync frames, engine to point
    CPCMFormatConvert m_oSync10Out;  // 10 ms sync frames, point to engine
    NetStrmSlot m_netSlots[NET_STRM_SLOTS];
    std::atomic<bool> m_bDelayDisableBitStream{false};
    std::atomic<bool> m_bSystemPlayStarted{false};
    std::unique_ptr<IAudioFileAccompany> m_pAccompany;
    EffectSlot m_effects[EFFECT_SLOTS];
    CSysLock m_oEffectLock;  // slot choice and release (application threads and the tick thread)
    std::unique_ptr<IAudioFileRecord> m_pRecorder;
    std::atomic<bool> m_bMuteSend{false};
    std::atomic<bool> m_bMutePlay{false};
    std::atomic<bool> m_bBluetoothMediaType{true};
    CObserverDevice* m_pDevice = nullptr;
    ClockFn m_pClock;
};

}  // namespace TE
