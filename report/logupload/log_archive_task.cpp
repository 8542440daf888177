#include "report/logupload/log_archive_task.h"

#include "runtime/sdk/ac_closure.h"

namespace korvane::av {

LogArchiveTask::LogArchiveTask() : m_task(XPTaskCreate("sdk_task_logzip", 10, 0)) {
    if (m_task && !m_task->Start()) {
        m_task->Release();
        m_task = nullptr;
    }
}

LogArchiveTask::~LogArchiveTask() {
    if (!m_task) return;
    m_task->Stop();
    m_task->Release();
}

bool LogArchiveTask::Build(const std::string& dir, uint32_t start, uint32_t end, const std::string& path,
                           std::shared_ptr<Result> out, CXPTaskBase* back, const CScopeCall& done) {
    if (!m_task || !back) return false;
    back->AddRef();
    const std::shared_ptr<CXPTaskBase> hold(back, [](CXPTaskBase* task) { task->Release(); });
    // The build touches nothing of its owner: it fills out and hands done back to the owner's task,
    // where done is dropped if the owner has gone meanwhile.
    auto work = [dir, start, end, path, out, hold, done] {
        out->result = logreport::BuildLogArchive(dir, start, end, path, out->collected);
        CXPTaskBase::PushTask(hold.get(), done);
    };
    return CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure("LogArchiveBuild", std::move(work)))) != 0;
}

}  // namespace korvane::av
