// The bridge's pass-throughs to the engine's accompaniment, effect, recording, audio-data,
// spatializer and statistics interfaces.
#include <mutex>

#include "engine/facade/engine_interfaces.h"
#include "engine/facade/interface_families.h"
#include "engine/observer/data_observer.h"
#include "engine/stat/engine_stat_interface.h"
#include "room/session/multi_media_engine.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/base/xp_number.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

// Forwards the bridge's calls to interfaces that the engine hands out by string id, and picks the
// answer when an interface is missing. Accompaniment and statistics calls look their interface up
// each time and run under the instance lock. Effect, recording and audio-data calls keep the
// pointer in an atomic slot that is filled on first need and emptied by ClearCachedInterfaces. The
// spatializer pointer is kept in a plain member, filled by enabling or by giving a resource path.
// Apart from the spatializer results that are translated to other codes, the engine's own return
// values go back to the caller.
constexpr const char* kTag = LogWriter::kTag;
// Source types of the audio-data interface are below this: every data point of the engine, so the
// karaoke recorder reaches its mix-to-play point (13) as well as the taps of the room's audio.
constexpr unsigned kAudioDataTypes = TE::DATA_SRC_COUNT;
// Answer of the chorus, delay-test and spatializer calls without their interface.
// ParseVoice3DResult also gives 65536 for an engine result of -2, so a caller can't tell these two
// cases apart.
constexpr int kNoInterface = 65536;

// Runs fn with the accompaniment interface under the helper's instance lock; the interface is
// fetched anew each time. Without it the answer is missing.
template <class R, class F>
R WithAccompany(R missing, F fn) {
    // The lock covers both the fetch and fn, so fn must not call anything that takes the instance
    // lock again. R is deduced from missing alone and fn's result is converted to it: a missing of
    // 0 instead of 0.0 would cut a volume of 0.5 down to 0.
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    std::lock_guard<std::mutex> guard(helper->InstanceLock());
    void* out = nullptr;
    // The variant without lock is needed here because guard already holds the mutex, and a
    // std::mutex can't be locked twice by the same thread.
    helper->GetEngineInterfaceWithoutLock("zoft_fileAccompany", &out);
    if (out == nullptr) return missing;
    return fn(static_cast<CZOFTFileAccompyInterface*>(out));
}

// Fetches id once into slot (under the helper's lock only for the fetch).
template <class T>
T* FetchOnce(std::atomic<T*>& slot, const char* id, bool fetch) {
    // With fetch false an empty slot gives null at once and the engine isn't asked. Readers and
    // stop calls use this so that they don't bring up an interface just to find nothing there.
    T* current = slot.load();
    if (current != nullptr || !fetch) return current;
    void* out = nullptr;
    ZoftSingletonHelper::GetInstance()->GetEngineInterface(id, &out);
    current = static_cast<T*>(out);
    // Only a found pointer is stored. After a failed fetch the slot stays empty, and the next call
    // with fetch set tries again.
    if (current != nullptr) slot.store(current);
    return current;
}

// Runs fn with the effect interface of slot (fetched when fetch is set and it is not there yet);
// without it the answer is missing.
template <class R, class F>
R WithEffect(std::atomic<CZOFTEffectInterface*>& slot, bool fetch, R missing, F fn) {
    CZOFTEffectInterface* e = FetchOnce(slot, "zoft_EFFECT", fetch);
    return e ? fn(e) : missing;
}

// Runs fn with the file-recording interface of slot (fetched when fetch is set and it is not there
// yet); without it the answer is -1.
template <class F>
int WithRecord(std::atomic<CZOFTFileRecordInterface*>& slot, bool fetch, F fn) {
    CZOFTFileRecordInterface* r = FetchOnce(slot, "zoft_fileRecord", fetch);
    return r ? fn(r) : -1;
}

// Runs fn with the statistics interface of the current instance under the instance lock.
template <class F>
int WithStat(const char* noInstance, const char* noInterface, F fn) {
    // Looks the interface up on the instance itself at every call and keeps nothing. The two texts
    // let each caller log which step failed. Both failures answer 0, which a caller can't tell
    // from a real count or delay of 0.
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    std::lock_guard<std::mutex> guard(helper->InstanceLock());
    TE::CZOFTInstance* instance = helper->GetCZOFTInstance();
    if (instance == nullptr) {
        VYX_LOGE(kTag, "%s", noInstance);
        return 0;
    }
    void* out = nullptr;
    instance->GetInterface("zoft_engine_stat_interface_id", &out);
    if (out == nullptr) {
        VYX_LOGE(kTag, "%s", noInterface);
        return 0;
    }
    return fn(static_cast<CZOFTEngieStatInterface*>(out));
}

}  // namespace

// Empties the slots that FetchOnce fills. FetchOnce doesn't refetch while a slot holds a pointer,
// so without this call the old pointers would stay in use. Afterwards the calls that pass fetch as
// false give their missing answer until another call fills the slot again.
void CMultiMediaEngine::ClearCachedInterfaces() {
    m_pAudDataObserver.store(nullptr);
    m_pEffect.store(nullptr);
    m_pFileRecord.store(nullptr);
}

// ---- Accompaniment ----

int CMultiMediaEngine::ChorusVocalBufferNeedReset() {
    return WithAccompany(-1, [](CZOFTFileAccompyInterface* a) { return a->ChorusVocalBufferNeedReset(); });
}
int CMultiMediaEngine::SetAccompanyKey(int key) {
    return WithAccompany(-1, [key](CZOFTFileAccompyInterface* a) { return a->SetAccompanyChangeKey(key); });
}
int CMultiMediaEngine::StartAccompany(const char* path, bool loopBack, int loopCount, int duckerInMs,
                                      uint32_t extra) {
    // Capturing by reference is fine here because WithAccompany runs the lambda before it returns.
    // The fourth argument is fixed at 0 and can't be set by the caller.
    return WithAccompany(-1, [&](CZOFTFileAccompyInterface* a) {
        return a->StartAccompany(path, loopBack, loopCount, 0, duckerInMs, extra);
    });
}
// A missing interface gives -7 here, unlike the -1 of start, pause and resume.
int CMultiMediaEngine::StopAccompany(int duckerOutMs) {
    return WithAccompany(
        -7, [duckerOutMs](CZOFTFileAccompyInterface* a) { return a->StopAccompany(duckerOutMs); });
}
int CMultiMediaEngine::PauseAccompany() {
    return WithAccompany(-1, [](CZOFTFileAccompyInterface* a) { return a->PauseAccompany(); });
}
int CMultiMediaEngine::ResumeAccompany() {
    return WithAccompany(-1, [](CZOFTFileAccompyInterface* a) { return a->ResumeAccompany(); });
}
// Without the interface playback counts as ended, so a caller that waits for the end doesn't wait
// forever.
bool CMultiMediaEngine::IsAccompanyPlayEnd() {
    return WithAccompany(true, [](CZOFTFileAccompyInterface* a) { return a->IsPlayEnd(); });
}
// Shares EnableSrc with EnableAccompanyLoopBack. The first argument picks the source: 1 is local
// play, 0 is the loopback, and swapping them would switch the wrong one.
int CMultiMediaEngine::EnableAccompanyPlay(bool enable) {
    return WithAccompany(-1, [enable](CZOFTFileAccompyInterface* a) { return a->EnableSrc(1, enable); });
}
int CMultiMediaEngine::EnableAccompanyLoopBack(bool enable) {
    return WithAccompany(-1, [enable](CZOFTFileAccompyInterface* a) { return a->EnableSrc(0, enable); });
}
int CMultiMediaEngine::SetAccompanyVolume(double volume) {
    return WithAccompany(-1,
                         [volume](CZOFTFileAccompyInterface* a) { return a->SetAccompanyVolume(volume); });
}
double CMultiMediaEngine::GetAccompanyVolume() {
    return WithAccompany(0.0, [](CZOFTFileAccompyInterface* a) { return a->GetAccompanyVolume(); });
}
uint32_t CMultiMediaEngine::GetAccompanyFileTotalTimeByMs() {
    return WithAccompany(
        0u, [](CZOFTFileAccompyInterface* a) { return static_cast<uint32_t>(a->GetFileTotalTimeByMs()); });
}
// Without the interface the answer is 0xFFFFFFFF, so it can't be mistaken for position 0 at the
// start of the file. Callers must check for it before doing arithmetic with the time.
uint32_t CMultiMediaEngine::GetAccompanyFileCurrentPlayedTimeByMs() {
    return WithAccompany(0xFFFFFFFFu, [](CZOFTFileAccompyInterface* a) {
        return static_cast<uint32_t>(a->GetCurrentPlayedTimeByMs());
    });
}
// The position is narrowed to int for the seek, so ms should not exceed 2147483647.
int CMultiMediaEngine::SetAccompanyFileCurrentPlayedTimeByMs(uint32_t ms) {
    return WithAccompany(-1, [ms](CZOFTFileAccompyInterface* a) { return a->SeekTo(static_cast<int>(ms)); });
}
int CMultiMediaEngine::StartChorusVocalAccompaniment(const char* id) {
    uint64_t member = 0;
    // The null test has to come first, as the id is parsed right after it. A parse result of 0
    // counts as failure. Both cases return 1004 before the lock is taken, so 1004 can come back
    // even when there is no interface.
    if (id == nullptr || xp_str2uint64(id, &member) == 0) return 1004;
    return WithAccompany(kNoInterface, [member](CZOFTFileAccompyInterface* a) {
        return a->StartChorusVocalAccompaniment(member);
    });
}
int CMultiMediaEngine::StopChorusVocalAccompaniment() {
    return WithAccompany(kNoInterface,
                         [](CZOFTFileAccompyInterface* a) { return a->StopChorusVocalAccompaniment(); });
}
int CMultiMediaEngine::StartRecordForHardwareDelayTest() {
    return WithAccompany(kNoInterface,
                         [](CZOFTFileAccompyInterface* a) { return a->StartRecordForHardwareDelayTest(); });
}
int CMultiMediaEngine::StopRecordForHardwareDelayTest() {
    return WithAccompany(kNoInterface,
                         [](CZOFTFileAccompyInterface* a) { return a->StopRecordForHardwareDelayTest(); });
}
// The result is dropped. The 0 only gives WithAccompany its return type, so a caller doesn't learn
// whether the delay was set.
void CMultiMediaEngine::SetHardWareDelay(int ms) {
    WithAccompany(0, [ms](CZOFTFileAccompyInterface* a) { return a->SetHardWareDelay(ms); });
}
int CMultiMediaEngine::StartPreviewDelayTest() {
    return WithAccompany(kNoInterface,
                         [](CZOFTFileAccompyInterface* a) { return a->StartPreviewDelayTest(); });
}
int CMultiMediaEngine::StopPreviewDelayTest() {
    return WithAccompany(kNoInterface,
                         [](CZOFTFileAccompyInterface* a) { return a->StopPreviewDelayTest(); });
}
// Answers true without the interface, so that polling for the end of the test stops.
bool CMultiMediaEngine::IsPreviewDelayTestEnd() {
    return WithAccompany(true, [](CZOFTFileAccompyInterface* a) { return a->IsPreviewDelayTestEnd(); });
}
// Answers true without the interface, so true doesn't prove that a recording really overflowed.
bool CMultiMediaEngine::IsHardWareDelayRecordOverFlow() {
    return WithAccompany(true,
                         [](CZOFTFileAccompyInterface* a) { return a->IsHardWareDelayRecordOverFlow(); });
}

// ---- Sound effects ----

double CMultiMediaEngine::GetEffectsVolume() {
    return WithEffect(m_pEffect, false, 1.0, [](CZOFTEffectInterface* e) { return e->getEffectsVolume(); });
}
// Fetches the interface when needed, so a volume can be set before the first effect is played.
int CMultiMediaEngine::SetEffectsVolume(double volume) {
    return WithEffect(m_pEffect, true, -1,
                      [volume](CZOFTEffectInterface* e) { return e->setEffectsVolume(volume); });
}
double CMultiMediaEngine::GetEffectVolume(int soundId) {
    return WithEffect(m_pEffect, false, 1.0,
                      [soundId](CZOFTEffectInterface* e) { return e->getVolumeOfEffect(soundId); });
}
int CMultiMediaEngine::SetEffectVolume(int soundId, double volume) {
    return WithEffect(m_pEffect, true, -1, [soundId, volume](CZOFTEffectInterface* e) {
        return e->setVolumeOfEffect(soundId, volume);
    });
}
int CMultiMediaEngine::PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                                  double volume) {
    return WithEffect(m_pEffect, true, -1, [&](CZOFTEffectInterface* e) {
        return e->playEffect(soundId, path, loop, pitch, pan, volume);
    });
}
int CMultiMediaEngine::PauseEffect(int soundId) {
    return WithEffect(m_pEffect, true, -1,
                      [soundId](CZOFTEffectInterface* e) { return e->pauseEffect(soundId); });
}
int CMultiMediaEngine::PauseAllEffects() {
    return WithEffect(m_pEffect, true, -1, [](CZOFTEffectInterface* e) { return e->pauseAllEffects(); });
}
int CMultiMediaEngine::ResumeEffect(int soundId) {
    return WithEffect(m_pEffect, true, -1,
                      [soundId](CZOFTEffectInterface* e) { return e->resumeEffect(soundId); });
}
int CMultiMediaEngine::ResumeAllEffects() {
    return WithEffect(m_pEffect, true, -1, [](CZOFTEffectInterface* e) { return e->resumeAllEffects(); });
}
// Doesn't fetch: with an empty slot the answer is -1 and the engine isn't called. StopAllEffects
// does the same, whereas the pause and resume calls do fetch.
int CMultiMediaEngine::StopEffect(int soundId) {
    return WithEffect(m_pEffect, false, -1,
                      [soundId](CZOFTEffectInterface* e) { return e->stopEffect(soundId); });
}
int CMultiMediaEngine::StopAllEffects() {
    return WithEffect(m_pEffect, false, -1, [](CZOFTEffectInterface* e) { return e->stopAllEffects(); });
}

// ---- File recording ----

int CMultiMediaEngine::StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                                   bool remote) {
    return WithRecord(m_pFileRecord, true, [&](CZOFTFileRecordInterface* r) {
        return r->StartRecord(path, sampleRate, channels, mic, accompany, remote);
    });
}
// Stop, pause and resume only use an interface that is already in the slot. If neither StartRecord
// nor one of the EnableRecord calls has filled it, they return -1.
int CMultiMediaEngine::StopRecord() {
    return WithRecord(m_pFileRecord, false, [](CZOFTFileRecordInterface* r) { return r->StopRecord(); });
}
int CMultiMediaEngine::PauseRecord() {
    return WithRecord(m_pFileRecord, false, [](CZOFTFileRecordInterface* r) { return r->PauseRecord(); });
}
int CMultiMediaEngine::ResumeRecord() {
    return WithRecord(m_pFileRecord, false, [](CZOFTFileRecordInterface* r) { return r->ResumeRecord(); });
}
// This switch and the two below fetch the interface themselves, so they reach the engine even when
// called before StartRecord.
int CMultiMediaEngine::EnableRecordLocalMic(bool enable) {
    return WithRecord(m_pFileRecord, true,
                      [enable](CZOFTFileRecordInterface* r) { return r->EnableRecordLocalMic(enable); });
}
int CMultiMediaEngine::EnableRecordAccompany(bool enable) {
    return WithRecord(m_pFileRecord, true,
                      [enable](CZOFTFileRecordInterface* r) { return r->EnableRecordAccompany(enable); });
}
int CMultiMediaEngine::EnableRecordRemote(bool enable) {
    return WithRecord(m_pFileRecord, true,
                      [enable](CZOFTFileRecordInterface* r) { return r->EnableRecordRemote(enable); });
}

// ---- Audio data ----

CZOFTDataInterface* CMultiMediaEngine::DataInterface(bool fetch) {
    return FetchOnce(m_pAudDataObserver, "zoft_do", fetch);
}

// The callback is checked before anything is logged or fetched. The type is checked only after the
// fetch, so a bad type still fills the slot before -1 is returned.
int CMultiMediaEngine::RegAudioDataCb(int type, CZOFTDataInterface::fcb callback, void* user, int fadeInMs) {
    if (callback == nullptr) return -1;
    VYX_LOGI(kTag, "CMultiMediaEngine::RegAudioDataCb fadeInTime = %d", fadeInMs);
    CZOFTDataInterface* d = DataInterface(true);
    // The cast lets one comparison reject both ends of the range: a type of -1 becomes 4294967295,
    // far above the limit.
    if (d == nullptr || static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    return d->reg(type, callback, user, fadeInMs);
}
int CMultiMediaEngine::UnregAudioDataCb(int type, CZOFTDataInterface::fcb callback, int fadeOutMs) {
    if (callback == nullptr) return -1;
    VYX_LOGI(kTag, "CMultiMediaEngine::UnregAudioDataCb fadeOutTime = %d", fadeOutMs);
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr || static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    return d->unreg(type, callback, fadeOutMs);
}
// Removes by type alone through unreg_all, with no callback to match and no fade-out time.
int CMultiMediaEngine::UnregAudioDataCb(int type) {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr || static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    return d->unreg_all(type);
}
int CMultiMediaEngine::SetAudioDataFormat(int type, CZOFTDataInterface::audio_param* format) {
    // The type is checked before the fetch here and in the format and volume calls below, so a bad
    // type leaves the slot as it was.
    if (static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->SetOutputFormat(type, format) : -1;
}
int CMultiMediaEngine::GetAudioDataFormat(int type, CZOFTDataInterface::audio_param* format) {
    if (static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    // Reading a format doesn't fetch. With an empty slot the answer is -1 and format isn't
    // written.
    CZOFTDataInterface* d = DataInterface(false);
    return d ? d->GetOutputFormat(type, format) : -1;
}
int CMultiMediaEngine::SetAudioDataVolume(int type, CZOFTDataInterface::fcb callback, float volume) {
    if (static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->SetVolume(type, callback, volume) : -1;
}
// A missing interface gives 0 rather than -1 and leaves *volume unwritten, so the caller should
// set it beforehand. A bad type still gives -1.
int CMultiMediaEngine::GetAudioDataVolume(int type, CZOFTDataInterface::fcb callback, float* volume) {
    if (static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->GetVolume(type, callback, volume) : 0;
}
int CMultiMediaEngine::SetAudioDataDBVolume(int type, CZOFTDataInterface::fcb callback, int db) {
    if (static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->SetDB(type, callback, db) : -1;
}
// Like GetAudioDataVolume, answers 0 and leaves *db unwritten without the interface, but doesn't
// try to fetch it.
int CMultiMediaEngine::GetAudioDataDBVolume(int type, CZOFTDataInterface::fcb callback, int* db) {
    if (static_cast<unsigned>(type) >= kAudioDataTypes) return -1;
    CZOFTDataInterface* d = DataInterface(false);
    return d ? d->GetDB(type, callback, db) : 0;
}
int CMultiMediaEngine::SetVoiceChangeType(int type) {
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->SetVoiceChangeType(type) : -1;
}
int CMultiMediaEngine::SetKaraokeType(int type) {
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->SetKaraokeType(type) : -1;
}
int CMultiMediaEngine::SetKaraokeType(float* equalizer, float* reverb) {
    // Type 9 is selected before the user-defined values are handed over, and its result is
    // ignored. The sizes 11 and 7 are fixed below, so equalizer must hold at least 11 floats and
    // reverb at least 7.
    SetKaraokeType(9);
    CZOFTDataInterface* d = DataInterface(true);
    return d ? d->SetKaraokeUserDefinedIF(equalizer, 11, reverb, 7) : -1;
}
int CMultiMediaEngine::FillExternalAudioFrame(char* buffer, int length, int sampleRate, int channels,
                                              int bits) {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr) {
        VYX_LOGE(kTag, "CMultiMediaEngine::FillExternalAudioFrame NULL == m_pAudDataObserver");
        return -1;
    }
    return d->ExternalFillCapBuffer(buffer, length, sampleRate, channels, bits);
}
int CMultiMediaEngine::EnableExternalCap(bool enable) {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr) {
        VYX_LOGE(kTag, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "EnableExternalCap");
        return -1;
    }
    return d->EnableExternalCap(enable);
}
// False can mean switched off or no interface; only the log line tells them apart.
// IsEnableExternalRnd behaves the same.
bool CMultiMediaEngine::IsEnableExternalCap() {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr) {
        VYX_LOGE(kTag, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "IsEnableExternalCap");
        return false;
    }
    return d->IsEnableExternalCap();
}
int CMultiMediaEngine::EnableExternalRnd(bool enable) {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr) {
        VYX_LOGE(kTag, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "EnableExternalRnd");
        return -1;
    }
    return d->EnableExternalRnd(enable);
}
bool CMultiMediaEngine::IsEnableExternalRnd() {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr) {
        VYX_LOGE(kTag, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "IsEnableExternalRnd");
        return false;
    }
    return d->IsEnableExternalRnd();
}
// Buffer, length and format are passed on unchecked, so length must match what buffer can hold. On
// -1 from a missing interface the buffer isn't touched.
int CMultiMediaEngine::ExternalPullRndBuffer(char* buffer, int length, int sampleRate, int channels,
                                             int bits) {
    CZOFTDataInterface* d = DataInterface(true);
    if (d == nullptr) {
        VYX_LOGE(kTag, "CMultiMediaEngine::%s NULL == m_pAudDataObserver", "ExternalPullRndBuffer");
        return -1;
    }
    return d->ExternalPullRndBuffer(buffer, length, sampleRate, channels, bits);
}

// ---- Spatializer ----

int CMultiMediaEngine::ParseVoice3DResult(int result) {
    switch (result) {
        case -5:
            return 7003;
        case -4:
            return 7002;
        case -3:
        case -1:
            return 1004;
        case -2:
            return 65536;
        case 1:
            return 1003;
        default:
            return result;
    }
}

int CMultiMediaEngine::EnableSpatializer(bool enable) {
    // Only enabling fetches the interface. Switching off a spatializer that was never fetched
    // returns 65536 and creates nothing.
    if (m_spatializer == nullptr && enable) {
        void* out = nullptr;
        ZoftSingletonHelper::GetInstance()->GetEngineInterface("zoft_spatializer", &out);
        m_spatializer = out;
    }
    auto* s = static_cast<TE::CZOFTSpatializer*>(m_spatializer);
    if (s == nullptr) {
        VYX_LOGI(kTag, "m_pSpatializer == NULL.");
        return kNoInterface;
    }
    const int ret = s->EnableSpatializer(enable);
    VYX_LOGI(kTag, "ret=%d", ret);
    return ParseVoice3DResult(ret);
}
// Doesn't fetch; without the interface the spatializer counts as off.
bool CMultiMediaEngine::IsEnableSpatializer() {
    auto* s = static_cast<TE::CZOFTSpatializer*>(m_spatializer);
    return s != nullptr && s->IsEnableSpatializer();
}
int CMultiMediaEngine::UpdateSpatializer(uint64_t id, float x, float y, float z) {
    auto* s = static_cast<TE::CZOFTSpatializer*>(m_spatializer);
    if (s == nullptr) return kNoInterface;
    // The engine takes the id as two 32-bit halves, low half first: 0x0000000500000007 is passed
    // as 7 and 5. The result is returned as it comes, without ParseVoice3DResult, so negative
    // engine codes can reach the caller here.
    return s->UpdateSpatializer(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), x, y, z);
}
int CMultiMediaEngine::InitSpatializer(const char* path) {
    // A null path is stored as an empty string, since a std::string must not be assigned from
    // null. The path is kept even if the interface turns out to be missing.
    m_spatializerPath = path ? path : "";
    // An empty path doesn't fetch the interface. If it is already there, the call below still goes
    // through and hands over an empty path with length 0.
    if (m_spatializer == nullptr && !m_spatializerPath.empty()) {
        void* out = nullptr;
        ZoftSingletonHelper::GetInstance()->GetEngineInterface("zoft_spatializer", &out);
        m_spatializer = out;
    }
    auto* s = static_cast<TE::CZOFTSpatializer*>(m_spatializer);
    if (s == nullptr) {
        VYX_LOGI(kTag, "m_pSpatializer == NULL.");
        return kNoInterface;
    }
    const int ret =
        s->SetSpatializerResourcePath(m_spatializerPath.c_str(), static_cast<int>(m_spatializerPath.size()));
    VYX_LOGI(kTag, "ret=%d", ret);
    return ParseVoice3DResult(ret);
}

// ---- Statistics and the rest ----

int CMultiMediaEngine::GetRecvMixStreamCount() {
    return WithStat("CMultiMediaEngine GetRecvMixStreamCount No pinst", "no pEngieStatInterface",
                    [](CZOFTEngieStatInterface* s) { return s->getRecvMixStrmCnt(); });
}
// Uses WithStat like GetRecvMixStreamCount, so 0 stands for a missing instance or interface as
// well as for a delay of 0.
int CMultiMediaEngine::GetCapPlayDelay() {
    return WithStat("no audio instance", "get pEngieStatInterface failed.",
                    [](CZOFTEngieStatInterface* s) { return s->getCapPlayDelay(); });
}
int CMultiMediaEngine::SetAudioFeatureParam(int, int) {
    return 0;
}
int CMultiMediaEngine::GetAudioFeatureParam(int, int*) {
    return 0;
}
// Fetches its interface at every call and keeps no pointer. The one count covers both arrays, so
// each must hold at least count entries. A nonzero engine result becomes true; a missing interface
// gives false, just like a result of 0.
bool CMultiMediaEngine::WhiteListClearAudioRecvState(uint32_t* lowIds, uint32_t* highIds, uint32_t count) {
    void* out = nullptr;
    ZoftSingletonHelper::GetInstance()->GetEngineInterface("zoft_enable_speaker_by_id", &out);
    if (out == nullptr) {
        VYX_LOGE(kTag, "GetEngineInterface failed ");
        return false;
    }
    return static_cast<TE::CZOFTEnableSpeakerByUid*>(out)->WhiteListClearAudioRecvState(lowIds, highIds,
                                                                                        count) != 0;
}

}  // namespace korvane::av
