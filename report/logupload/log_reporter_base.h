#pragma once
// What the two log reporters share: the worker task and its hops, the 30000 ms poll, the identity,
// the request state, the archive building on the archive task and the application of pushed level
// windows to the log writer. A reporter adds its requests, replies, uploads and push-configuration
// records.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/av_https_client.h"
#include "cloud/http_client_sink.h"
#include "report/logupload/log_archive_task.h"
#include "report/logupload/log_report_common.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

class LogReporterBase : public IHttpClientSink, public CAsynCall, public CXPTimer {
public:
    // Seconds since the epoch (the reporter's only clock; times in ms are these x 1000).
    using Clock = std::function<uint64_t()>;

    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kArchiving = 6;  // an archive is being built on the archive task
    static constexpr uint64_t kPollMs = 30000;
    static constexpr uint64_t kDefaultIntervalMs = 1800000;

    // Takes the shared worker task and binds the timer to it; makes the HTTPS client. clock empty: the
    // system clock.
    explicit LogReporterBase(Clock clock);
    // Detaches the sink and stops the timer; to be run on the worker task.
    ~LogReporterBase() override;

    // Stores the identity texts and removes old archives, on the worker task.
    void SetAppInfo(std::string appId, std::string openId, std::string version);
    // Arms the 30000 ms poll and, when idle, handles stored windows and asks the service at once.
    void ReportLog();
    // One poll: stored windows, ended windows' uploads, or a configuration request once the interval
    // has passed since the last one.
    void TimerPoll();
    void OnTimer(unsigned int timer_id) override;

    // For observers on any thread: the state and the interval (ms).
    uint32_t State() const { return m_reporterState.load(); }
    uint64_t IntervalMs() const { return m_interval.load(); }
    // The shared task the reporter runs on.
    CXPTaskBase* Task() const { return m_task.get(); }

protected:
    // Deletes reporter on its task (at once when called there or when the task does not run).
    static void DestroyOnTask(LogReporterBase* reporter);

    bool OnWorker() const { return m_task.get() && CXPTaskBase::GetCurrentTask() == m_task.get(); }
    // Posts fn as the named hop when off the worker task; false when already there.
    template <class F>
    bool Hop(const char* name, F fn) {
        if (OnWorker()) return false;
        if (m_task.get()) CXPTaskBase::PushTask(m_task.get(), BindClosure(MakeClosure(name, std::move(fn))));
        return true;
    }
    uint64_t NowS() const { return m_clock(); }
    uint64_t NowMs() const { return NowS() * 1000; }

    // The reporter's own steps of a poll.
    virtual void dealLogColourLocalConfig() = 0;
    virtual bool hasPendingWindows() const = 0;
    virtual void reportLogColourFile() = 0;
    virtual void fetchLogReportInfo() = 0;
    // Removes the first window of seq from the push-configuration file.
    virtual void removeColourWindow(const std::string& seq) = 0;

    // The window upload of m_currentSeq ended: the archive goes and, when ok, the window and its log
    // files too; then the next pending window.
    void onUploadLogColourFile(bool ok);
    // Uploads the archive of the first pending window whose target is allowed (targets never allowed
    // leave the file), or, when none is left, asks the service. targetOf(window) is the upload url;
    // send(window) sends m_currentArchivePath, false when it could not be sent.
    template <class W, class Target, class Send>
    void reportWindows(std::deque<W>& pending, Target targetOf, Send send);
    // False, after logging, when url is not an allowed upload target.
    static bool windowTargetAllowed(const std::string& url, const std::string& seq);

    // The reporter's text functions of the push-configuration file.
    template <class W>
    using ReadWindowsText = std::vector<W> (*)(std::string_view text);
    template <class W>
    using WindowsText = std::string (*)(std::string_view old, bool append, const std::vector<W>& list);
    // The windows of the push-configuration file (none when there is no log directory).
    template <class W>
    std::vector<W> readWindowFile(ReadWindowsText<W> read);
    // Writes list to the push-configuration file, after its old windows when append.
    template <class W>
    void saveWindowFile(const std::vector<W>& list, bool append, WindowsText<W> text);
    // Removes the first window of seq from the push-configuration file.
    template <class W>
    void removeWindowFromFile(const std::string& seq, ReadWindowsText<W> read, WindowsText<W> text);

    // Applies stored windows at now: an active one's level, else the fallback of the last ended one;
    // ended ones are queued for upload.
    template <class W>
    void applyWindows(const std::vector<W>& windows, std::deque<W>& ended);
    // The first window of list active now sets the file level.
    template <class W>
    void enableLogColour(const std::vector<W>& list);
    // The file level name a new window falls back to: the fallback of a stored window active now (a
    // window pushed during another must not keep the raised level), else the file level in force.
    template <class W>
    std::string baseLogLevelName(const std::vector<W>& stored);

    // Called back on the worker task with the archive path and the outcome of its build.
    using ArchiveDone = std::function<void(const std::string& archive, const LogArchiveTask::Result& built)>;
    // Starts building the archive of [start, end] for the current seq on the archive task (state
    // kArchiving until next runs); false when no archive can be named safely or the task is not running.
    bool dealLogFile(uint32_t start, uint32_t end, ArchiveDone next);
    // Removes this identity's old archives from the log directory.
    void deleteOldReportFile();
    // Deletes the current archive (logging failureLine when that fails).
    void removeCurrentArchive(const char* failureLine);
    // Deletes the log files of the last archive.
    void deleteCollectedFiles();

    Clock m_clock;
    std::string m_appId;
    std::string m_openId;
    std::string m_sdkVersion;
    std::string m_systemVersion = "unkown";
    std::string m_systemType;
    std::string m_currentArchivePath;
    std::string m_currentSeq;
    std::vector<std::string> m_collectedFiles;
    std::atomic<uint32_t> m_reporterState{kIdle};
    AVScopePtr<AVHttpsClient> m_client;
    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
    LogArchiveTask m_archiver;
    std::atomic<uint64_t> m_interval{kDefaultIntervalMs};
    uint64_t m_lastRequestMs = 0;

private:
    static bool Active(int64_t start, int64_t end, int64_t now) { return start <= now && now < end; }
    static void SetFileLevel(int level);
};

template <class W>
void LogReporterBase::applyWindows(const std::vector<W>& windows, std::deque<W>& ended) {
    if (windows.empty()) return;
    // Whole seconds as an unsigned 32-bit number, compared with the windows' (shifted) times.
    const int64_t now = static_cast<uint32_t>(NowS());
    bool active = false;
    const W* lastEnded = nullptr;
    for (const auto& w : windows) {
        if (Active(w.start, w.end, now)) {
            int file = 0, console = 0;
            LogWriter::GetInstance()->GetLogLevel(file, console);
            SetFileLevel(logreport::logLevelConvertToInt(w.logLevel));
            VYX_LOGE(logreport::kTag, "start loglevel:%d", file);
            active = true;
        } else if (static_cast<int64_t>(w.end) <= now) {
            ended.push_back(w);
            lastEnded = &w;
        }
    }
    if (!active && lastEnded) {
        const int level = logreport::logLevelConvertToInt(lastEnded->defaultLogLevel);
        SetFileLevel(level);
        VYX_LOGE(logreport::kTag, "reset loglevel:%d", level);
    }
}

template <class W>
void LogReporterBase::enableLogColour(const std::vector<W>& list) {
    const int64_t now = static_cast<uint32_t>(NowS());
    for (const auto& w : list) {
        if (Active(w.start, w.end, now)) {
            SetFileLevel(logreport::logLevelConvertToInt(w.logLevel));
            return;
        }
    }
}

template <class W>
std::string LogReporterBase::baseLogLevelName(const std::vector<W>& stored) {
    const int64_t now = static_cast<uint32_t>(NowS());
    for (const auto& w : stored)
        if (Active(w.start, w.end, now)) return w.defaultLogLevel;
    int file = 0, console = 0;
    LogWriter::GetInstance()->GetLogLevel(file, console);
    return logreport::logLevelConvertToStr(file);
}

template <class W, class Target, class Send>
void LogReporterBase::reportWindows(std::deque<W>& pending, Target targetOf, Send send) {
    while (!pending.empty()) {
        const W window = pending.front();
        pending.pop_front();
        m_currentSeq = window.seq;
        if (!windowTargetAllowed(targetOf(window), window.seq)) {
            // A target that can never be used: the window leaves the file, its logs stay.
            removeColourWindow(window.seq);
            continue;
        }
        const bool started = dealLogFile(
            static_cast<uint32_t>(window.start), static_cast<uint32_t>(window.end),
            [this, &pending, window, send](const std::string& archive, const LogArchiveTask::Result& built) {
                if (built.result == logreport::ArchiveResult::Failed) {
                    // The logs stay and so does the window: a later poll tries again.
                    VYX_LOGE(logreport::kTag, "reportLogColourFile archive failed, seq=%s kept",
                             window.seq.c_str());
                    pending.clear();
                    m_reporterState = kIdle;
                    return;
                }
                if (built.result == logreport::ArchiveResult::NoFiles) {
                    onUploadLogColourFile(true);
                    return;
                }
                m_currentArchivePath = archive;
                if (!send(window)) pending.clear();
            });
        if (!started) {
            pending.clear();
            m_reporterState = kIdle;
        }
        return;
    }
    m_reporterState = kIdle;
    fetchLogReportInfo();
}

template <class W>
std::vector<W> LogReporterBase::readWindowFile(ReadWindowsText<W> read) {
    const std::string path = logreport::PushConfigPath();
    if (path.empty()) {
        VYX_LOGE(logreport::kTag, "LogFileDir is empty");
        return {};
    }
    return read(logreport::ReadPushConfig(path));
}

template <class W>
void LogReporterBase::saveWindowFile(const std::vector<W>& list, bool append, WindowsText<W> text) {
    const std::string path = logreport::PushConfigPath();
    if (path.empty()) {
        VYX_LOGE(logreport::kTag, "LogFileDir is empty");
        return;
    }
    const std::string old = append ? logreport::ReadPushConfig(path) : std::string();
    if (!logreport::WritePushConfig(path, text(old, append, list)))
        VYX_LOGE(logreport::kTag, "saveColourConfigData write failed");
}

template <class W>
void LogReporterBase::removeWindowFromFile(const std::string& seq, ReadWindowsText<W> read,
                                           WindowsText<W> text) {
    std::vector<W> windows = readWindowFile(read);
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->seq == seq) {
            windows.erase(it);
            saveWindowFile(windows, false, text);
            return;
        }
    }
}

}  // namespace korvane::av
