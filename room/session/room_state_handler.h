#pragma once
// CRoomStateHandler: the base of the jobs that move the room through its states (enter, quit): the
// job's own room state, the room logic's handle, and the connection state changes the room logic
// passes on while the job is its state handler.
#include <cstdint>

#include "room/session/core_room_logic.h"
#include "room/session/ref_object_proxy.h"

namespace korvane::av {

class CRoomStateHandler : public AVObject {
public:
    // A connection state change (0 disconnected, 1 connecting, 2 connected).
    virtual void OnCsStateChanged(uint32_t oldState, uint32_t newState) = 0;

    void SetRoomState(EAVGROOM_STATE state) { m_eRoomState = state; }
    EAVGROOM_STATE GetRoomState() const { return m_eRoomState; }
    // Keeps the room logic's handle (a reference is held).
    void SetRoomLogic(CRefObjectProxy<ICoreRoomLogic>* handle) { m_pRoomLogic = handle; }
    // The room logic with an added reference in *out; false when there is none or it is gone.
    bool GetRoomLogic(ICoreRoomLogic** out);
    // The room logic's room id, 0 without one.
    uint32_t GetRoomID();

private:
    EAVGROOM_STATE m_eRoomState = EAVGROOM_STATE_NONE;
    AVScopePtr<CRefObjectProxy<ICoreRoomLogic>> m_pRoomLogic;
};

}  // namespace korvane::av
