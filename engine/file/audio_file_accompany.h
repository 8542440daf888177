#pragma once
// Plays one audio file into the observer's mixes: decoded on the player's own thread, buffered in a
// send ring and a play ring, and pulled frame by frame through the slot's two callbacks (the local
// playback mix, and on request the mix sent to the room). Slot 0 also carries the chorus path
// (a room member's voice sent a fixed number of frames late) and the hardware delay test.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/convert/pcm_format_convert.h"
#include "engine/device/ring_buffer.h"
#include "engine/dsp/level_meter.h"
#include "engine/file/audio_coder.h"
#include "engine/observer/audio_fade.h"
#include "engine/observer/file_player_interfaces.h"
#include "engine/os/sys_lock.h"
#include "engine/os/sys_semaphore.h"
#include "engine/os/sys_thread.h"

namespace TE {

class CZOFTDataObserver;

enum EAccompanyState : int32_t {
    KAccompanyState_Stop = 0,
    KAccompanyState_Start = 1,
    KAccompanyState_Pause = 2,
    KAccompanyState_DuckerOut = 3,
    KAccompanyState_Init = 4,
};

// One buffered frame of the chorus queue or the delay-test lists.
struct PCMInfo {
    std::vector<uint8_t> data;
    int32_t length = 0;  // bytes
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    uint32_t arrival = 0;  // ms
};

inline constexpr int kAccompanySlots = 21;
inline constexpr int kAccompanyDecodeBytes = 16384;  // one frame at most
inline constexpr int kChorusQueueMax = 50;           // frames
inline constexpr int kDelayTestMax = 3000;           // frames (60 s)

class CAudioFileAccompany : public CSysThread, public IAudioFileAccompany {
public:
    using audio_param = CZOFTDataInterface::audio_param;
    using usr_data = CZOFTDataInterface::usr_data;
    using fcb = CZOFTDataInterface::fcb;
    // Millisecond clock of end times and frame arrivals.
    using ClockFn = uint32_t (*)();

    CAudioFileAccompany(int index, CZOFTDataObserver* observer);
    ~CAudioFileAccompany() override;

    int StartAccompany(const char* path, bool loopback, int loops, int duckInMs, int duckOutMs, double volume,
                       unsigned expectedSize) override;
    int StopAccompany(int duckOutMs) override;
    int PauseAccompany() override;
    int ResumeAccompany() override;
    int SeekTo(int ms) override;
    int GetCurrentPlayedTimeByMs() override;
    int SetPlayRecordFrameGap(int ms) override;
    int StartChorusVocalAccompaniment(uint64_t memberId) override;
    int StopChorusVocalAccompaniment() override;
    int StartRecordForHardwareDelayTest() override;
    int StopRecordForHardwareDelayTest() override;
    int StartPreviewDelayTest() override;
    int StopPreviewDelayTest() override;
    bool IsNeedStopAccompany() override;
    int SetGlobalVolume(double volume) override;
    int SetAccompanyVolumeDB(int level) override;
    fcb GetAudioDataCbForSrcMixToSend() override { return GetAudioDataCbForSrcMixToSend(m_nIndex); }
    fcb GetAudioDataCbForSrcMixToPlay() override { return GetAudioDataCbForSrcMixToPlay(m_nIndex); }
    int GetState() override { return m_eCurState.load(); }
    int GetIndex() override { return m_nIndex; }
    void SetMuteMixToSend(bool mute) override { m_nMuteMixToSend = mute; }
    bool GetMuteMixToSend() override { return m_nMuteMixToSend; }
    void SetMuteMixToPlay(bool mute) override { m_nMuteMixToPlay = mute; }
    bool GetMuteMixToPlay() override { return m_nMuteMixToPlay; }
    void SetChangeKey(int key) override { m_nKeyShift = key; }
    double GetGlobalVolume() override { return m_nGlobalVolume; }
    double GetSoundIdVolume() override { return m_nSoundIdVolume; }
    void SetSoundIdVolume(double volume) override { m_nSoundIdVolume = volume; }
    int64_t GetFileTotalSamples() override;
    int GetFileSampleRate() override { return m_oFormat.sampleRate; }
    int GetDecodedCount() override { return static_cast<int>(m_nDecodedTimeMS / 20); }
    bool IsPlayEnd() override { return m_bPlayEnd; }
    bool IsPreviewDelayTestEnd() override { return m_bPreviewEnd; }
    bool IsChorus() override { return m_bChorusOn; }
    void SetChorusBufferNeedReset() override;
    int GetDelayTestSampleCount(int list) override;
    bool IsDelayTestRecording() override { return m_bDelayTestRecording; }

    // One frame (bytes of the file's format) for the send or the play mix; 0, or -1 with nothing.
    int ReadOneFrameMixToSend(char* buf, int* len, audio_param* fmt);
    int ReadOneFrameMixToPlay(char* buf, int* len, audio_param* fmt);
    // The slot's callbacks (index 0..20), null for another index.
    static fcb GetAudioDataCbForSrcMixToSend(int index);
    static fcb GetAudioDataCbForSrcMixToPlay(int index);
    // The oldest queued chorus frame, removed from the queue; null when empty.
    std::unique_ptr<PCMInfo> getChorusBuffer();
    // Frees both delay-test lists unless recording or previewing.
    void CleanTestCache();
    // Preview stream 0 microphone, 1 accompaniment.
    int getTestBuff(int stream, char* buf, int* len, audio_param* fmt);

    int GetGap() const { return m_nGap; }
    bool IsGapSet() const { return m_bGapSet; }
    // Replaces the millisecond clock (tests).
    void SetClock(ClockFn fn) { m_pClock = fn; }
    // Bytes buffered in the send (0) or play (1) ring.
    int GetRingBuffered(int ring);

    int SysThreadProc() override;

    // Observer callbacks of the chorus and delay-test paths; the user record carries the player.
    static int AudioSrcNetStreamDataCallback(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);
    static int AudiMixToSendCallback(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);
    static int AudioDataCbForSrcMicCallback(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);
    static int AudioDataCbForHardwareSrcMixToPlayN0(int src, char* buf, int* len, audio_param* fmt,
                                                    usr_data* usr);
    static int AudioDataCbForHardwareSrcMixToPlayN1(int src, char* buf, int* len, audio_param* fmt,
                                                    usr_data* usr);

private:
    void FullStop();
    void MarkDecodeEnd();
    void UnregisterPaths();
    float Gain() const;
    uint32_t FileTimeMs();
    bool IsFileEnoughToDucker(int ms);
    void StartDucker(int ms);
    void RecordPlayFrame(const char* buf, int len, const audio_param& fmt);
    void ProcessVoiceChange(int16_t* samples, int count);
    void FreeChorusQueue();
    uint32_t Now() const { return m_pClock(); }
    // The end flag is also set when the decoder reaches the end of the file, up to 200 ms before the
    // listener does; only a stop or a finished fade ends playback for the fade-out decisions.
    bool PlaybackEnded() const { return m_bPlayEnd && m_eCurState != KAccompanyState_Start; }
    // A finished fade-out delivers nothing more until the observer's poll stops the player.
    bool FadeRanOut() const {
        return m_eCurState == KAccompanyState_DuckerOut && m_nDuckOutFrames == 0 && m_bPlayEnd;
    }

    CZOFTDataObserver* m_pObserver;
    AudioCoder::CAudioDecoder* m_pAudioFileDecoder = nullptr;
    VYX_Ducker_memory m_oDucker = {};
    CAudioDucker m_oDuckerProc;
    audio_param m_oFormat = {0, 0, 16};
    std::unique_ptr<RingBuffer> m_pSendRing;
    std::unique_ptr<RingBuffer> m_pPlayRing;
    alignas(4) uint8_t m_decodeBuf[kAccompanyDecodeBytes] = {};
    int m_nFrameBytes = 0;
    std::atomic<bool> m_bIdle{true};
    CSysLock m_oLock;
    CSysLock m_oChorusLock;
    CZOFTSysSemaphore m_oWake;
    std::atomic<int> m_eCurState{KAccompanyState_Init};
    std::atomic<uint32_t> m_nCurPlayedTimeMS{0};
    std::atomic<uint32_t> m_nDecodedTimeMS{0};
    int m_nLoopPlayCount = 1;
    int m_nConstLoopPlayCount = 1;
    int m_nFileType = 0;
    char m_szPath[513] = {};
    std::atomic<int> m_nDuckOutFrames{0};
    std::atomic<bool> m_bPlayEnd{true};
    std::atomic<bool> m_bPreviewEnd{true};
    std::atomic<uint32_t> m_nEndTime{0};
    int m_nGap = 5;
    bool m_bGapSet = false;
    int m_nDuckOutMs = 0;
    std::atomic<bool> m_bAutoDuckArmed{false};
    int m_nIndex;
    double m_nGlobalVolume = 1.0;
    double m_nSoundIdVolume = 1.0;
    std::atomic<bool> m_nMuteMixToPlay{false};
    std::atomic<bool> m_nMuteMixToSend{false};
    void* m_pVoiceChanger = nullptr;
    std::atomic<int> m_nKeyShift{-1000};
    bool m_bKeyShiftActive = false;  // the key shift taken at start
    ClockFn m_pClock;

    // Chorus and delay test.
    std::deque<std::unique_ptr<PCMInfo>> m_oChorusQueue;
    std::vector<std::unique_ptr<PCMInfo>> m_oMicList;
    std::vector<std::unique_ptr<PCMInfo>> m_oAccList;
    std::atomic<bool> m_bChorusOn{false};
    std::atomic<uint64_t> m_nChorusMember{0};
    std::atomic<bool> m_bChorusReset{false};
    std::atomic<bool> m_bDelayTestRecording{false};
    std::atomic<bool> m_bPreviewing{false};
    int m_nPreviewMicIndex = 0;
    int m_nPreviewAccIndex = 0;
    std::unique_ptr<CPCMFormatConvert> m_pPreviewConv[2];
};

// Factory for the observer: player `index` (0 accompaniment, 1..20 effects).
std::unique_ptr<IAudioFileAccompany> CreateAudioFileAccompany(int index, CZOFTDataObserver* observer);

}  // namespace TE
