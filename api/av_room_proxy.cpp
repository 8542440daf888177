#include "api/av_room_proxy.h"

#include "api/av_error_codes.h"

namespace korvane::av {

std::string AVRoomProxy::GetQualityTips() {
    return {};
}
int AVRoomProxy::ChangeRoomType(int, AVCallback*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::GetRoomType() {
    return 0;
}
int AVRoomProxy::SendCustomData(const uint8_t*, int, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StopSendCustomData() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::UpdateAudioRecvRange(int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::UpdateSelfPosition(const int*, const float*, const float*, const float*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StartRoomSharing(const char*, const char*, const uint8_t*, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StopRoomSharing() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::SetServerAudioRoute(int, const std::list<std::string>&, int, const std::list<std::string>&) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::GetServerAudioRoute(int&, std::list<std::string>&, int&, std::list<std::string>&) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::SwitchRoom(const char*, const uint8_t*, int) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StartChorus(const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StopChorus() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StartChorusVocalAccompaniment(const char*) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::StopChorusVocalAccompainement() {
    return AV_ERR_NOT_IMPLEMENTED;
}

int AVRoomProxy::AddAudioBlackList(std::string) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::RemoveAudioBlackList(std::string) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::AddSameTeamSpatializer(std::string) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::RemoveSameTeamSpatializer(std::string) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVRoomProxy::GetEndpointList(std::list<std::string>&) {
    return AV_ERR_NOT_IMPLEMENTED;
}

}  // namespace korvane::av
