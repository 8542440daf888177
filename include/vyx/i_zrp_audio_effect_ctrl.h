#pragma once
// Accompaniment (event 1090 when it ends), the hardware-delay and preview-delay tests (events 2001,
// 2002), sound effects, local recording, the voice changer and the karaoke effect. Created by
// IZRPContext; call it on the thread that calls IZRPContext::Poll.
#include <string>

#include "vyx/izrp_voice_type.h"

class IZRPContext;

namespace korvane::av {
class AVAccompanyCompleteCallbackSafe;
}

class IZRPAudioEffectCtrl {
public:
    explicit IZRPAudioEffectCtrl(IZRPContext* context);
    ~IZRPAudioEffectCtrl();
    IZRPAudioEffectCtrl(const IZRPAudioEffectCtrl&) = delete;
    IZRPAudioEffectCtrl& operator=(const IZRPAudioEffectCtrl&) = delete;

    // Plays the accompaniment file (loopBack: also heard locally; loopCount: repetitions, -1 for
    // ever); its end or stop raises event 1090.
    long StartAccompany(const std::string& path, bool loopBack, int loopCount);
    // As StartAccompany for a file still downloading, of fileSize bytes in the end.
    long StartAccompanyDownloading(const std::string& path, bool loopBack, int loopCount,
                                   unsigned int fileSize);
    long StopAccompany(int ducker);
    long PauseAccompany();
    long ResumeAccompany();
    bool IsAccompanyPlayEnd();
    long EnableAccompanyPlay(bool enable);
    long EnableAccompanyLoopBack(bool enable);
    // Pitch shift in semitones (-10..10) and volume in percent (0..200).
    long SetAccompanyKey(int key);
    long SetAccompanyVolume(int volume);
    int GetAccompanyVolume();
    // Lengths and positions in ms, of the current accompaniment or of a file.
    int GetAccompanyFileTotalTimeByMs();
    int GetAccompanyFileCurrentPlayedTimeByMs();
    int GetAccompanyFileTotalTimeByMs(const std::string& path);
    int GetAccompanyFileCurrentPlayedTimeByMs(const std::string& path);
    long SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms);

    // Hardware-delay test (event 2001 when done) and the delay in ms (-1..5000, -1: none).
    long StartRecordForHardwareDelayTest();
    long StopRecordForHardwareDelayTest();
    int SetHardWareDelay(int delayMs);
    int GetHardWareDelay();
    // Preview-delay test (event 2002 when done).
    long StartPreviewDelayTest();
    long StopPreviewDelayTest();

    // Sound effects by the application's sound id; volumes in percent.
    int GetEffectsVolume();
    long SetEffectsVolume(int volume);
    long PlayEffect(int soundId, const std::string& path, bool loop);
    long PauseEffect(int soundId);
    long ResumeEffect(int soundId);
    long StopEffect(int soundId);
    long PauseAllEffects();
    long ResumeAllEffects();
    long StopAllEffects();

    // Local recording of the microphone, the remote members and the accompaniment into a file.
    long StartRecord(const std::string& path, int sampleRate, int channels, bool recordLocalMic,
                     bool recordRemote, bool recordAccompany);
    long StopRecord();
    long PauseRecord();
    long ResumeRecord();
    long EnableRecordLocalMic(bool enable);
    long EnableRecordAccompany(bool enable);
    long EnableRecordRemote(bool enable);

    // Voice changer (IZRP_VOICE_TYPE, 0..12) and karaoke effect (0..8, or user-defined values).
    long SetVoiceType(int voiceType);
    long SetKaraokeType(int karaokeType);
    long SetKaraokeType(_tag_IZRP_VOICE_TYPE_EQUALIZER* equalizer, _tag_IZRP_VOICE_TYPE_REVERB* reverb);

private:
    IZRPContext* m_context;
    // Completion adapters made on first use and kept until destruction (one reference each).
    korvane::av::AVAccompanyCompleteCallbackSafe* m_accompanyCallback = nullptr;
    korvane::av::AVAccompanyCompleteCallbackSafe* m_testPreviewCallback = nullptr;
    korvane::av::AVAccompanyCompleteCallbackSafe* m_testRecordCallback = nullptr;
};
