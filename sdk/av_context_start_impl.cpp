/*
 * Checks whether a start is allowed, then launches the role-configuration update and the
 * client-configuration request without waiting for either. Each completion passes through a proxy
 * that queues it, and a later Poll on the main thread calls the matching member of the pipeline,
 * if the pipeline still exists. Both members count down the same latch, so the first result to
 * arrive ends the start for the caller. The update also marks a report node and informs its
 * listener, whichever result came first.
 */
#include "sdk/av_context_start_impl.h"

#include "cloud/config/av_core_cloud_lorn_engine_ctrl.h"
#include "cloud/im_channel.h"
#include "runtime/sdk/log_writer.h"
#include "sdk/av_config_extension.h"
#include "sdk/context_node_marks.h"

namespace korvane::av {

// The pipeline owns its entities through its delegates, so the way back is a weak pointer: a
// strong one would form a cycle and keep both alive. A completion that arrives after the pipeline
// is gone is dropped.
class AVContextStartImpl::Entity : public AVCallback {
public:
    Entity(AVContextStartImpl* host, void (AVContextStartImpl::*op)(int, const std::string&))
        : m_host(host->GetWeakPtr<AVContextStartImpl>()), m_op(op) {}
    void OnComplete(int code, const std::string& info) override {
        AVScopePtr<AVContextStartImpl> host;
        if (m_host.GetScopePtr(host)) (host.get()->*m_op)(code, info);
    }

private:
    AVWeakPtr<AVContextStartImpl> m_host;
    void (AVContextStartImpl::*m_op)(int, const std::string&);
};

bool AVContextStart::CreateInstance(AVScopePtr<AVContextStart>& out) {
    out.Attach(new AVContextStartImpl());
    return true;
}

int AVContextStart::CheckState(int state, std::string& errorInfo) {
    switch (state) {
        case 0:
            return 0;
        case 1:
            errorInfo = "AVContext starting";
            return 1001;
        case 2:
            errorInfo = "AVContext start already";
            return 1003;
        default:
            errorInfo = "unknown error";
            return 0x10000;
    }
}

int AVContextStart::CheckStartParam(const AVContext::StartParam& param, std::string& errorInfo) {
    if (param.sdk_app_id == 0) {
        errorInfo = "invalid sdk_app_id";
    } else if (param.account_type.empty()) {
        errorInfo = "invalid account_type";
    } else if (param.app_id_at3rd.empty()) {
        errorInfo = "invalid app_id_at3rd";
    } else if (param.identifier.empty()) {
        errorInfo = "invalid identifier";
    } else {
        return 0;
    }
    return 1004;
}

int AVContextStartImpl::UpdateResultNodeValue(int result) {
    // Bits above the low 16 are masked off first: 0x10101 becomes 0x101, which is 257, and gives
    // 0, while 513 gives 65536.
    return (static_cast<unsigned>(result) & 0xFFFF) == 257 ? 0 : 65536;
}

AVContextStartImpl::OnMainThreadDelegate AVContextStartImpl::MakeDelegate(
    void (AVContextStartImpl::*op)(int, const std::string&)) {
    OnMainThreadDelegate out;
    out.entity.Attach(new Entity(this, op));
    out.proxy.Attach(new AVCallbackOnMainThreadProxy(out.entity.get()));
    return out;
}

void AVContextStartImpl::Start(AVConfigExtension* extension, AVCoreCloudLornEngineCtrl* controller,
                               const AVContext::StartParam& param, AVCallback* callback) {
    m_controller = controller;
    m_extension = extension;
    m_callback = callback;

    uint64_t tinyId = 0;
    AVScopePtr<IMChannel> channel;
    if (IMChannel::GetInstance(channel)) tinyId = channel->GetSelfTinyId();

    // Every proxy queues its completion for a later Poll, so a synchronous completion never runs
    // inside this call.
    m_countDownDelegate = MakeDelegate(&AVContextStartImpl::OnCountDownComplete);
    CountDownLatch::CreateInstance(1, m_countDownDelegate.proxy.get(), m_latch);

    m_updateDelegate = MakeDelegate(&AVContextStartImpl::OnUpdateParamComplete);
    // A null controller or extension just skips its request, and the other one alone completes the
    // latch. At least one is needed for the callback to be told.
    if (m_controller) m_controller->TryUpdateParamOnlyOnce(m_updateDelegate.proxy.get());

    m_requestDelegate = MakeDelegate(&AVContextStartImpl::OnRequestComplete);
    if (m_extension) m_extension->Request(param.app_id_at3rd, tinyId, m_requestDelegate.proxy.get());
}

void AVContextStartImpl::OnUpdateParamComplete(int result, const std::string& info) {
    VYX_LOGI(LogWriter::kTag,
             "AVContextStartImpl::TryUpdateParamOnlyOnce() complete:result=%d, error_info=%s", result,
             info.c_str());
    ContextNodeMarks::Mark(1000, 1200, UpdateResultNodeValue(result));
    // The latch gets 0 whatever the update returned, so a failed role configuration does not fail
    // the start; the real result goes only to the log, the node and the listener.
    if (m_latch) m_latch->CountDown(0, info);
    if (m_roleListener) m_roleListener(result);
}

void AVContextStartImpl::OnRequestComplete(int result, const std::string& info) {
    VYX_LOGI(LogWriter::kTag, "AVContextStartImpl::OnRequestComplet complete:result=%d, error_info=%s",
             result, info.c_str());
    if (m_latch) m_latch->CountDown(0, info);
}

void AVContextStartImpl::OnCountDownComplete(int result, const std::string& info) {
    VYX_LOGI(LogWriter::kTag, "AVContextStartImpl::OnCountDownComplete complete:result=%d, error_info=%s",
             result, info.c_str());
    if (m_callback) m_callback->OnComplete(result, info);
}

}  // namespace korvane::av
