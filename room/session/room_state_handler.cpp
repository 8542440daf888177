/*
 * Hands out the room logic as a counted reference that the caller must release; GetRoomID does so,
 * returning 0 without one.
 */
#include "room/session/room_state_handler.h"

namespace korvane::av {

bool CRoomStateHandler::GetRoomLogic(ICoreRoomLogic** out) {
    if (out == nullptr || !m_pRoomLogic) return false;
    return m_pRoomLogic->GetObject(out);
}

uint32_t CRoomStateHandler::GetRoomID() {
    ICoreRoomLogic* logic = nullptr;
    if (!GetRoomLogic(&logic)) return 0;
    uint32_t id = logic->GetRoomID();
    logic->Release();
    return id;
}

}  // namespace korvane::av
