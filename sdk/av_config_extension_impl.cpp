/*
 * Packs this terminal's facts into a configuration request, sends it through IMChannel and passes
 * the outcome to the stored callback. Request initialises the shared IConfigPBProtocol with the
 * facts and lets it write the payload. The channel's answer comes back through an adapter and
 * m_cmdDelegate to one of the two MultiVideoCsCmd handlers. There is one m_callback, so a second
 * Request replaces the callback of the first.
 */
#include "sdk/av_config_extension_impl.h"

#include <array>

#include "cloud/i_config_pb_protocol.h"
#include "cloud/im_channel.h"
#include "cloud/multi_video_cs_cmd_callback_on_main_thread.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/version_help.h"
#include "sdk/client_info.h"

namespace korvane::av {

bool AVConfigExtension::CreateInstance(AVScopePtr<AVConfigExtension>& out) {
    out.Attach(new AVConfigExtensionImpl());
    return true;
}

AVConfigExtensionImpl::AVConfigExtensionImpl() {
    m_cmdDelegate.Attach(new MultiVideoCsCmdCallbackSafeDelegate<AVConfigExtensionImpl>());
    // The delegate gets a weak pointer: this object owns the delegate, and a strong pointer back
    // would keep both alive for good.
    m_cmdDelegate->SetAdapterHost(GetWeakPtr<AVConfigExtensionImpl>());
}

void AVConfigExtensionImpl::Request(const std::string& appIdAt3rd, uint64_t tinyId, AVCallback* callback) {
    m_callback = callback;

    ClientInfo* client = ClientInfo::GetInstance();
    AVEngineCommon::tagTerminalInfo info;
    info.appIdText = appIdAt3rd;
    info.deviceType = client->getDeviceType();
    info.osType = client->getOSType();
    info.osVersion = client->getOSVersion();
    info.deviceName = client->getDeviceName();
    info.chipArch = client->getChipArch();
    info.cpuNumber = client->getCpuNumber();
    info.cpuFreq = client->getCpuFreq();
    info.appVersion = client->getAppVersion();
    info.sdkVersion = VersionHelp::GetVersion();
    VYX_LOGI(LogWriter::kTag, "AVConfigExtensionImpl::Request SDK Version = %s(%u). APP Version = %s",
             VersionHelp::GetVersionText().c_str(), VersionHelp::GetVersion(), info.appVersion.c_str());

    IConfigPBProtocol* protocol = IConfigPBProtocol::GetInstance();
    protocol->Init(tinyId, info);
    std::array<char, kRequestBufferBytes> buffer{};
    char* data = buffer.data();
    // Goes in as the capacity of the buffer and comes back as the length of the packed request,
    // which is what gets sent.
    unsigned size = kRequestBufferBytes;
    const int result = protocol->GetConfigRequest(data, size);
    VYX_LOGI(LogWriter::kTag, "AVConfigExtension GetConfigRequest iResult: %d, bufSize: %u", result, size);
    if (result != 0 || size == 0) return;

    AVScopePtr<MultiVideoCsCmdCallbackOnMainThread> adapter(ScopePtrNew);
    adapter->SetSink(m_cmdDelegate.get());
    CBIBuffer payload;
    payload.Append(reinterpret_cast<const uint8_t*>(buffer.data()), size);
    AVScopePtr<IMChannel> channel;
    // Deferred mode covers just the call that hands the request to the channel and is switched off
    // right after it.
    adapter->SetDeferred(true);
    if (IMChannel::GetInstance(channel)) channel->MultiVideoConfigRequest(payload, adapter.get());
    adapter->SetDeferred(false);
}

// The result of unpacking goes to the log and does not change the code given to the callback.
void AVConfigExtensionImpl::MultiVideoCsCmd_OnSuccess(const CBIBuffer& reply) {
    const int result = IConfigPBProtocol::GetInstance()->UnpackPBConfigInfo(
        reinterpret_cast<const char*>(reply.GetNativeBuf()), static_cast<int>(reply.GetSize()));
    VYX_LOGI(LogWriter::kTag, "AVConfigExtension MultiVideoCsCmd_OnSuccess bufsize:%d, result:%d",
             static_cast<int>(reply.GetSize()), result);
    // The local reference keeps the callback alive during the call, even if it issues a new
    // Request that replaces m_callback.
    if (AVScopePtr<AVCallback> callback = m_callback) callback->OnComplete(0, "");
}

// Hands the channel's code and text to the callback unchanged.
void AVConfigExtensionImpl::MultiVideoCsCmd_OnError(int code, const std::string& info) {
    VYX_LOGE(LogWriter::kTag, "AVConfigExtension MultiVideoCsCmd_OnError code:%d", code);
    if (AVScopePtr<AVCallback> callback = m_callback) callback->OnComplete(code, info);
}

}  // namespace korvane::av
