/*
 * Passes speech events on unchanged to the held delegate, if there is one.
 */
#include "api/asr_room_delegate_sink.h"

namespace korvane::av {

void AsrRoomDelegateSink::OnRoomEvent(int event, int subType, void* data) {
    if (m_delegate) m_delegate->OnRoomEvent(event, subType, data);
}

}  // namespace korvane::av
