// The context's room side: the session and its logics, the session listeners, the enter bookkeeping,
// and entering and leaving rooms.
#include "room/session/avg_session.h"
#include "room/session/core_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/log_writer.h"
#include "sdk/av_context_impl.h"
#include "cloud/av_room_multi_info.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

AVRoomMulti::State AVContextImpl::GetRoomState() {
    return static_cast<AVRoomMulti::State>(roomState_);
}

void AVContextImpl::SetSession(IAVGSession* session) {
    // The previous session is held outside the locked block, so its last reference drops after
    // m_sessionLock is free. Released inside the block, a session whose teardown asks for
    // SessionRef would take the same non-recursive mutex twice.
    AVScopePtr<IAVGSession> old;
    {
        std::lock_guard<std::mutex> guard(m_sessionLock);
        old = m_session;
        m_session = session;
    }
}

AVScopePtr<IAVGSession> AVContextImpl::SessionRef() {
    std::lock_guard<std::mutex> guard(m_sessionLock);
    // Once m_destroying is set the session counts as gone even while m_session still holds it, so
    // GetSession, GetRoomLogic and GetAudioLogic all fail from then on.
    return m_destroying ? AVScopePtr<IAVGSession>() : m_session;
}

bool AVContextImpl::GetSession(IAVGSession** out) {
    // The reference taken here passes to the caller through Detach, so a caller that gets true has
    // to release it.
    AVScopePtr<IAVGSession> session = SessionRef();
    *out = session.Detach();
    return *out != nullptr;
}

bool AVContextImpl::GetRoomLogic(IAVGRoomLogic** out) {
    *out = nullptr;
    AVScopePtr<IAVGSession> session = SessionRef();
    return session && session->GetRoomLogic(out);
}

bool AVContextImpl::GetAudioLogic(IAVGAudioLogic** out) {
    *out = nullptr;
    AVScopePtr<IAVGSession> session = SessionRef();
    return session && session->QueryAudioLogic(out);
}

void AVContextImpl::SetRelationType(unsigned short type) {
    m_relationType = type;
}

void AVContextImpl::SetBussType(unsigned int type) {
    m_bussType = type;
}

void AVContextImpl::SetExtraData(const std::string& data) {
    m_extraData = data;
}

int AVContextImpl::GetEnterErrorCode() {
    return m_enterErrorCode;
}

std::string AVContextImpl::GetEnterRetMessesage() {
    return m_enterErrorMessage;
}

// Ends the room without waiting for its own exit completion. The delegate is told last, when the
// room, session and room info are gone and the state is NONE, and it is moved out first so that it
// hears of this exit once.
void AVContextImpl::FinishRoomExitLocally() {
    AVScopePtr<AVCoreRoomMulti> room;
    {
        std::lock_guard<std::mutex> guard(m_roomLock);
        room = std::move(m_room);
    }
    if (room) room->Destroy();
    SetSession(nullptr);
    m_roomInfo.reset();
    roomState_ = AVRoomMulti::STATE_NONE;
    AVScopePtr<IAVCoreRoomMultiDelegate> delegate = std::move(m_roomDelegate);
    if (delegate) delegate->OnExitRoomComplete();
}

}  // namespace korvane::av
