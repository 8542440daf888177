#pragma once
// The log reporter of deployments in the S3 region: the same 30000 ms poll, pushed level windows and
// requested uploads as LogReporter, but the configuration is one signed GET to the region's log host
// whose flat reply names a single upload target, and archives are PUT to object storage with the
// reply's credentials. It has no user-triggered uploads. Everything runs on the shared worker task.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "cloud/av_https_client.h"
#include "cloud/http_client_sink.h"
#include "report/logupload/log_archive_task.h"
#include "report/logupload/log_param_json.h"
#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

class LogReporterForS3 : public IHttpClientSink, public CAsynCall, public CXPTimer {
public:
    // Seconds since the epoch.
    using Clock = std::function<uint64_t()>;

    enum : uint32_t {
        kIdle = 0,
        kFetchingConfig = 1,
        kUploadingRequested = 3,
        kUploadingWindow = 4,
        kArchiving = 6,  // an archive is being built on the archive task
    };
    static constexpr uint64_t kPollMs = 30000;
    static constexpr uint64_t kDefaultIntervalMs = 1800000;

    // The process reporter on the system clock, created on the first call.
    static LogReporterForS3* GetInstance();
    // Deletes the process reporter (on the worker task).
    static void DestroyInstance();

    // A reporter on clock (the system clock when empty).
    explicit LogReporterForS3(Clock clock = {});
    // To be run on the worker task.
    ~LogReporterForS3() override;

    // Stores the identity texts and removes old archives, on the worker task.
    void SetAppInfo(std::string appId, std::string openId, std::string version);
    // Arms the poll and, when idle, handles stored windows and asks the service at once.
    void ReportLog();
    // Posted to the worker task like the other calls; does nothing there (no user-triggered uploads).
    bool LogReportInitiative(int kind, uint64_t timeMs);
    // One poll.
    void TimerPoll();

    void OnDownloadComplete(IHttpClient* client, unsigned code) override;
    void OnTimer(unsigned int timer_id) override;

    uint32_t State() const { return m_reporterState.load(); }
    uint64_t IntervalMs() const { return m_interval.load(); }
    CXPTaskBase* Task() const { return m_task.get(); }

private:
    bool OnWorker() const;
    template <class F>
    bool Hop(const char* name, F fn);
    uint64_t NowS() const { return m_clock(); }
    uint64_t NowMs() const { return NowS() * 1000; }

    void fetchLogReportInfo();
    void requestReportInfo(const std::string& baseUrl);
    void onFetchLogReportInfo(const uint8_t* data, unsigned length);
    void reportLogInfo();
    // Puts the current archive to the record's url in state; false when it could not be sent.
    bool upload(const LogParamJsonForS3& record, uint32_t state);
    void onUploadLogFile();
    void dealLogColourLocalConfig();
    void enableLogColour(const std::vector<LogParamJsonForS3>& list);
    void reportLogColourFile();
    void onUploadLogColourFile(bool ok);
    void saveColourConfigData(const std::vector<LogParamJsonForS3>& list, bool append);
    std::vector<LogParamJsonForS3> readColourConfigData();
    void removeColourWindow(const std::string& seq);
    std::string baseLogLevelName();
    // Called back on the worker task with the archive path and the outcome of its build.
    using ArchiveDone = std::function<void(const std::string& archive, const LogArchiveTask::Result& built)>;
    // Starts building the archive of [start, end] for the current seq on the archive task (state
    // kArchiving until next runs); false when no archive can be named safely or the task is not running.
    bool dealLogFile(uint32_t start, uint32_t end, ArchiveDone next);
    void deleteOldReportFile();
    void removeCurrentArchive(const char* failureLine);

    Clock m_clock;
    std::string m_appId;
    std::string m_openId;
    std::string m_sdkVersion;
    std::string m_systemVersion = "unkown";
    std::string m_systemType;
    std::string m_currentArchivePath;
    std::string m_currentSeq;
    std::deque<LogParamJsonForS3> m_pendingUploads;
    std::deque<LogParamJsonForS3> m_pendingWindows;
    std::vector<std::string> m_collectedFiles;
    std::atomic<uint32_t> m_reporterState{kIdle};
    AVScopePtr<AVHttpsClient> m_client;
    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
    LogArchiveTask m_archiver;
    std::atomic<uint64_t> m_interval{kDefaultIntervalMs};
    uint64_t m_lastRequestMs = 0;
};

}  // namespace korvane::av
