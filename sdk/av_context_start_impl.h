#pragma once
// AVContextStartImpl: runs the role-configuration update and the client-configuration request side by
// side; both results, delivered on the main thread, are logged and count a latch of one down, whose
// completion is logged and handed to the caller's callback (the context passes none). The
// role-configuration result also reaches the role-configuration listener.

#include <string>

#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/count_down_latch.h"
#include "sdk/av_context_start.h"

namespace korvane::av {

class AVContextStartImpl : public AVContextStart {
public:
    // The node the role-configuration result marks: 0 when its low 16 bits are 257 (downloaded after
    // the cached copy was unusable), else 65536.
    static int UpdateResultNodeValue(int result);

    void Start(AVConfigExtension* extension, AVCoreCloudLornEngineCtrl* controller,
               const AVContext::StartParam& param, AVCallback* callback) override;
    void SetRoleConfigurationListener(RoleConfigurationListener listener) override {
        m_roleListener = std::move(listener);
    }

    // The three completions, on the main thread.
    void OnUpdateParamComplete(int result, const std::string& info);
    void OnRequestComplete(int result, const std::string& info);
    void OnCountDownComplete(int result, const std::string& info);

private:
    // A completion that calls one member operation of the pipeline while it lives.
    class Entity;
    // The entity behind a proxy that re-delivers on the main thread.
    struct OnMainThreadDelegate {
        AVScopePtr<Entity> entity;
        AVScopePtr<AVCallbackOnMainThreadProxy> proxy;
    };
    OnMainThreadDelegate MakeDelegate(void (AVContextStartImpl::*op)(int, const std::string&));

    AVScopePtr<AVCallback> m_callback;
    RoleConfigurationListener m_roleListener;
    AVScopePtr<AVConfigExtension> m_extension;
    AVScopePtr<AVCoreCloudLornEngineCtrl> m_controller;
    OnMainThreadDelegate m_updateDelegate;
    OnMainThreadDelegate m_requestDelegate;
    AVScopePtr<CountDownLatch> m_latch;
    OnMainThreadDelegate m_countDownDelegate;
};

}  // namespace korvane::av
