#pragma once
// The engine-parameter controller over the role configuration store. Its three delegates hold only a
// weak pointer to it, so a completion arriving after it has gone is dropped.

#include <string>

#include "cloud/config/av_control_config.h"
#include "cloud/config/av_core_cloud_lorn_engine_ctrl.h"

namespace korvane::av {

class AVCloudLornEngineCtrlImpl;

// Forwards a store completion to one handler of the controller while the controller lives.
template <void (AVCloudLornEngineCtrlImpl::*Handler)(int)>
class AVCloudLornEngineCtrlDelegate : public AVCallback {
public:
    void SetAdapterHost(const AVWeakPtr<AVCloudLornEngineCtrlImpl>& host) { m_host = host; }
    void OnComplete(int code, const std::string&) override;

private:
    AVWeakPtr<AVCloudLornEngineCtrlImpl> m_host;
};

class AVCloudLornEngineCtrlImpl : public AVCoreCloudLornEngineCtrl {
public:
    explicit AVCloudLornEngineCtrlImpl(const AVContext::StartParam& param);
    ~AVCloudLornEngineCtrlImpl() override;

    AVConfigValue GetValue() override;
    std::string MatchRoleName(int type) override;
    AVConfigValue GetRoleValue(const std::string& role) override;
    AVConfigValue GetRoleVideoValue(const std::string& role) override;
    AVConfigValue GetRoleAudioValue(const std::string& role) override;
    AVConfigValue GetRoleNetValue(const std::string& role) override;
    void TryUpdateParamOnlyOnce(AVCallback* cb) override;
    bool IsAlreadyUpdateParam() override;

    // Store completions, on the main thread.
    void Read_OnComplete(int code);
    void Update_OnComplete(int code);
    void Write_OnComplete(int code);

    using UpdateDelegate = AVCloudLornEngineCtrlDelegate<&AVCloudLornEngineCtrlImpl::Update_OnComplete>;
    using ReadDelegate = AVCloudLornEngineCtrlDelegate<&AVCloudLornEngineCtrlImpl::Read_OnComplete>;
    using WriteDelegate = AVCloudLornEngineCtrlDelegate<&AVCloudLornEngineCtrlImpl::Write_OnComplete>;

private:
    // Completes cb with bits and an empty text on the main thread (a later Poll).
    void OnTryUpdateParamOnlyOnceComplete(unsigned bits, AVCallback* cb);

    AVScopePtr<UpdateDelegate> m_updateDelegate;
    AVScopePtr<ReadDelegate> m_readDelegate;
    AVScopePtr<WriteDelegate> m_writeDelegate;
    AVScopePtr<AVControlConfig> m_store;
    AVScopePtr<AVCallback> m_callerCallback;
    unsigned m_bits = 0;
};

template <void (AVCloudLornEngineCtrlImpl::*Handler)(int)>
void AVCloudLornEngineCtrlDelegate<Handler>::OnComplete(int code, const std::string&) {
    AVScopePtr<AVCloudLornEngineCtrlImpl> host;
    if (m_host.GetScopePtr(host)) (host.get()->*Handler)(code);
}

}  // namespace korvane::av
