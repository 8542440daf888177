// The observer's accompaniment, sound-effect and recording front ends: they forward to the main
// player, the 20 effect slots and the recorder.
#include <algorithm>

#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// Shared ceiling for the volume that CappedVolume reports, the start gain in playEffect and the
// product that setVolumeOfEffect applies.
constexpr double kMaxEffectGain = 30.0;

// Holds the effect-slot lock for a scope: the tick thread frees finished slots.
class EffectGuard {
public:
    // Taking the lock in the constructor and giving it back in the destructor covers the early
    // returns inside the slot loops below, so no path leaves the effect lock held.
    explicit EffectGuard(CSysLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~EffectGuard() { m_lock.Release(); }
    // Copying is deleted because a copy's destructor would release a lock that was acquired only
    // once.
    EffectGuard(const EffectGuard&) = delete;
    EffectGuard& operator=(const EffectGuard&) = delete;

private:
    // Held by reference, so the lock must outlive the guard; the callers here pass a member of the
    // observer.
    CSysLock& m_lock;
};

// The product of global and per-sound volume only decides whether the cap applies; below it the
// global volume alone is returned. With global 2.0 and sound volume 10.0 the product is 20, so the
// result is 2.0; with sound volume 20.0 the product is 40, so the result is 30.0.
double CappedVolume(IAudioFileAccompany& p) {
    const float product = static_cast<float>(p.GetGlobalVolume() * p.GetSoundIdVolume());
    return product > kMaxEffectGain ? kMaxEffectGain : p.GetGlobalVolume();
}

}  // namespace

// Here -1 means only that there is no main player; 0 says the key was handed over, not that the
// player accepted it.
int CZOFTDataObserver::SetAccompanyChangeKey(int key) {
    if (!m_pAccompany) return -1;
    m_pAccompany->SetChangeKey(key);
    return 0;
}

int CZOFTDataObserver::StartAccompany(const char* path, bool loopback, int loopCount, int duckerInTimeMs,
                                      int duckerOutTimeMs, unsigned u) {
    if (!m_pAccompany) return -1;
    // The fixed 1.0 sits where playEffect passes its gain, so the main player starts at unity
    // gain. The player's own result goes back to the caller.
    return m_pAccompany->StartAccompany(path, loopback, loopCount, duckerInTimeMs, duckerOutTimeMs, 1.0, u);
}

int CZOFTDataObserver::StopAccompany(int n) {
    return m_pAccompany ? m_pAccompany->StopAccompany(n) : -1;
}

// The argument is an enable flag while the player stores mute flags, hence the inversion: enable 0
// sets the mute and any other value clears it. Selector 0 is the mix to send and 1 the mix to
// play; others are logged and give -1.
int CZOFTDataObserver::EnableSrc(int which, int enable) {
    if (!m_pAccompany) return -1;
    int result = 0;
    if (which == 0) {
        m_pAccompany->SetMuteMixToSend(enable == 0);
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s, m_nMuteMixToSend: %d", "EnableSrc", enable == 0 ? 1 : 0);
    } else if (which == 1) {
        m_pAccompany->SetMuteMixToPlay(enable == 0);
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s, m_nMuteMixToPlay: %d", "EnableSrc", enable == 0 ? 1 : 0);
    } else {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] %s, wrong src: %d !!!", "EnableSrc", which);
        result = -1;
    }
    // The callback count and the mute that depends on it run under one hold of the point's lock.
    // The mute is set for the whole point, so it follows the player's flag only while exactly one
    // callback is registered there; with none, or with two or more, the point is left as it is.
    CSysLock& lock = PointLock(eMixToSend);
    lock.Acquire();
    if (which == 0 && CallbackCount(eMixToSend) == 1) mute(eMixToSend, m_pAccompany->GetMuteMixToSend());
    lock.Release();
    return result;
}

int CZOFTDataObserver::PauseAccompany() {
    return m_pAccompany ? m_pAccompany->PauseAccompany() : -1;
}

int CZOFTDataObserver::ResumeAccompany() {
    return m_pAccompany ? m_pAccompany->ResumeAccompany() : -1;
}

int CZOFTDataObserver::SetAccompanyVolumeDB(int index) {
    if (!m_pAccompany) return -1;
    m_pAccompany->SetAccompanyVolumeDB(index);
    return 0;
}

int CZOFTDataObserver::GetAccompanyVolumeDB(int* index) {
    if (!m_pAccompany) return -1;
    // Read from the registration at the play mix point, looked up by the player's own callback,
    // rather than from the player itself.
    return GetDB(eSrcSyncMixtoPlay, m_pAccompany->GetAudioDataCbForSrcMixToPlay(), index);
}

int CZOFTDataObserver::SetAccompanyVolume(double volume) {
    if (!m_pAccompany) return -1;
    m_pAccompany->SetGlobalVolume(volume);
    return 0;
}

double CZOFTDataObserver::GetAccompanyVolume() {
    return m_pAccompany ? CappedVolume(*m_pAccompany) : 0.0;
}

int CZOFTDataObserver::GetFileTotalTimeByMs() {
    if (!m_pAccompany) return 0;
    const int rate = m_pAccompany->GetFileSampleRate();
    // A rate of 0 would divide by zero below, so the length is reported as 0, the same answer as
    // without a player.
    if (rate == 0) return 0;
    // Multiplying before dividing keeps the millisecond part: 66150 samples at 44100 Hz give 1500
    // ms, where dividing first would leave 1000.
    return static_cast<int>(m_pAccompany->GetFileTotalSamples() * 1000 / rate);
}

int CZOFTDataObserver::GetCurrentPlayedTimeByMs() {
    return m_pAccompany ? m_pAccompany->GetCurrentPlayedTimeByMs() : -1;
}

bool CZOFTDataObserver::IsPlayEnd() {
    return m_pAccompany && m_pAccompany->IsPlayEnd();
}

int CZOFTDataObserver::SeekTo(int ms) {
    return m_pAccompany ? m_pAccompany->SeekTo(ms) : -1;
}

int CZOFTDataObserver::StartChorusVocalAccompaniment(uint64_t id) {
    return m_pAccompany ? m_pAccompany->StartChorusVocalAccompaniment(id) : -1;
}

int CZOFTDataObserver::StopChorusVocalAccompaniment() {
    return m_pAccompany ? m_pAccompany->StopChorusVocalAccompaniment() : -1;
}

// The reset is requested only while the player is in chorus mode; in other cases, including no
// player, the call does nothing and still returns 0.
int CZOFTDataObserver::ChorusVocalBufferNeedReset() {
    if (m_pAccompany && m_pAccompany->IsChorus()) m_pAccompany->SetChorusBufferNeedReset();
    return 0;
}

int CZOFTDataObserver::StartRecordForHardwareDelayTest() {
    return m_pAccompany ? m_pAccompany->StartRecordForHardwareDelayTest() : -1;
}

int CZOFTDataObserver::StopRecordForHardwareDelayTest() {
    return m_pAccompany ? m_pAccompany->StopRecordForHardwareDelayTest() : -1;
}

int CZOFTDataObserver::SetHardWareDelay(int ms) {
    return m_pAccompany ? m_pAccompany->SetPlayRecordFrameGap(ms) : -1;
}

int CZOFTDataObserver::StartPreviewDelayTest() {
    return m_pAccompany ? m_pAccompany->StartPreviewDelayTest() : -1;
}

int CZOFTDataObserver::StopPreviewDelayTest() {
    return m_pAccompany ? m_pAccompany->StopPreviewDelayTest() : -1;
}

bool CZOFTDataObserver::IsPreviewDelayTestEnd() {
    return m_pAccompany && m_pAccompany->IsPreviewDelayTestEnd();
}

// True only while the delay test is still recording and both sample counters have reached 3000;
// counts of 3000 and 2999 still give false.
bool CZOFTDataObserver::IsHardWareDelayRecordOverFlow() {
    return m_pAccompany && m_pAccompany->GetDelayTestSampleCount(0) >= 3000 &&
           m_pAccompany->GetDelayTestSampleCount(1) >= 3000 && m_pAccompany->IsDelayTestRecording();
}

// Effects.

double CZOFTDataObserver::getEffectsVolume() {
    EffectGuard g(m_oEffectLock);
    // Slot 0 answers for the whole set, because setEffectsVolume gives the same global volume to
    // every slot that has a player.
    return m_effects[0].player ? CappedVolume(*m_effects[0].player) : 0.0;
}

int CZOFTDataObserver::setEffectsVolume(double volume) {
    EffectGuard g(m_oEffectLock);
    // Idle slots are included, not just those now playing.
    for (EffectSlot& e : m_effects)
        if (e.player) e.player->SetGlobalVolume(volume);
    return 0;
}

int CZOFTDataObserver::playEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                                  double gain) {
    EffectGuard g(m_oEffectLock);
    // The log line gets an empty string for a null path because %s needs a valid one; the player
    // below still receives the original pointer.
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "%s soundId: %d filePath = %s loop = %s pitch = %lf,pan = %lf gain = %lf", "playEffect",
                  soundId, path != nullptr ? path : "", loop ? "true" : "false", pitch, pan, gain);
    if (gain > kMaxEffectGain) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s, gain is too large, change %lf to 30.0", "playEffect", gain);
        gain = kMaxEffectGain;
    }
    EffectSlot* slot = nullptr;
    // An id that already holds a slot gets the same one again, so replaying a sound restarts it on
    // its own player instead of using up a second slot.
    for (EffectSlot& e : m_effects)
        if (e.soundId == soundId && slot == nullptr) slot = &e;
    if (slot == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s, new soundId %d, find free accompany", "playEffect",
                      soundId);
        // The first slot not in use is taken; when all 20 are busy the call fails with -1 and no
        // running effect is displaced.
        for (EffectSlot& e : m_effects)
            if (!e.inUse && slot == nullptr) slot = &e;
        if (slot == nullptr) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "%s, new soundId %d, but not find free accompany,FILE ACCOMPANY > 20", "playEffect",
                          soundId);
            return -1;
        }
        slot->inUse = true;
        slot->soundId = soundId;
    }
    // A looping effect passes a loop count of -1 and a single play passes 1. Loopback is off and
    // both ducker times are 0.
    const int rc =
        slot->player ? slot->player->StartAccompany(path, false, loop ? -1 : 1, 0, 0, gain, 0) : -1;
    // A failed start gives the slot back, even one the id held before this call, so an
    // unsuccessful sound does not use up one of the 20.
    if (rc != 0) {
        slot->soundId = -1;
        slot->inUse = false;
        return rc;
    }
    return 0;
}

int CZOFTDataObserver::pauseEffect(int soundId) {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s soundId: %d", "pauseEffect", soundId);
    for (EffectSlot& e : m_effects) {
        // The slot stays in use while paused, which lets resumeEffect find it by the same id.
        if (e.inUse && e.soundId == soundId && e.player) {
            e.player->PauseAccompany();
            return 0;
        }
    }
    ZoftLogPrintf(1, __FILE__, __LINE__, "[Error]pauseEffect ,but the sound id %d not exist\n", soundId);
    return -1;
}

int CZOFTDataObserver::resumeEffect(int soundId) {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s soundId: %d", "resumeEffect", soundId);
    for (EffectSlot& e : m_effects) {
        if (e.inUse && e.soundId == soundId && e.player) {
            e.player->ResumeAccompany();
            return 0;
        }
    }
    ZoftLogPrintf(1, __FILE__, __LINE__, "[Error]resumeEffect ,but the sound id %d not exist\n", soundId);
    return -1;
}

int CZOFTDataObserver::stopEffect(int soundId) {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s soundId: %d", "stopEffect", soundId);
    for (EffectSlot& e : m_effects) {
        if (e.inUse && e.soundId == soundId) {
            if (e.player) e.player->StopAccompany(0);
            // Both fields must be cleared together: playEffect looks for the id without checking
            // inUse, so a stale id would select this slot and skip the step that marks it used.
            // The player object stays for the next effect.
            e.soundId = -1;
            e.inUse = false;
            return 0;
        }
    }
    ZoftLogPrintf(1, __FILE__, __LINE__, "[Error]stopEffect ,but the sound id %d not exist\n", soundId);
    return -1;
}

int CZOFTDataObserver::pauseAllEffects() {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s", "pauseAllEffects");
    // Walks every slot with a player without checking inUse, so players of idle slots get the call
    // too.
    for (EffectSlot& e : m_effects)
        if (e.player) e.player->PauseAccompany();
    return 0;
}

int CZOFTDataObserver::resumeAllEffects() {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s", "resumeAllEffects");
    for (EffectSlot& e : m_effects)
        if (e.player) e.player->ResumeAccompany();
    return 0;
}

int CZOFTDataObserver::stopAllEffects() {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s", "stopAllEffects");
    for (EffectSlot& e : m_effects) {
        // Each player is stopped before its slot is marked free, all under one hold of the lock,
        // so playEffect cannot claim a slot halfway through.
        if (e.player) e.player->StopAccompany(0);
        e.soundId = -1;
        e.inUse = false;
    }
    return 0;
}

int CZOFTDataObserver::preloadEffect(int soundId, const char* path) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s soundId = %d filePath = %s\n", "preloadEffect", soundId,
                  path != nullptr ? path : "");
    // Always -9, whatever the arguments; playEffect hands its path straight to the player and
    // needs no preload first.
    return -9;
}

int CZOFTDataObserver::unloadEffect(int soundId) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s soundId = %d \n", "unloadEffect", soundId);
    return -9;
}

int CZOFTDataObserver::setVolumeOfEffect(int soundId, double volume) {
    EffectGuard g(m_oEffectLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s soundId: %d, volume: %lf", "setVolumeOfEffect", soundId, volume);
    for (EffectSlot& e : m_effects) {
        if (!e.inUse || e.soundId != soundId || !e.player) continue;
        IAudioFileAccompany& p = *e.player;
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s %d, volume: %lf, m_nGlobalVolume: %lf\n", "SetSoundIdVolume",
                      p.GetIndex(), volume, p.GetGlobalVolume());
        // The player keeps the requested volume uncapped; the limit below applies only to the
        // product sent to the mix points.
        p.SetSoundIdVolume(volume);
        // Volume 20.0 with global volume 2.0 gives 40, which is cut to 30.0; volume 0.5 with the
        // same global volume gives 1.0 and passes unchanged.
        float x = static_cast<float>(volume * p.GetGlobalVolume());
        if (x > kMaxEffectGain) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "%s, gain is too large, change %lf to 30.0",
                          "SetSoundIdVolume", static_cast<double>(x));
            x = static_cast<float>(kMaxEffectGain);
        }
        // The play and send mixes hold separate registrations of this player, each found by its
        // own callback, so both need the new value to keep what is heard and what is sent at the
        // same level.
        SetVolume(eSrcSyncMixtoPlay, p.GetAudioDataCbForSrcMixToPlay(), x);
        SetVolume(eSyncMixtosend, p.GetAudioDataCbForSrcMixToSend(), x);
        return 0;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Error]setVolumeOfEffect ,but the sound id %d not exist\n",
                  soundId);
    return -1;
}

double CZOFTDataObserver::getVolumeOfEffect(int soundId) {
    EffectGuard g(m_oEffectLock);
    for (EffectSlot& e : m_effects)
        if (e.soundId == soundId && e.player) return e.player->GetSoundIdVolume();
    // A negative value marks an id that no slot with a player holds, since 0.0 would read as a
    // silent effect.
    return -1.0;
}

// Recording.

int CZOFTDataObserver::StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                                   bool remote) {
    // The recorder takes remote before accompany, the reverse of this method's order. Both are
    // bool, so the compiler would not notice a swap.
    return m_pRecorder ? m_pRecorder->StartRecord(path, sampleRate, channels, mic, remote, accompany) : -1;
}

int CZOFTDataObserver::StopRecord() {
    if (!m_pRecorder) return -1;
    // The recorder's call yields no result here, so -1 from this and the following recording
    // methods means only that no recorder exists.
    m_pRecorder->StopRecord();
    return 0;
}

int CZOFTDataObserver::PauseRecord() {
    if (!m_pRecorder) return -1;
    m_pRecorder->PauseRecord();
    return 0;
}

int CZOFTDataObserver::ResumeRecord() {
    if (!m_pRecorder) return -1;
    m_pRecorder->ResumeRecord();
    return 0;
}

int CZOFTDataObserver::EnableRecordLocalMic(bool on) {
    if (!m_pRecorder) return -1;
    m_pRecorder->SetRecordLocalMic(on);
    return 0;
}

int CZOFTDataObserver::EnableRecordAccompany(bool on) {
    if (!m_pRecorder) return -1;
    m_pRecorder->SetRecordAccompany(on);
    return 0;
}

int CZOFTDataObserver::EnableRecordRemote(bool on) {
    if (!m_pRecorder) return -1;
    m_pRecorder->SetRecordRemote(on);
    return 0;
}

}  // namespace TE
