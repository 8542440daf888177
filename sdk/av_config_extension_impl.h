#pragma once
// AVConfigExtensionImpl: the client-configuration request over the signalling channel; the reply is
// handed to the client-configuration protocol, which parses and stores it.

#include <string>

#include "cloud/multi_video_cs_cmd_callback_safe_delegate.h"
#include "runtime/bin/bi_buffer.h"
#include "sdk/av_config_extension.h"

namespace korvane::av {

class AVConfigExtensionImpl : public AVConfigExtension {
public:
    // The request buffer's size (bytes): a request that does not fit is not sent.
    static constexpr unsigned kRequestBufferBytes = 256;

    AVConfigExtensionImpl();

    void Request(const std::string& appIdAt3rd, uint64_t tinyId, AVCallback* callback) override;

    // The channel's reply and failure, on the main thread.
    void MultiVideoCsCmd_OnSuccess(const CBIBuffer& reply);
    void MultiVideoCsCmd_OnError(int code, const std::string& info);

private:
    AVScopePtr<AVCallback> m_callback;
    AVScopePtr<MultiVideoCsCmdCallbackSafeDelegate<AVConfigExtensionImpl>> m_cmdDelegate;
};

}  // namespace korvane::av
