/*
 * Refreshes the role configuration in two chained steps and serves role values from the document
 * the store holds at the time. TryUpdateParamOnlyOnce starts the store's read; that completion
 * reaches Read_OnComplete, which starts the update, and its completion reaches Update_OnComplete,
 * which starts a cache write and answers the caller. Both outcomes are ORed into m_bits on the
 * way. Once the store reports its update complete, a further call skips the chain and answers with
 * the bits gathered so far.
 */
#include "cloud/config/av_cloud_lorn_engine_ctrl_impl.h"

#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_callback_on_main_thread.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

// On success the caller owns *out; a null out gives false and creates nothing.
bool AVCoreCloudLornEngineCtrl::CreateInstance(const AVContext::StartParam& param,
                                               AVCoreCloudLornEngineCtrl** out) {
    if (!out) return false;
    *out = new AVCloudLornEngineCtrlImpl(param);
    return true;
}

AVCloudLornEngineCtrlImpl::AVCloudLornEngineCtrlImpl(const AVContext::StartParam& param)
    : m_updateDelegate(ScopePtrNew), m_readDelegate(ScopePtrNew), m_writeDelegate(ScopePtrNew) {
    const AVWeakPtr<AVCloudLornEngineCtrlImpl> self = GetWeakPtr<AVCloudLornEngineCtrlImpl>();
    m_updateDelegate->SetAdapterHost(self);
    m_readDelegate->SetAdapterHost(self);
    m_writeDelegate->SetAdapterHost(self);
    AVControlConfig* store = nullptr;
    AVControlConfig::CreateInstance(param, &store);
    // Attach takes over the pointer the factory filled in, so the store goes away with the
    // controller.
    m_store.Attach(store);
}

AVCloudLornEngineCtrlImpl::~AVCloudLornEngineCtrlImpl() = default;

AVConfigValue AVCloudLornEngineCtrlImpl::GetValue() {
    AVConfigValue doc;
    m_store->GetValue(doc);
    return doc;
}

std::string AVCloudLornEngineCtrlImpl::MatchRoleName(int type) {
    AVConfigValue doc;
    return AVControlConfig::MatchRoleName(doc, type);
}

// Works on a fresh copy of the store's document at each call, so the answer follows an update as
// soon as the store has it.
AVConfigValue AVCloudLornEngineCtrlImpl::GetRoleValue(const std::string& role) {
    AVConfigValue doc = GetValue();
    return AVControlConfig::GetRoleValue(doc, role);
}

AVConfigValue AVCloudLornEngineCtrlImpl::GetRoleVideoValue(const std::string& role) {
    AVConfigValue doc = GetValue();
    return AVControlConfig::GetRoleVideoValue(doc, role);
}

AVConfigValue AVCloudLornEngineCtrlImpl::GetRoleAudioValue(const std::string& role) {
    AVConfigValue doc = GetValue();
    return AVControlConfig::GetRoleAudioValue(doc, role);
}

AVConfigValue AVCloudLornEngineCtrlImpl::GetRoleNetValue(const std::string& role) {
    AVConfigValue doc = GetValue();
    return AVControlConfig::GetRoleNetValue(doc, role);
}

bool AVCloudLornEngineCtrlImpl::IsAlreadyUpdateParam() {
    return m_store->IsUpdateComplete();
}

void AVCloudLornEngineCtrlImpl::TryUpdateParamOnlyOnce(AVCallback* cb) {
    VYX_LOGI(LogWriter::kTag, "AVCloudLornEngineCtrl::TryUpdateParamOnlyOnce()...");
    if (m_store->IsUpdateComplete()) {
        AVScopePtr<AVMainThreadTaskSchedule> schedule;
        // With no scheduler there is nothing to post to, and the call ends without completing cb.
        if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
        // The closure captures this smart pointer by value, so the callback does not depend on the
        // caller's own pointer when the task runs.
        AVScopePtr<AVCallback> held(cb);
        // Taken now, so the posted completion reports the bits as they were at the call.
        const unsigned bits = m_bits;
        schedule->PostTask(this,
                           BindClosure(MakeClosure(
                               "tag_ac_AVCloudLornEngineCtrlImplOnTryUpdateParamOnlyOnceComplete",
                               [this, bits, held] { OnTryUpdateParamOnlyOnceComplete(bits, held.get()); })));
        return;
    }
    m_callerCallback = cb;
    AVScopePtr<AVCallbackSafeOnMainThread> wrapper(ScopePtrNew);
    wrapper->SetSink(m_readDelegate.get());
    // A completion during the call still reaches the delegate only at a later Poll.
    wrapper->SetDeferred(true);
    m_store->Read(wrapper.get());
    wrapper->SetDeferred(false);
}

void AVCloudLornEngineCtrlImpl::OnTryUpdateParamOnlyOnceComplete(unsigned bits, AVCallback* cb) {
    if (cb) cb->OnComplete(static_cast<int>(bits), std::string());
}

void AVCloudLornEngineCtrlImpl::Read_OnComplete(int code) {
    // An update may have finished while this read was running, for instance one started by an
    // earlier call; the caller then gets the present bits and no second update starts.
    if (m_store->IsUpdateComplete()) {
        if (m_callerCallback) m_callerCallback->OnComplete(static_cast<int>(m_bits), std::string());
        return;
    }
    m_bits |= code == 0 ? kReadSucceeded : kReadFailed;
    AVScopePtr<AVCallbackSafeOnMainThread> wrapper(ScopePtrNew);
    wrapper->SetSink(m_updateDelegate.get());
    wrapper->SetDeferred(true);
    m_store->Update(wrapper.get());
    // Deferral covers just a completion raised inside Update itself.
    wrapper->SetDeferred(false);
}

void AVCloudLornEngineCtrlImpl::Update_OnComplete(int code) {
    // The cache is rewritten only from a successful update; its outcome is not awaited.
    if (code == 0) m_store->Write(nullptr);
    if (!m_callerCallback) return;
    // The update's bit joins the read's: the tests see 256 | 1 = 257 after a successful update and
    // 256 | 2 = 258 after a failed one.
    m_bits |= code == 0 ? kUpdateSucceeded : kUpdateFailed;
    m_callerCallback->OnComplete(static_cast<int>(m_bits), std::string());
}

void AVCloudLornEngineCtrlImpl::Write_OnComplete(int) {}

}  // namespace korvane::av
