#pragma once
// The log reporter of deployments in the S3 region: the same 30000 ms poll, pushed level windows and
// requested uploads as LogReporter, but the configuration is one signed GET to the region's log host
// whose flat reply names a single upload target, and archives are PUT to object storage with the
// reply's credentials. It has no user-triggered uploads. Everything runs on the shared worker task.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "report/logupload/log_param_json.h"
#include "report/logupload/log_reporter_instance.h"

namespace korvane::av {

class LogReporterForS3 : public LogReporterInstance<LogReporterForS3> {
public:
    // States of m_reporterState besides kIdle and kArchiving.
    enum : uint32_t {
        kFetchingConfig = 1,
        kUploadingRequested = 3,
        kUploadingWindow = 4,
    };

    // A reporter on clock (the system clock when empty).
    explicit LogReporterForS3(Clock clock = {}) : LogReporterInstance(std::move(clock)) {}

    // Posted to the worker task like the other calls; does nothing there (no user-triggered uploads).
    bool LogReportInitiative(int kind, uint64_t timeMs);

    void OnDownloadComplete(IHttpClient* client, unsigned code) override;

private:
    void dealLogColourLocalConfig() override;
    bool hasPendingWindows() const override { return !m_pendingWindows.empty(); }
    void reportLogColourFile() override;
    void fetchLogReportInfo() override;

    void requestReportInfo(const std::string& baseUrl);
    void onFetchLogReportInfo(const uint8_t* data, unsigned length);
    void reportLogInfo();
    // Puts the current archive to the record's url in state; false when it could not be sent.
    bool upload(const LogParamJsonForS3& record, uint32_t state);
    void onUploadLogFile();
    void saveColourConfigData(const std::vector<LogParamJsonForS3>& list, bool append);
    std::vector<LogParamJsonForS3> readColourConfigData();
    void removeColourWindow(const std::string& seq) override;

    std::deque<LogParamJsonForS3> m_pendingUploads;
    std::deque<LogParamJsonForS3> m_pendingWindows;
};

}  // namespace korvane::av
