/*
 * Drives a log reporter on one worker task: public calls hop there, a repeating timer polls, and
 * an idle poll applies stored level windows, then uploads ended ones or asks the service for
 * configuration. m_reporterState gates this, since ReportLog and TimerPoll start nothing unless it
 * is kIdle. An archive is built on another task and its result returns to the worker through a
 * bound closure, where the derived reporter sends it. SetAppInfo has to come before ReportLog,
 * because dealLogFile names archives by the app id and refuses an empty one.
 */
#include "report/logupload/log_reporter_base.h"

#include <sys/time.h>
#include <unistd.h>

#include "platform/settings/settings.h"
#include "report/logupload/log_report_common.h"

namespace korvane::av {
namespace {

using namespace logreport;

uint64_t SystemSeconds() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec);
}

LogWriter* Writer() {
    return LogWriter::GetInstance();
}

}  // namespace

// The timer base is built before the member m_task exists, so it starts without a task and is
// given one in the body. An empty clock is replaced here, which lets NowS call m_clock unchecked.
LogReporterBase::LogReporterBase(Clock clock)
    : CXPTimer(0, nullptr), m_clock(clock ? std::move(clock) : SystemSeconds) {
    SetTimerTask(m_task.get());
    AVHttpsClient* raw = nullptr;
    if (av_create_httpsclient(&raw)) m_client.Attach(raw);
}

LogReporterBase::~LogReporterBase() {
    if (m_client) {
        m_client->SetSink(nullptr);
        m_client->CancelDownload();
    }
    KillTimer(0xFFFFFFFF);
}

void LogReporterBase::DestroyOnTask(LogReporterBase* reporter) {
    if (!reporter) return;
    CXPTaskBase* task = reporter->Task();
    if (!task || CXPTaskBase::GetCurrentTask() == task) {
        delete reporter;
        return;
    }
    // The reporter's hops must be dropped on the thread that runs them. A task that does not run
    // has no such thread: the reporter goes at once, or, when the task stops before reaching the
    // deletion, once the task's loop has run its last call (on its own thread or the stopping one).
    auto destroy = [reporter] { delete reporter; };
    // A result of 0 is taken as not queued, so the deletion happens here. Otherwise one of the two
    // closures owns it, and deleting here as well would free the reporter twice.
    if (CXPTaskBase::PushTaskWhileRunning(
            task, reporter->BindClosure(MakeClosure("DestroyInstance", destroy)), destroy) == 0) {
        delete reporter;
    }
}

void LogReporterBase::SetAppInfo(std::string appId, std::string openId, std::string version) {
    // Posted so that a repeated start never changes the identity under a request in flight.
    if (Hop("SetAppInfo", [this, appId, openId, version] { SetAppInfo(appId, openId, version); })) return;
    m_appId = std::move(appId);
    m_openId = std::move(openId);
    m_sdkVersion = std::move(version);
    // Has to follow the assignments, as the archives to delete are looked up by m_appId and
    // m_openId.
    deleteOldReportFile();
}

void LogReporterBase::ReportLog() {
    if (Hop("ReportLog", [this] { ReportLog(); })) return;
    SetTimer(kPollMs, 0, 0);
    if (!m_client || m_reporterState != kIdle) return;
    m_client->SetSink(this);
    m_client->SetRequestTimeout(5000, 10000, 0);
    dealLogColourLocalConfig();
    if (hasPendingWindows())
        reportLogColourFile();
    else
        fetchLogReportInfo();
}

void LogReporterBase::OnTimer(unsigned int) {
    TimerPoll();
}

void LogReporterBase::TimerPoll() {
    if (Hop("TimerPoll", [this] { TimerPoll(); })) return;
    if (!m_client || m_reporterState != kIdle) return;
    dealLogColourLocalConfig();
    if (hasPendingWindows()) {
        reportLogColourFile();
        return;
    }
    // With the default 1800000 ms, a request at second 1600000000 is followed by the next at
    // 1600001800, not at 1600001799 (1799000 ms). The subtraction is unsigned: a clock set back
    // wraps to a huge value and asks at once.
    if (NowMs() - m_lastRequestMs >= m_interval) fetchLogReportInfo();
}

void LogReporterBase::SetFileLevel(int level) {
    int file = 0, console = 0;
    Writer()->GetLogLevel(file, console);
    Writer()->SetLogLevel(level, console);
}

bool LogReporterBase::dealLogFile(uint32_t start, uint32_t end, ArchiveDone next) {
    m_collectedFiles.clear();
    m_currentArchivePath.clear();
    const std::string dir = Writer()->GetLogFileDir();
    if (m_appId.empty() || !IsSafeName(m_appId) || !IsSafeName(m_openId) || !IsSafeName(m_currentSeq)) {
        VYX_LOGE(kTag, "dealLogFile archive name of unsafe characters, nothing zipped");
        return false;
    }
    const std::string archive = dir + "/" + m_appId + "_" + m_openId + "_" + m_currentSeq + ".zip";
    auto built = std::make_shared<LogArchiveTask::Result>();
    // The archive task fills built and the closure copies from it on the worker, so the archive
    // task does not touch m_collectedFiles.
    const CScopeCall done = BindClosure(MakeClosure("OnArchiveBuilt", [this, archive, built, next] {
        m_collectedFiles = built->collected;
        if (built->result == ArchiveResult::Failed)
            VYX_LOGE(kTag, "dealLogFile archive could not be written");
        next(archive, *built);
    }));
    if (!m_archiver.Build(dir, start, end, archive, built, m_task.get(), done)) return false;
    m_reporterState = kArchiving;
    return true;
}

void LogReporterBase::deleteOldReportFile() {
    DeleteOldReportFiles(Writer()->GetLogFileDir(), m_appId, m_openId);
}

void LogReporterBase::removeCurrentArchive(const char* failureLine) {
    if (m_currentArchivePath.empty()) return;
    if (unlink(m_currentArchivePath.c_str()) != 0) VYX_LOGE(kTag, "%s", failureLine);
    m_currentArchivePath.clear();
}

void LogReporterBase::deleteCollectedFiles() {
    if (!m_collectedFiles.empty()) Writer()->DeleteFiles(m_collectedFiles);
    m_collectedFiles.clear();
}

bool LogReporterBase::windowTargetAllowed(const std::string& url, const std::string& seq) {
    if (UploadUrlAllowed(url, vyx::settings::LogUploadHosts())) return true;
    VYX_LOGE(kTag, "reportLogColourFile upload target %s not allowed, seq=%s dropped", UrlForLog(url).c_str(),
             seq.c_str());
    return false;
}

void LogReporterBase::onUploadLogColourFile(bool ok) {
    VYX_LOGE(kTag, "onUploadLogColourFile :%s", ok ? "sucess" : "failed");
    m_reporterState = kIdle;
    removeCurrentArchive("onUploadLogColourFile remove temp zip file failed");
    // ok is also true for a window that matched no log files; it must leave the file too, or later
    // polls would queue it again.
    if (ok) {
        removeColourWindow(m_currentSeq);
        deleteCollectedFiles();
    }
    reportLogColourFile();
}

}  // namespace korvane::av
