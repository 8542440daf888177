#pragma once
// What the observer's front ends need of the accompaniment/effect player and of the file
// recorder. The file layer implements these; the observer creates its players and its recorder
// through the factories it is given (none: those front ends answer -1).
#include <cstdint>
#include <memory>

#include "engine/observer/zoft_data_interface.h"

namespace TE {

class CZOFTDataObserver;

// Player states the front ends look at.
inline constexpr int ACCOMPANY_STATE_PLAYING = 1;
inline constexpr int ACCOMPANY_STATE_PAUSED = 2;

class IAudioFileAccompany {
public:
    virtual ~IAudioFileAccompany() = default;

    // Opens and decodes the file on the player's own thread and registers its callbacks at
    // points 7 and 13; loopCount -1 loops; times in ms; volume linear. 0 or an error code.
    virtual int StartAccompany(const char* path, bool loopback, int loopCount, int duckerInTimeMs,
                               int duckerOutTimeMs, double volume, unsigned u) = 0;
    virtual int StopAccompany(int n) = 0;
    virtual int PauseAccompany() = 0;   // state 1 -> 2
    virtual int ResumeAccompany() = 0;  // state 2 -> 1
    virtual int SeekTo(int ms) = 0;
    virtual int GetCurrentPlayedTimeByMs() = 0;
    virtual int SetPlayRecordFrameGap(int ms) = 0;
    virtual int StartChorusVocalAccompaniment(uint64_t id) = 0;
    virtual int StopChorusVocalAccompaniment() = 0;
    virtual int StartRecordForHardwareDelayTest() = 0;
    virtual int StopRecordForHardwareDelayTest() = 0;
    virtual int StartPreviewDelayTest() = 0;
    virtual int StopPreviewDelayTest() = 0;
    // True once the file has ended and more than 219 ms have passed since.
    virtual bool IsNeedStopAccompany() = 0;
    // Stores the linear volume and sets global x sound-id volume (at most 30) at points 13 and 7.
    virtual int SetGlobalVolume(double volume) = 0;
    // The same from a volume-table index (0..200).
    virtual int SetAccompanyVolumeDB(int index) = 0;
    // The player's callbacks at point 7 (mix to send) and 13 (mix to play).
    virtual CZOFTDataInterface::fcb GetAudioDataCbForSrcMixToSend() = 0;
    virtual CZOFTDataInterface::fcb GetAudioDataCbForSrcMixToPlay() = 0;

    virtual int GetState() = 0;
    virtual int GetIndex() = 0;
    virtual void SetMuteMixToSend(bool mute) = 0;
    virtual bool GetMuteMixToSend() = 0;
    virtual void SetMuteMixToPlay(bool mute) = 0;
    virtual bool GetMuteMixToPlay() = 0;
    virtual void SetChangeKey(int key) = 0;
    virtual double GetGlobalVolume() = 0;
    virtual double GetSoundIdVolume() = 0;
    virtual void SetSoundIdVolume(double volume) = 0;
    // The open file's total samples and its rate (Hz); 0 without a file.
    virtual int64_t GetFileTotalSamples() = 0;
    virtual int GetFileSampleRate() = 0;
    virtual int GetDecodedCount() = 0;  // frames decoded so far
    virtual bool IsPlayEnd() = 0;
    virtual bool IsPreviewDelayTestEnd() = 0;
    virtual bool IsChorus() = 0;
    virtual void SetChorusBufferNeedReset() = 0;
    // Entries in the two sample lists of the hardware-delay test, and whether it records.
    virtual int GetDelayTestSampleCount(int list) = 0;
    virtual bool IsDelayTestRecording() = 0;
};

class IAudioFileRecord {
public:
    virtual ~IAudioFileRecord() = default;

    // Starts the recording thread and registers at points 14, 19 and 20.
    virtual int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool remote,
                            bool accompany) = 0;
    virtual int StopRecord() = 0;
    virtual int PauseRecord() = 0;
    virtual int ResumeRecord() = 0;
    virtual void SetRecordLocalMic(bool on) = 0;
    virtual void SetRecordAccompany(bool on) = 0;
    virtual void SetRecordRemote(bool on) = 0;
};

// Player index 0 is the main accompaniment, 1..20 the effect slots.
using AccompanyFactoryFn = std::unique_ptr<IAudioFileAccompany> (*)(int index, CZOFTDataObserver* observer);
using RecordFactoryFn = std::unique_ptr<IAudioFileRecord> (*)(CZOFTDataObserver* observer);

}  // namespace TE
