#pragma once
// The log reporter: lets the log service raise the SDK's file log level for pushed time windows and
// collects log files. It polls the service every 30000 ms (at most once per interval), keeps pushed
// windows in the push-configuration file, zips the log files of ended windows, requested windows and
// user-triggered uploads (a gesture on the audio switches or a log directory change) and uploads them
// to object storage. Everything runs on the shared worker task "sdk_task_default"; calls from other
// threads are posted there. Outcomes only reach the log.
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "report/logupload/log_param_json.h"
#include "report/logupload/log_reporter_instance.h"

namespace korvane::av {

class LogReporter : public LogReporterInstance<LogReporter> {
public:
    // States of m_reporterState besides kIdle and kArchiving.
    enum : uint32_t {
        kFetchingConfig = 1,
        kFetchingInitiative = 2,
        kUploadingRequested = 4,
        kUploadingWindow = 5,
    };
    static constexpr uint64_t kInitiativeGapMs = 600000;

    // A reporter on clock (the system clock when empty); the process one comes from GetInstance.
    explicit LogReporter(Clock clock = {}) : LogReporterInstance(std::move(clock)) {}

    // One enable of audio switch kind (0..3) at timeMs (whole seconds x 1000); five of one kind in
    // five different seconds within 8000 ms ask for a user-triggered upload. True when they did.
    bool LogReportInitiative(int kind, uint64_t timeMs);
    // The log directory was changed: old archives there go, and a pending user upload is asked for.
    void LogReportInitiativeForLogPathChange();

    void OnDownloadComplete(IHttpClient* client, unsigned code) override;

private:
    void dealLogColourLocalConfig() override;
    bool hasPendingWindows() const override { return !m_pendingWindows.empty(); }
    void reportLogColourFile() override;
    void fetchLogReportInfo() override;

    void fetchLogReportInfoInitiative();
    void requestReportInfo(const std::string& baseUrl);
    void onFetchLogReportInfo(const uint8_t* data, unsigned length);
    void onFetchLogReportInfoInitiative(const uint8_t* data, unsigned length);
    void reportLogInfo();
    bool uploadLogFile(const LogParamJson& entry);
    void onUploadLogFile(bool ok);
    void saveColourConfigData(const std::vector<LogColourParamJson>& list, bool append);
    std::vector<LogColourParamJson> readColourConfigData();
    void removeColourWindow(const std::string& seq) override;
    void checkLogReportForLogPathChange();

    std::deque<LogParamJson> m_pendingUploads;
    std::deque<LogColourParamJson> m_pendingWindows;
    std::array<std::array<uint64_t, 5>, 4> m_gestureMs{};
    uint64_t m_lastUserRequestMs = 0;
    bool m_pathChangePending = false;
    bool m_logsRequested = false;
};

}  // namespace korvane::av
