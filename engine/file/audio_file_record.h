#pragma once
// Records what the user hears and says to an MP3 or Ogg file: the microphone, the received
// voices and the accompaniment with effects, each switchable, mixed into one stream and encoded on
// the recorder's own thread. The received voices pace the recording.
#include <atomic>
#include <memory>

#include "engine/device/ring_buffer.h"
#include "engine/file/audio_coder.h"
#include "engine/observer/file_player_interfaces.h"
#include "engine/os/sys_lock.h"
#include "engine/os/sys_thread.h"

namespace TE {

class CZOFTDataObserver;

enum ERecordState : int32_t {
    KRecordState_Recording = 1,
    KRecordState_Paused = 2,
    KRecordState_Stopped = 3,
};

class CAudioFileRecord : public CSysThread, public IAudioFileRecord {
public:
    using audio_param = CZOFTDataInterface::audio_param;
    using usr_data = CZOFTDataInterface::usr_data;

    explicit CAudioFileRecord(CZOFTDataObserver* observer);
    ~CAudioFileRecord() override;

    // 0; -2 no encoder for the file name; -1 the file cannot be written; -10 the encoder's library
    // is missing; -6 no thread. Rate in Hz; the switches say which sources go into the file.
    int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool remote,
                    bool accompany) override;
    int StopRecord() override;
    int PauseRecord() override;   // recording -> paused
    int ResumeRecord() override;  // paused -> recording
    void SetRecordLocalMic(bool on) override { m_bMic = on; }
    void SetRecordAccompany(bool on) override { m_bAccompany = on; }
    void SetRecordRemote(bool on) override { m_bRemote = on; }
    int GetState() const { return m_nState; }

    // Observer callbacks: each pushes its frame into its ring; 0, or -1 without a recorder.
    static int AudioDataCbForSyncMic(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);
    static int AudioDataCbForMixNetStream(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);
    static int AudioDataCbForPostMixToPlay(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);

    int SysThreadProc() override;

private:
    static int Push(int ring, char* buf, int* len, usr_data* usr);
    void Unregister();

    CZOFTDataObserver* m_pObserver;
    std::atomic<int> m_nState{KRecordState_Stopped};
    audio_param m_oFormat = {0, 0, 16};
    int m_nFrameBytes = 0;
    AudioCoder::CAudioEncoder* m_pEncoder = nullptr;
    // Microphone, remote voices, accompaniment.
    std::unique_ptr<RingBuffer> m_pRings[3];
    std::atomic<bool> m_bMic{false};
    std::atomic<bool> m_bRemote{false};
    std::atomic<bool> m_bAccompany{false};
    CSysLock m_oLock;
};

// Factory for the observer.
std::unique_ptr<IAudioFileRecord> CreateAudioFileRecord(CZOFTDataObserver* observer);

}  // namespace TE
