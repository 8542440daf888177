#include "api/av_room_manager_proxy.h"

#include "api/av_error_codes.h"

namespace korvane::av {

int AVRoomManagerProxy::EnableMic(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::EnableSpeaker(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::EnableAudioCaptureDevice(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::EnableAudioPlayDevice(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::EnableAudioSend(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::EnableAudioRecv(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::ForbidUserOperation(bool, const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::GetMicState(const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomManagerProxy::GetSpeakerState(const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}

}  // namespace korvane::av
