#pragma once
// Turn channel results into the SDK's completion: success gives OnComplete(0, ""); a failure gives
// 1005 for code 6012 and 65536 otherwise, with the text "<message>(im_code=<code>)". Each delivers
// one result and deletes itself.

#include <string>

#include "cloud/i_multi_video_cs_cmd_callback.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

// The completion code and text of a failed channel request.
int ChannelErrorToCompletionCode(int code);

class AVCallBackAdapter {
public:
    explicit AVCallBackAdapter(AVCallback* callback) : m_callback(callback) {}
    void OnSuccess();
    void OnError(int code, const std::string& message);

private:
    AVScopePtr<AVCallback> m_callback;
};

// The channel's command-callback form over an AVCallback (the success payload is not passed on).
class AVCallBackAdapter2 : public IMultiVideoCsCmdCallback {
public:
    explicit AVCallBackAdapter2(AVCallback* callback);

protected:
    void DeliverSuccess() override;
    void DeliverError(int code) override;

private:
    AVScopePtr<AVCallback> m_callback;
};

}  // namespace korvane::av
