/*
 * Maps channel outcomes to a single OnComplete call on the wrapped callback, skipping the call
 * when that callback is null.
 */
#include "cloud/av_callback_adapter.h"

#include "cloud/im_channel.h"

namespace korvane::av {

// The mapping loses the channel code: 6013 and 7000 both become 65536, so the text is what still
// tells them apart.
int ChannelErrorToCompletionCode(int code) {
    return code == 6012 ? 1005 : 65536;
}

// The object must come from new and must not be touched after this call.
void AVCallBackAdapter::OnSuccess() {
    if (m_callback) m_callback->OnComplete(0, "");
    delete this;
}

void AVCallBackAdapter::OnError(int code, const std::string& message) {
    std::string text;
    IMChannel::CombineErrorInfo(code, message, text);
    if (m_callback) m_callback->OnComplete(ChannelErrorToCompletionCode(code), text);
    delete this;
}

AVCallBackAdapter2::AVCallBackAdapter2(AVCallback* callback)
    : IMultiVideoCsCmdCallback(nullptr, 0, kKindConfig), m_callback(callback) {}

void AVCallBackAdapter2::DeliverSuccess() {
    if (m_callback) m_callback->OnComplete(0, "");
}

void AVCallBackAdapter2::DeliverError(int code) {
    std::string text;
    IMChannel::CombineErrorInfo(code, m_errorInfo, text);
    if (m_callback) m_callback->OnComplete(ChannelErrorToCompletionCode(code), text);
}

}  // namespace korvane::av
