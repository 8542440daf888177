/*
 * Drives accompaniment, sound effects, recording, voice settings and the two delay tests by
 * passing each call to the audio part of the process facade. Most calls simply return the facade's
 * answer; the accompaniment and the delay tests also finish later, through a completion adapter
 * that raises an event on the context. The adapters are made on first use, kept in one member slot
 * per kind, reused by later starts and released by the destructor. The context is held as a bare
 * pointer and must outlive both this object and its adapters.
 */
#include "vyx/i_zrp_audio_effect_ctrl.h"

#include <json/value.h>

#include "api/av_audio_ctrl_proxy.h"
#include "api/av_context_proxy.h"
#include "sdk/av_accompany_complete_callback.h"
#include "vyx/i_zrp_context.h"

using korvane::av::AVAccompanyCompleteCallbackSafe;
using korvane::av::AVAudioCtrlProxy;
using korvane::av::AVContextProxy;

namespace {

AVAudioCtrlProxy* Facade() {
    return AVContextProxy::CreateInstance()->GetAudioCtrl();
}

// The adapter in slot, made on first use: its completion raises event with {"result"} (and, for
// the accompaniment, "file_path" and "is_finished").
AVAccompanyCompleteCallbackSafe* Adapter(AVAccompanyCompleteCallbackSafe*& slot, IZRPContext* context,
                                         int event) {
    // slot refers to the member itself, so the adapter made here is found again by the next call.
    // The event number is fixed at that moment: a slot must be used with the same event each time,
    // as a later call with another number would get the old adapter back.
    if (!slot) {
        slot = korvane::av::CreateAVAccompanyCallback(
            [context, event](int result, bool finished, const std::string& path) {
                // One lambda serves all three kinds; it receives result, finished and path each
                // time and drops what its event does not carry.
                Json::Value data(Json::objectValue);
                data["result"] = result;
                // Only the accompaniment event names its file and says whether it finished. The
                // delay tests, 2001 and 2002, carry the result alone.
                if (event == 1090) {
                    data["file_path"] = path;
                    data["is_finished"] = finished;
                }
                // context was captured by value as a pointer, so the lambda does not depend on
                // this controller, only on the context.
                context->eventNotifyMsg(event, data);
            });
    }
    // The caller borrows the pointer; the reference in slot is given up only by the destructor.
    return slot;
}

}  // namespace

IZRPAudioEffectCtrl::IZRPAudioEffectCtrl(IZRPContext* context) : m_context(context) {}

// Uses Release and not delete because the adapters are reference counted, and someone else may
// still hold one. A slot stays null when its feature was never started, hence the check.
IZRPAudioEffectCtrl::~IZRPAudioEffectCtrl() {
    for (AVAccompanyCompleteCallbackSafe* adapter :
         {m_testRecordCallback, m_testPreviewCallback, m_accompanyCallback})
        if (adapter) adapter->Release();
}

// The case without a download: it takes the same path as StartAccompanyDownloading, with a file
// size of 0, so both share one adapter and report through the same event.
long IZRPAudioEffectCtrl::StartAccompany(const std::string& path, bool loopBack, int loopCount) {
    return StartAccompanyDownloading(path, loopBack, loopCount, 0);
}
long IZRPAudioEffectCtrl::StartAccompanyDownloading(const std::string& path, bool loopBack, int loopCount,
                                                    unsigned int fileSize) {
    // The adapter exists before the facade is called, so the completion has a receiver from the
    // start. It stays in its slot even when the start is refused, ready for the next try.
    AVAccompanyCompleteCallbackSafe* adapter = Adapter(m_accompanyCallback, m_context, 1090);
    // The 0 before fileSize is fixed here; callers of this class cannot choose that argument.
    return Facade()->StartAccompany(path.c_str(), loopBack, loopCount, 0, fileSize, adapter);
}
long IZRPAudioEffectCtrl::StopAccompany(int ducker) {
    return Facade()->StopAccompany(ducker);
}
long IZRPAudioEffectCtrl::PauseAccompany() {
    return Facade()->PauseAccompany();
}
long IZRPAudioEffectCtrl::ResumeAccompany() {
    return Facade()->ResumeAccompany();
}
bool IZRPAudioEffectCtrl::IsAccompanyPlayEnd() {
    return Facade()->IsAccompanyPlayEnd();
}
long IZRPAudioEffectCtrl::EnableAccompanyPlay(bool enable) {
    return Facade()->EnableAccompanyPlay(enable);
}
long IZRPAudioEffectCtrl::EnableAccompanyLoopBack(bool enable) {
    return Facade()->EnableAccompanyLoopBack(enable);
}
long IZRPAudioEffectCtrl::SetAccompanyKey(int key) {
    return Facade()->SetAccompanyKey(key);
}
long IZRPAudioEffectCtrl::SetAccompanyVolume(int volume) {
    return Facade()->SetAccompanyVolume(volume);
}
int IZRPAudioEffectCtrl::GetAccompanyVolume() {
    return Facade()->GetAccompanyVolume();
}
int IZRPAudioEffectCtrl::GetAccompanyFileTotalTimeByMs() {
    return Facade()->GetAccompanyFileTotalTimeByMs();
}
int IZRPAudioEffectCtrl::GetAccompanyFileCurrentPlayedTimeByMs() {
    return Facade()->GetAccompanyFileCurrentPlayedTimeByMs();
}
// The overloads with a path ask about that file; those without one leave the choice of file to the
// facade.
int IZRPAudioEffectCtrl::GetAccompanyFileTotalTimeByMs(const std::string& path) {
    return Facade()->GetAccompanyFileTotalTimeByMs(path.c_str());
}
int IZRPAudioEffectCtrl::GetAccompanyFileCurrentPlayedTimeByMs(const std::string& path) {
    return Facade()->GetAccompanyFileCurrentPlayedTimeByMs(path.c_str());
}
long IZRPAudioEffectCtrl::SetAccompanyFileCurrentPlayedTimeByMs(unsigned int ms) {
    return Facade()->SetAccompanyFileCurrentPlayedTimeByMs(ms);
}

// Completion arrives as event 2001 with only a result. The adapter has its own slot, so this test
// and the preview test cannot receive each other's completion.
long IZRPAudioEffectCtrl::StartRecordForHardwareDelayTest() {
    return Facade()->StartRecordForHardwareDelayTest(Adapter(m_testRecordCallback, m_context, 2001));
}
long IZRPAudioEffectCtrl::StopRecordForHardwareDelayTest() {
    return Facade()->StopRecordForHardwareDelayTest();
}
int IZRPAudioEffectCtrl::SetHardWareDelay(int delayMs) {
    return Facade()->SetHardWareDelay(delayMs);
}
int IZRPAudioEffectCtrl::GetHardWareDelay() {
    return Facade()->GetHardWareDelay();
}
// Like the record test, but with its own slot and event 2002.
long IZRPAudioEffectCtrl::StartPreviewDelayTest() {
    return Facade()->StartPreviewDelayTest(Adapter(m_testPreviewCallback, m_context, 2002));
}
long IZRPAudioEffectCtrl::StopPreviewDelayTest() {
    return Facade()->StopPreviewDelayTest();
}

int IZRPAudioEffectCtrl::GetEffectsVolume() {
    return Facade()->GetEffectsVolume();
}
long IZRPAudioEffectCtrl::SetEffectsVolume(int volume) {
    return Facade()->SetEffectsVolume(volume);
}
// The last three arguments are fixed, so callers choose only the id, the file and looping. The
// same soundId is what the pause, resume and stop calls take to name the effect.
long IZRPAudioEffectCtrl::PlayEffect(int soundId, const std::string& path, bool loop) {
    return Facade()->PlayEffect(soundId, path.c_str(), loop, 1.0, 0.0, 100);
}
long IZRPAudioEffectCtrl::PauseEffect(int soundId) {
    return Facade()->PauseEffect(soundId);
}
long IZRPAudioEffectCtrl::ResumeEffect(int soundId) {
    return Facade()->ResumeEffect(soundId);
}
long IZRPAudioEffectCtrl::StopEffect(int soundId) {
    return Facade()->StopEffect(soundId);
}
long IZRPAudioEffectCtrl::PauseAllEffects() {
    return Facade()->PauseAllEffects();
}
long IZRPAudioEffectCtrl::ResumeAllEffects() {
    return Facade()->ResumeAllEffects();
}
long IZRPAudioEffectCtrl::StopAllEffects() {
    return Facade()->StopAllEffects();
}

// No completion is passed here, unlike IZRPAudioRecordCtrl::StartRecord, so this class raises no
// event for the recording; the returned code is all the caller gets. The three source flags have
// switches of their own further down.
long IZRPAudioEffectCtrl::StartRecord(const std::string& path, int sampleRate, int channels,
                                      bool recordLocalMic, bool recordRemote, bool recordAccompany) {
    return Facade()->StartRecord(path.c_str(), sampleRate, channels, recordLocalMic, recordRemote,
                                 recordAccompany);
}
long IZRPAudioEffectCtrl::StopRecord() {
    return Facade()->StopRecord();
}
long IZRPAudioEffectCtrl::PauseRecord() {
    return Facade()->PauseRecord();
}
long IZRPAudioEffectCtrl::ResumeRecord() {
    return Facade()->ResumeRecord();
}
long IZRPAudioEffectCtrl::EnableRecordLocalMic(bool enable) {
    return Facade()->EnableRecordLocalMic(enable);
}
long IZRPAudioEffectCtrl::EnableRecordAccompany(bool enable) {
    return Facade()->EnableRecordAccompany(enable);
}
long IZRPAudioEffectCtrl::EnableRecordRemote(bool enable) {
    return Facade()->EnableRecordRemote(enable);
}

long IZRPAudioEffectCtrl::SetVoiceType(int voiceType) {
    return Facade()->SetVoiceType(voiceType);
}
long IZRPAudioEffectCtrl::SetKaraokeType(int karaokeType) {
    return Facade()->SetKaraokeType(karaokeType);
}
// Overload for custom settings in place of a numbered type. Both pointers go on as they are, with
// no null check here.
long IZRPAudioEffectCtrl::SetKaraokeType(_tag_IZRP_VOICE_TYPE_EQUALIZER* equalizer,
                                         _tag_IZRP_VOICE_TYPE_REVERB* reverb) {
    return Facade()->SetKaraokeType(equalizer, reverb);
}
