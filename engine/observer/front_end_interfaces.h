/*
 * Abstract interfaces through which an application drives accompaniment, sound effects and
 * recording without seeing the players and recorder behind them. Each holds pure virtual methods
 * and a protected non-virtual destructor, so a caller can use an object through the interface but
 * cannot delete it that way; its lifetime stays with whoever holds the concrete object.
 * Accompaniment calls name no player, while the per-sound effect calls carry a soundId.
 */
#pragma once
// The accompaniment, sound-effect and recording interfaces that the observer answers.
#include <cstdint>

class CZOFTFileAccompyInterface {
public:
    virtual int SetAccompanyChangeKey(int key) = 0;
    // Takes no volume, although IAudioFileAccompany::StartAccompany needs one, so an implementer
    // has to supply it from its own state.
    virtual int StartAccompany(const char* path, bool loopback, int loopCount, int duckerInTimeMs,
                               int duckerOutTimeMs, unsigned u) = 0;
    virtual int StopAccompany(int n) = 0;
    // which 0: mix to send, 1: mix to play.
    virtual int EnableSrc(int which, int enable) = 0;
    virtual int PauseAccompany() = 0;
    virtual int ResumeAccompany() = 0;
    // The argument is an index into the 201-entry gain table, not decibels: 100 is 0 dB, 90 is -3
    // dB and 150 is +6 dB.
    virtual int SetAccompanyVolumeDB(int index) = 0;
    virtual int GetAccompanyVolumeDB(int* index) = 0;
    virtual int SetAccompanyVolume(double volume) = 0;
    virtual double GetAccompanyVolume() = 0;
    virtual int GetFileTotalTimeByMs() = 0;
    virtual int GetCurrentPlayedTimeByMs() = 0;
    virtual bool IsPlayEnd() = 0;
    virtual int SeekTo(int ms) = 0;
    virtual int StartChorusVocalAccompaniment(uint64_t id) = 0;
    virtual int StopChorusVocalAccompaniment() = 0;
    virtual int ChorusVocalBufferNeedReset() = 0;
    virtual int StartRecordForHardwareDelayTest() = 0;
    virtual int StopRecordForHardwareDelayTest() = 0;
    virtual int SetHardWareDelay(int ms) = 0;
    virtual int StartPreviewDelayTest() = 0;
    virtual int StopPreviewDelayTest() = 0;
    virtual bool IsPreviewDelayTestEnd() = 0;
    virtual bool IsHardWareDelayRecordOverFlow() = 0;

protected:
    ~CZOFTFileAccompyInterface() = default;
};

class CZOFTEffectInterface {
public:
    virtual double getEffectsVolume() = 0;
    virtual int setEffectsVolume(double volume) = 0;
    virtual int playEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                           double gain) = 0;
    virtual int pauseEffect(int soundId) = 0;
    virtual int pauseAllEffects() = 0;
    virtual int resumeEffect(int soundId) = 0;
    virtual int resumeAllEffects() = 0;
    virtual int stopEffect(int soundId) = 0;
    virtual int stopAllEffects() = 0;
    virtual int preloadEffect(int soundId, const char* path) = 0;
    virtual int unloadEffect(int soundId) = 0;
    virtual int setVolumeOfEffect(int soundId, double volume) = 0;
    virtual double getVolumeOfEffect(int soundId) = 0;

protected:
    ~CZOFTEffectInterface() = default;
};

class CZOFTFileRecordInterface {
public:
    // The flag order is mic, accompany, remote, but IAudioFileRecord::StartRecord takes mic,
    // remote, accompany; as all three are bool, forwarding them in place compiles and silently
    // swaps two sources.
    virtual int StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                            bool remote) = 0;
    virtual int StopRecord() = 0;
    virtual int PauseRecord() = 0;
    virtual int ResumeRecord() = 0;
    virtual int EnableRecordLocalMic(bool on) = 0;
    virtual int EnableRecordAccompany(bool on) = 0;
    virtual int EnableRecordRemote(bool on) = 0;

protected:
    ~CZOFTFileRecordInterface() = default;
};
