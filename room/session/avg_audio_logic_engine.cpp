// The audio logic's pass-throughs to the engine's accompaniment, effects, recording, audio data,
// spatializer and latency tests, with the public result codes.
#include <string>

#include "room/session/avg_audio_logic.h"
#include "runtime/sdk/av_context_info.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

// Forwards audio operations to the engine bridge and turns negative engine answers into public
// result codes. A method fetches the bridge with Bridge() into a local AVScopePtr, tests it, and
// gives a fixed fallback when it is empty; some methods also require Session(). Accompaniment,
// effect and record results go through one of three parsers with bases 4000, 4050 and 5000, while
// audio data, external audio and voice change results come back as the bridge gave them. The
// member state used directly here is m_mapOtherAcc, other members' accompaniment times, written by
// SetOtherAccompanyTimeByMs and read by the getters that take an id, under m_accLock.
constexpr const char* kTag = LogWriter::kTag;
// The answer of an operation whose bridge (or session) is gone.
constexpr int kGone = 65536;
// The bridge's answer to an accompaniment operation while the engine has no accompaniment player.
constexpr int kNoAccompanyPlayer = -7;
// Codes the bridge itself answers the chorus operations with (not engine codes).
constexpr int kBridgeInvalidArgument = 1004;

// False for a null id and also while no context is installed, so the callers then treat the id as
// another member's. The null test must come before the comparison, because comparing a std::string
// with a null char pointer is undefined.
bool IsSelf(const char* id) {
    AVContextInfo* info = AVContextInfo::Current();
    return id != nullptr && info != nullptr && info->selfIdentifier() == id;
}

}  // namespace

// Negative codes map to 4000 - code, so -1 gives 4001 and -7 gives 4007. -10 has to be taken out
// first: the general rule would make it 4010 instead of 7014.
int CAVGAudioLogic::ParseAccompanyErrorCode(int code) {
    if (code == -10) {
        VYX_LOGE(kTag, "ERROR: Accompany operation failed errorcode = %d", code);
        return 7014;
    }
    if (code < 0) {
        VYX_LOGE(kTag, "ERROR: Accompany operation failed errorcode = %d", code);
        return 4000 - code;
    }
    // Codes 1 to 3 are notices: they leave a log line, but the caller still gets 0, as for every
    // other code that is not negative.
    if (code == 1) VYX_LOGI(kTag, "WARNNING: Accompany ducker time is larger than lifttime");
    if (code == 2) VYX_LOGI(kTag, "WARNNING: Accompany repetitive operation");
    if (code == 3) VYX_LOGI(kTag, "WARNNING: Accompany ducker time is too short");
    return 0;
}

// Maps -3 to 4053 and anything from 0 up to 0. The level affects the log line alone, so a caller
// can quieten an expected failure without changing the answer.
int CAVGAudioLogic::ParseEffectErrorCode(int code, int logLevel) {
    if (code >= 0) return 0;
    VYX_LOG(logLevel, kTag, "ERROR: Effect operation failed errorcode = %d", code);
    return 4050 - code;
}

// Maps -3 to 5003; zero and positive codes are success and leave no log line.
int CAVGAudioLogic::ParseRecordErrorCode(int code) {
    if (code >= 0) return 0;
    VYX_LOGE(kTag, "ERROR: Record operation failed errorcode = %d", code);
    return 5000 - code;
}

// ---- Audio data, external audio, voice change, karaoke ----

int CAVGAudioLogic::RegAudioDataCb(int type, AudioDataCallback callback, void* user, int fadeInMs) {
    // The bridge is fetched once into a local, so the null test and the call concern the same
    // object. The other pass-throughs follow the same pattern.
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->RegAudioDataCb(type, callback, user, fadeInMs) : kGone;
}
int CAVGAudioLogic::UnregAudioDataCb(int type, AudioDataCallback callback, int fadeOutMs) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->UnregAudioDataCb(type, callback, fadeOutMs) : kGone;
}
int CAVGAudioLogic::UnregAudioDataCb(int type) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->UnregAudioDataCb(type) : kGone;
}
// The range of type is not checked here. With a bridge, the tests get -1 for types 21 and -1;
// without one the answer is kGone whatever the arguments are.
int CAVGAudioLogic::SetAudioDataFormat(int type, AudioDataFormat* format) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->SetAudioDataFormat(type, format) : kGone;
}
int CAVGAudioLogic::GetAudioDataFormat(int type, AudioDataFormat* format) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->GetAudioDataFormat(type, format) : kGone;
}
int CAVGAudioLogic::SetAudioDataVolume(int type, AudioDataCallback callback, float volume) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->SetAudioDataVolume(type, callback, volume) : kGone;
}
int CAVGAudioLogic::GetAudioDataVolume(int type, AudioDataCallback callback, float* volume) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->GetAudioDataVolume(type, callback, volume) : kGone;
}
int CAVGAudioLogic::SetAudioDataDBVolume(int type, AudioDataCallback callback, int db) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->SetAudioDataDBVolume(type, callback, db) : kGone;
}
int CAVGAudioLogic::GetAudioDataDBVolume(int type, AudioDataCallback callback, int* db) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->GetAudioDataDBVolume(type, callback, db) : kGone;
}
// A missing bridge answers -1 here and in the next few methods, not kGone, so a caller that
// compares with 65536 will not notice it.
int CAVGAudioLogic::SetAudioFeatureParam(int kind, int value) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->SetAudioFeatureParam(kind, value) : -1;
}
int CAVGAudioLogic::GetAudioFeatureParam(int kind, int* value) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->GetAudioFeatureParam(kind, value) : -1;
}
int CAVGAudioLogic::GetRecvMixStreamCount() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->GetRecvMixStreamCount() : -1;
}
int CAVGAudioLogic::SetAudioMixCount(int count) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b) return -1;
    // Any non-zero answer of the bridge is folded into 1004, so its own code is lost to the
    // caller.
    return b->SetAudioMixCount(count) == 0 ? 0 : 1004;
}
int CAVGAudioLogic::GetCapPlayDelay() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // 0 also stands for "not known": the tests get the same value when the engine has no
    // statistics interface.
    return b ? b->GetCapPlayDelay() : 0;
}
int CAVGAudioLogic::SetVoiceChangeType(int type) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->SetVoiceChangeType(type) : kGone;
}
int CAVGAudioLogic::SetKaraokeType(int type) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->SetKaraokeType(type) : kGone;
}
// The arrays travel as bare pointers without lengths, so the caller must supply enough values. The
// test passes 11 equalizer and 7 reverb values and sees the engine receive all of them.
int CAVGAudioLogic::SetKaraokeType(float* equalizer, float* reverb) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b) return kGone;
    return b->SetKaraokeType(equalizer, reverb);
}
// No parser is applied, because what the bridge returns is already a public code: the tests see an
// engine result of -5 arrive as 7003 and 1 as 1003.
int CAVGAudioLogic::EnableSpatializer(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->EnableSpatializer(enable) : -1;
}
bool CAVGAudioLogic::IsEnableSpatializer() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Without a bridge the feature counts as off, as it does for the external capture and render
    // queries below.
    return b ? b->IsEnableSpatializer() : false;
}
// With a bridge but no spatializer enabled yet the tests get 65536 from the bridge, while a
// missing bridge gives -1 here.
int CAVGAudioLogic::UpdateSpatializer(uint64_t id, float x, float y, float z) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->UpdateSpatializer(id, x, y, z) : -1;
}
// Buffer, length and format go on unchecked, so length has to fit the buffer the caller owns.
int CAVGAudioLogic::FillExternalAudioFrame(char* buffer, int length, int sampleRate, int channels, int bits) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->FillExternalAudioFrame(buffer, length, sampleRate, channels, bits) : kGone;
}
int CAVGAudioLogic::EnableExternalCap(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->EnableExternalCap(enable) : kGone;
}
bool CAVGAudioLogic::IsEnableExternalCap() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->IsEnableExternalCap() : false;
}
int CAVGAudioLogic::EnableExternalRnd(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->EnableExternalRnd(enable) : kGone;
}
bool CAVGAudioLogic::IsEnableExternalRnd() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->IsEnableExternalRnd() : false;
}
int CAVGAudioLogic::ExternalPullRndBuffer(char* buffer, int length, int sampleRate, int channels, int bits) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->ExternalPullRndBuffer(buffer, length, sampleRate, channels, bits) : kGone;
}

// ---- Accompaniment ----

int CAVGAudioLogic::SetAccompanyKey(int key) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // The session is tested but not used: without one the operation is refused although the bridge
    // could be called.
    if (!b || !Session()) return kGone;
    return ParseAccompanyErrorCode(b->SetAccompanyKey(key));
}
// The ducker argument is unnamed and dropped; the bridge is always given 0 in its place. A call
// with 500 therefore reaches the engine as StartAccompany(song.mp3,2,0,0) in the tests.
int CAVGAudioLogic::StartAccompany(const char* path, bool loopBack, int loopCount, int /*duckerInMs*/,
                                   uint32_t extra) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    return ParseAccompanyErrorCode(b->StartAccompany(path, loopBack, loopCount, 0, extra));
}
// Needs the bridge but no session, unlike StartAccompany, so the accompaniment can still be
// stopped when Session() is already empty.
int CAVGAudioLogic::StopAccompany(int duckerOutMs) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b) return kGone;
    const int code = b->StopAccompany(duckerOutMs);
    // Every room exit stops the accompaniment: with none ever played there is nothing to stop, and
    // that is no fault. The result is the same.
    if (code == kNoAccompanyPlayer) {
        VYX_LOGI(kTag, "StopAccompany: no accompaniment to stop, errorcode = %d", code);
        // 4000 - (-7) = 4007, the number the parser would give. The formula is repeated so that
        // the parser's error line is not written; a change there must be made here too.
        return 4000 - code;
    }
    return ParseAccompanyErrorCode(code);
}
int CAVGAudioLogic::PauseAccompany() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseAccompanyErrorCode(b->PauseAccompany()) : kGone;
}
int CAVGAudioLogic::ResumeAccompany() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseAccompanyErrorCode(b->ResumeAccompany()) : kGone;
}
bool CAVGAudioLogic::IsAccompanyPlayEnd() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Without a bridge the accompaniment counts as ended, so a caller that polls for the end does
    // not wait forever.
    return b ? b->IsAccompanyPlayEnd() : true;
}
int CAVGAudioLogic::EnableAccompanyPlay(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseAccompanyErrorCode(b->EnableAccompanyPlay(enable)) : kGone;
}
int CAVGAudioLogic::EnableAccompanyLoopBack(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    return ParseAccompanyErrorCode(b->EnableAccompanyLoopBack(enable));
}
int CAVGAudioLogic::SetAccompanyVolume(int volume) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Percent becomes a fraction, 30 to 0.3. The divisor must stay 100.0: an integer division
    // would turn every volume below 100 into 0. No range check is made here.
    return b ? ParseAccompanyErrorCode(b->SetAccompanyVolume(volume / 100.0)) : kGone;
}
int CAVGAudioLogic::GetAccompanyVolume() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // The cast drops the fraction, so 0.259 reads as 25. Without a bridge the answer is full
    // volume, 100, whereas the tests read 0 from a bridge whose engine has no accompaniment
    // player.
    return b ? static_cast<int>(b->GetAccompanyVolume() * 100.0) : 100;
}
uint32_t CAVGAudioLogic::GetAccompanyFileTotalTimeByMs() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // The result is unsigned, so there is no error value: 0 covers a missing bridge as well.
    return b ? b->GetAccompanyFileTotalTimeByMs() : 0;
}
uint32_t CAVGAudioLogic::GetAccompanyFileCurrentPlayedTimeByMs() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? b->GetAccompanyFileCurrentPlayedTimeByMs() : 0;
}
uint32_t CAVGAudioLogic::GetAccompanyFileTotalTimeByMs(const char* id) {
    // The own id is answered by the engine and not by the map. This comes before the null test
    // because IsSelf copes with null, and before the lock, so the engine is not called while
    // m_accLock is held.
    if (IsSelf(id)) return GetAccompanyFileTotalTimeByMs();
    if (id == nullptr) return 0;
    std::lock_guard<std::mutex> guard(m_accLock);
    auto it = m_mapOtherAcc.find(id);
    return it == m_mapOtherAcc.end() ? 0 : it->second.total;
}
uint32_t CAVGAudioLogic::GetAccompanyFileCurrentPlayedTimeByMs(const char* id) {
    // Takes the same route as the total time: the engine for the own id, the map for others, and 0
    // for a null or unknown id.
    if (IsSelf(id)) return GetAccompanyFileCurrentPlayedTimeByMs();
    if (id == nullptr) return 0;
    std::lock_guard<std::mutex> guard(m_accLock);
    auto it = m_mapOtherAcc.find(id);
    return it == m_mapOtherAcc.end() ? 0 : it->second.played;
}
void CAVGAudioLogic::SetOtherAccompanyTimeByMs(const char* id, uint32_t totalMs, uint32_t playedMs) {
    if (id == nullptr) return;
    std::lock_guard<std::mutex> guard(m_accLock);
    // Each report replaces the whole entry and sets its third field back to 0. An entry under the
    // own id is stored as well, but the getters pass it by as long as IsSelf holds.
    m_mapOtherAcc[id] = AccInfo{totalMs, playedMs, 0};
}
int CAVGAudioLogic::SetAccompanyFileCurrentPlayedTimeByMs(uint32_t ms) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseAccompanyErrorCode(b->SetAccompanyFileCurrentPlayedTimeByMs(ms)) : kGone;
}
int CAVGAudioLogic::StartChorusVocalAccompaniment(const char* id) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    // The answer mixes public and engine codes. Sent through the parser, 1004 and 65536 would both
    // come out as 0, since positive codes count as success; an engine code of -2 becomes 4002.
    const int result = b->StartChorusVocalAccompaniment(id);
    // The bridge's own refusals are already public codes; only engine codes are mapped.
    if (result == kBridgeInvalidArgument || result == kGone) return result;
    return ParseAccompanyErrorCode(result);
}
int CAVGAudioLogic::StopChorusVocalAccompaniment() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    const int result = b->StopChorusVocalAccompaniment();
    // There is no argument to refuse here, so kGone is the one code to keep away from the parser.
    if (result == kGone) return result;
    return ParseAccompanyErrorCode(result);
}
int CAVGAudioLogic::StartRecordForHardwareDelayTest() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    // The delay tests return the bridge's result unmapped; the accompaniment parser has no part in
    // them.
    return b->StartRecordForHardwareDelayTest();
}
int CAVGAudioLogic::StopRecordForHardwareDelayTest() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    return b->StopRecordForHardwareDelayTest();
}
void CAVGAudioLogic::SetHardWareDelay(int ms) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // With no return value to carry kGone, a missing bridge or session shows up in the log alone
    // and the delay is dropped.
    if (!b || !Session()) {
        VYX_LOGE(kTag, "AV_ERROR UNKNOW ");
        return;
    }
    b->SetHardWareDelay(ms);
}
int CAVGAudioLogic::StartPreviewDelayTest() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    return b->StartPreviewDelayTest();
}
int CAVGAudioLogic::StopPreviewDelayTest() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b || !Session()) return kGone;
    return b->StopPreviewDelayTest();
}
bool CAVGAudioLogic::IsPreviewDelayTestEnd() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // True without a bridge, so a loop waiting for the test to end can finish.
    return b ? b->IsPreviewDelayTestEnd() : true;
}
bool CAVGAudioLogic::IsHardWareDelayRecordOverFlow() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Here too a missing bridge answers true, which tells the caller that the recording cannot go
    // on.
    return b ? b->IsHardWareDelayRecordOverFlow() : true;
}

// ---- Sound effects ----

int CAVGAudioLogic::GetEffectsVolume() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Falls back to 0, not to 100 as the accompaniment volume does. With a bridge that has no
    // effect interface yet, the tests read 100.
    return b ? static_cast<int>(b->GetEffectsVolume() * 100) : 0;
}
int CAVGAudioLogic::SetEffectsVolume(int volume) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->SetEffectsVolume(volume / 100.0)) : kGone;
}
int CAVGAudioLogic::GetEffectVolume(int soundId) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? static_cast<int>(b->GetEffectVolume(soundId) * 100) : 0;
}
int CAVGAudioLogic::SetEffectVolume(int soundId, int volume) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->SetEffectVolume(soundId, volume / 100.0)) : kGone;
}
int CAVGAudioLogic::PlayEffect(int soundId, const char* path, bool loop, double pitch, double pan,
                               int volume) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Only the volume is scaled, 50 to 0.5; pitch and pan go to the bridge as given.
    return b ? ParseEffectErrorCode(b->PlayEffect(soundId, path, loop, pitch, pan, volume / 100.0)) : kGone;
}
int CAVGAudioLogic::PauseEffect(int soundId) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->PauseEffect(soundId)) : kGone;
}
int CAVGAudioLogic::PauseAllEffects() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->PauseAllEffects()) : kGone;
}
int CAVGAudioLogic::ResumeEffect(int soundId) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->ResumeEffect(soundId)) : kGone;
}
int CAVGAudioLogic::ResumeAllEffects() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->ResumeAllEffects()) : kGone;
}
int CAVGAudioLogic::StopEffect(int soundId) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseEffectErrorCode(b->StopEffect(soundId)) : kGone;
}
int CAVGAudioLogic::StopAllEffects() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    if (!b) return kGone;
    // With no effect ever asked for none plays: the answer keeps its code, but it is no fault (the
    // room's exit stops the effects whether any played or not).
    const int level = b->HasEffectInterface() ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO;
    // Only the log level depends on the effect interface: a code of -1 comes back as 4051 in
    // either case.
    return ParseEffectErrorCode(b->StopAllEffects(), level);
}

// ---- File recording ----

int CAVGAudioLogic::StartRecord(const char* path, int sampleRate, int channels, bool mic, bool accompany,
                                bool remote) {
    // The three flags choose the sources at the start; EnableRecordLocalMic, EnableRecordAccompany
    // and EnableRecordRemote can be called to switch each one separately.
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseRecordErrorCode(b->StartRecord(path, sampleRate, channels, mic, accompany, remote))
             : kGone;
}
int CAVGAudioLogic::StopRecord() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    // Stopping with no recorder held is reported as a failure: the tests get 5001, from -1, after
    // the engine was uninitialised.
    return b ? ParseRecordErrorCode(b->StopRecord()) : kGone;
}
int CAVGAudioLogic::PauseRecord() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseRecordErrorCode(b->PauseRecord()) : kGone;
}
int CAVGAudioLogic::ResumeRecord() {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseRecordErrorCode(b->ResumeRecord()) : kGone;
}
int CAVGAudioLogic::EnableRecordLocalMic(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseRecordErrorCode(b->EnableRecordLocalMic(enable)) : kGone;
}
int CAVGAudioLogic::EnableRecordAccompany(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseRecordErrorCode(b->EnableRecordAccompany(enable)) : kGone;
}
int CAVGAudioLogic::EnableRecordRemote(bool enable) {
    AVScopePtr<CMultiMediaEngine> b = Bridge();
    return b ? ParseRecordErrorCode(b->EnableRecordRemote(enable)) : kGone;
}

}  // namespace korvane::av
