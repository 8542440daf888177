#include "cloud/i_multi_video_cs_cmd_callback.h"

#include <memory>

#include "cloud/av_node_marks.h"
#include "cloud/report_margin_manager.h"
#include "cloud/schedule_hop.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

IMultiVideoCsCmdCallback::IMultiVideoCsCmdCallback(MultiVideoCsCmdCallback* target, int, int kind)
    : m_target(target), m_kind(kind) {}

IMultiVideoCsCmdCallback::~IMultiVideoCsCmdCallback() {
    VYX_LOGD("IMultiVideoCsCmdCallback", "IMultiVideoCsCmdCallback::~IMultiVideoCsCmdCallback");
}

// The hop owns the adapter: it is deleted once the step has run, or with the hop when it never runs
// (the application stopped polling and the process exits with the result still queued, or the
// schedule is already gone).
template <class F>
void IMultiVideoCsCmdCallback::OnMainThread(const char* name, F step) {
    RunOnScheduleThread<AVMainThreadTaskSchedule>(
        this, name, [owner = std::unique_ptr<IMultiVideoCsCmdCallback>(this), step] { step(); });
}

void IMultiVideoCsCmdCallback::OnSuccess(int, const CBIBuffer& payload) {
    if (m_kind == kKindAppCommand) MarkNode(kPathEnterRoom, kNodeAppAnswer, 0);
    m_payload.Append(payload.GetNativeBuf(), payload.GetSize());
    ReportMarginManager::GetInstance().Mark01Begin();
    OnMainThread("tag_ac_IMultiVideoCsCmdCallbackOnSuccess", [this] {
        ReportMarginManager::GetInstance().Mark01End();
        DeliverSuccess();
    });
}

void IMultiVideoCsCmdCallback::OnError(int, int code, const std::string& info) {
    if (m_kind == kKindAppCommand) MarkNode(kPathEnterRoom, kNodeAppAnswer, code);
    m_errorInfo = info;
    OnMainThread("tag_ac_IMultiVideoCsCmdCallbackOnError", [this, code] { DeliverError(code); });
}

void IMultiVideoCsCmdCallback::DeliverSuccess() {
    if (m_target) m_target->OnSuccess(m_payload);
}

void IMultiVideoCsCmdCallback::DeliverError(int code) {
    if (m_target) m_target->OnError(code, m_errorInfo);
}

}  // namespace korvane::av
