#include "api/av_ptt_proxy.h"

#include "api/av_error_codes.h"

namespace korvane::av {

AVPTTProxy& AVPTTProxy::GetInstance() {
    static AVPTTProxy instance;
    return instance;
}

int AVPTTProxy::SetAppInfo(const std::string&, const std::string&) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVPTTProxy::SetAudioCategory(unsigned long) {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVPTTProxy::StopPlayFile() {
    return AV_ERR_NOT_IMPLEMENTED;
}
int AVPTTProxy::CancelRecording() {
    return AV_ERR_NOT_IMPLEMENTED;
}

}  // namespace korvane::av
