#pragma once
// The log reporter: lets the log service raise the SDK's file log level for pushed time windows and
// collects log files. It polls the service every 30000 ms (at most once per interval), keeps pushed
// windows in the push-configuration file, zips the log files of ended windows, requested windows and
// user-triggered uploads (a gesture on the audio switches or a log directory change) and uploads them
// to object storage. Everything runs on the shared worker task "sdk_task_default"; calls from other
// threads are posted there. Outcomes only reach the log.
#include <array>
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

class LogReporter : public IHttpClientSink, public CAsynCall, public CXPTimer {
public:
    // Seconds since the epoch (the reporter's only clock; times in ms are these x 1000).
    using Clock = std::function<uint64_t()>;

    // States of m_reporterState.
    enum : uint32_t {
        kIdle = 0,
        kFetchingConfig = 1,
        kFetchingInitiative = 2,
        kUploadingRequested = 4,
        kUploadingWindow = 5,
        kArchiving = 6,  // an archive is being built on the archive task
    };
    static constexpr uint64_t kPollMs = 30000;
    static constexpr uint64_t kDefaultIntervalMs = 1800000;
    static constexpr uint64_t kInitiativeGapMs = 600000;

    // The process reporter on the system clock, created on the first call.
    static LogReporter* GetInstance();
    // Deletes the process reporter (on the worker task).
    static void DestroyInstance();

    // A reporter on clock (the system clock when empty); the process one comes from GetInstance.
    explicit LogReporter(Clock clock = {});
    // Detaches the sink, stops the timer and releases the client and the task; to be run on the
    // worker task.
    ~LogReporter() override;

    // Stores the identity texts and removes old archives, on the worker task.
    void SetAppInfo(std::string appId, std::string openId, std::string version);
    // Arms the 30000 ms poll and, when idle, handles stored windows and asks the service at once.
    void ReportLog();
    // One enable of audio switch kind (0..3) at timeMs (whole seconds x 1000); five of one kind in
    // five different seconds within 8000 ms ask for a user-triggered upload. True when they did.
    bool LogReportInitiative(int kind, uint64_t timeMs);
    // The log directory was changed: old archives there go, and a pending user upload is asked for.
    void LogReportInitiativeForLogPathChange();
    // One poll.
    void TimerPoll();

    void OnDownloadComplete(IHttpClient* client, unsigned code) override;
    void OnTimer(unsigned int timer_id) override;

    // For observers on any thread: the state and the interval (ms).
    uint32_t State() const { return m_reporterState.load(); }
    uint64_t IntervalMs() const { return m_interval.load(); }
    // The shared task the reporter runs on.
    CXPTaskBase* Task() const { return m_task.get(); }

private:
    bool OnWorker() const;
    // Posts fn as the named hop when off the worker task; false when already there.
    template <class F>
    bool Hop(const char* name, F fn);

    uint64_t NowS() const;
    uint64_t NowMs() const { return NowS() * 1000; }

    void fetchLogReportInfo();
    void fetchLogReportInfoInitiative();
    void requestReportInfo(const std::string& baseUrl);
    void onFetchLogReportInfo(const uint8_t* data, unsigned length);
    void onFetchLogReportInfoInitiative(const uint8_t* data, unsigned length);
    void reportLogInfo();
    bool uploadLogFile(const LogParamJson& entry);
    void onUploadLogFile(bool ok);
    void dealLogColourLocalConfig();
    void enableLogColour(const std::vector<LogColourParamJson>& list);
    void reportLogColourFile();
    void onUploadLogColourFile(bool ok);
    void saveColourConfigData(const std::vector<LogColourParamJson>& list, bool append);
    std::vector<LogColourParamJson> readColourConfigData();
    // Removes the first window of seq from the push-configuration file.
    void removeColourWindow(const std::string& seq);
    // The file level name a new window falls back to: the fallback of a window active now, else the
    // file level in force.
    std::string baseLogLevelName();
    // Called back on the worker task with the archive path and the outcome of its build.
    using ArchiveDone = std::function<void(const std::string& archive, const LogArchiveTask::Result& built)>;
    // Starts building the archive of [start, end] for the current seq on the archive task (state
    // kArchiving until next runs); false when no archive can be named safely or the task is not running.
    bool dealLogFile(uint32_t start, uint32_t end, ArchiveDone next);
    void deleteOldReportFile();
    void checkLogReportForLogPathChange();
    void removeCurrentArchive(const char* failureLine);

    Clock m_clock;
    std::string m_appId;
    std::string m_openId;
    std::string m_sdkVersion;
    std::string m_systemVersion = "unkown";
    std::string m_systemType;
    std::string m_currentArchivePath;
    std::string m_currentSeq;
    std::deque<LogParamJson> m_pendingUploads;
    std::deque<LogColourParamJson> m_pendingWindows;
    std::vector<std::string> m_collectedFiles;
    std::atomic<uint32_t> m_reporterState{kIdle};
    AVScopePtr<AVHttpsClient> m_client;
    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
    LogArchiveTask m_archiver;
    std::array<std::array<uint64_t, 5>, 4> m_gestureMs{};
    std::atomic<uint64_t> m_interval{kDefaultIntervalMs};
    uint64_t m_lastRequestMs = 0;
    uint64_t m_lastUserRequestMs = 0;
    bool m_pathChangePending = false;
    bool m_logsRequested = false;
};

}  // namespace korvane::av
