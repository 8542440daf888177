/*
 * Turns the service's flat reply into one of two kinds of work: an upload done at once, or a level
 * window that is stored and uploaded after it ends. The base's poll calls fetchLogReportInfo, the
 * reply arrives in OnDownloadComplete, and the record goes into m_pendingUploads or into the
 * push-configuration file, from which later polls fill m_pendingWindows. Configuration requests
 * and uploads share one client and one completion callback, so m_reporterState has to be set
 * before each send: it tells the callback what finished.
 */
#include "report/logupload/log_reporter_for_s3.h"

#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <map>
#include <mutex>

#include "cloud/im_channel.h"
#include "platform/settings/settings.h"
#include "report/logupload/log_report_common.h"
#include "runtime/base/strutf16.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

using namespace logreport;

}  // namespace

bool LogReporterForS3::LogReportInitiative(int kind, uint64_t timeMs) {
    Hop("LogReportInitiative", [this, kind, timeMs] { LogReportInitiative(kind, timeMs); });
    return false;
}

void LogReporterForS3::fetchLogReportInfo() {
    // Set before sending, so a failed request counts towards the interval too; otherwise idle
    // polls would repeat it every 30000 ms.
    m_lastRequestMs = NowMs();
    m_reporterState = kFetchingConfig;
    const std::string host =
        IMChannel::s_testEnv ? vyx::settings::LogS3TestHost() : vyx::settings::LogS3Host();
    requestReportInfo("https://" + host + "/log?");
}

void LogReporterForS3::requestReportInfo(const std::string& baseUrl) {
    m_systemType = "mac";
    m_systemVersion = util::GetDeviceInfo().os_version;
    const QueryFields fields{m_sdkVersion, m_openId, m_appId, m_systemVersion};
    const std::string query = BuildS3Query(fields, static_cast<time_t>(NowS()));
    // The signature covers the query text exactly as sent, so sign is appended after it and
    // nothing in query may change once signed.
    const std::string url = baseUrl + query + "&sign=" + SignQuery(query, vyx::settings::LogSignKey());
    // Only the base url is logged, which keeps the identity and the signature out of the log.
    VYX_LOGE(kTag, "requestReportInfo %s state=%u", UrlForLog(baseUrl).c_str(), m_reporterState.load());
    if (!m_client->DownloadToBuffer(xp::strutf16(xp::strutf8(url.c_str())), nullptr)) {
        VYX_LOGE(kTag, "requestReportInfo not sent");
        m_reporterState = kIdle;
    }
}

void LogReporterForS3::OnDownloadComplete(IHttpClient* client, unsigned code) {
    if (Hop("OnDownloadComplete", [this, client, code] { OnDownloadComplete(client, code); })) return;
    VYX_LOGE(kTag, "LogReporterForS3 OnDownloadComplete: %d m_reporterState:%d", static_cast<int>(code),
             static_cast<int>(m_reporterState.load()));
    if (code > 1) {
        VYX_LOGE(kTag, "get log info failed. dwErrorCode %d , dwStatusCode %d. state=%d",
                 static_cast<int>(code), m_client ? m_client->GetStatusCode() : 0,
                 static_cast<int>(m_reporterState.load()));
        m_reporterState = kIdle;
        return;
    }
    std::vector<uint8_t> reply;
    uint8_t* data = nullptr;
    unsigned length = 0;
    // Copied because handling the reply can start another request on the same client, which may
    // reuse its buffer. Without a body the handlers see length 0.
    if (m_client && m_client->GetDownloadedBuffer(&data, &length)) reply.assign(data, data + length);
    switch (m_reporterState.load()) {
        case kFetchingConfig:
            onFetchLogReportInfo(reply.data(), static_cast<unsigned>(reply.size()));
            break;
        case kUploadingRequested:
            onUploadLogFile();
            break;
        case kUploadingWindow:
            onUploadLogColourFile(true);
            break;
        default:
            VYX_LOGE(kTag, "http request success, but state is invalid. state=%d",
                     static_cast<int>(m_reporterState.load()));
            m_reporterState = kIdle;
    }
}

void LogReporterForS3::onFetchLogReportInfo(const uint8_t* data, unsigned length) {
    const S3Reply reply = ParseS3Reply({data, length}, static_cast<time_t>(NowS()));
    // Seconds become milliseconds, e.g. 600 gives 600000; with 0 the interval in force stays.
    if (reply.intervalS > 0) m_interval = static_cast<uint64_t>(reply.intervalS) * 1000;
    if (reply.clearPending) {
        VYX_LOGE(kTag, "FetchTimeInterval=%llu", static_cast<unsigned long long>(m_interval.load()));
        m_pendingUploads.clear();
    }
    if (reply.outcome == ReplyOutcome::Idle) {
        m_reporterState = kIdle;
        return;
    }
    if (reply.outcome == ReplyOutcome::Proceed && reply.hasRecord) {
        LogParamJsonForS3 record = reply.record;
        if (record.logLevel == kPlainUploadLevel) {
            m_pendingUploads.push_back(record);
        } else if (!record.logLevel.empty()) {
            // The fallback has to be read before the record is saved and applied. With the file
            // level at INFO and a DEBUG record, reading it later would find the record itself
            // among the stored windows, or the raised level DEBUG.
            record.defaultLogLevel = baseLogLevelName(readColourConfigData());
            saveColourConfigData({record}, true);
            enableLogColour(std::vector<LogParamJsonForS3>{record});
        }
        VYX_LOGE(kTag, "Ondownload Complete seq=%s", record.seq.c_str());
    }
    // Needed without a new upload as well: on an empty queue it is what sets the state back to
    // kIdle.
    reportLogInfo();
}

void LogReporterForS3::reportLogInfo() {
    while (!m_pendingUploads.empty()) {
        const LogParamJsonForS3 record = m_pendingUploads.front();
        m_pendingUploads.pop_front();
        m_currentSeq = record.seq;
        if (!UploadUrlAllowed(record.url, vyx::settings::LogUploadHosts())) {
            VYX_LOGE(kTag, "reportLogInfo upload target %s not allowed, seq=%s skipped",
                     UrlForLog(record.url).c_str(), record.seq.c_str());
            continue;
        }
        // The record is already off the queue and is stored nowhere else, so one that cannot be
        // archived or sent is dropped, and the loop or the callback goes on with the next.
        if (dealLogFile(static_cast<uint32_t>(record.start), static_cast<uint32_t>(record.end),
                        [this, record](const std::string& archive, const LogArchiveTask::Result& built) {
                            if (built.result == ArchiveResult::Built) {
                                m_currentArchivePath = archive;
                                if (upload(record, kUploadingRequested)) return;
                            }
                            reportLogInfo();
                        }))
            return;
    }
    m_reporterState = kIdle;
}

bool LogReporterForS3::upload(const LogParamJsonForS3& record, uint32_t state) {
    m_reporterState = state;
    const std::map<std::string, std::string> fields = {{"region", record.region},
                                                       {"host", record.host},
                                                       {"signature", record.signature},
                                                       {"date", record.date}};
    if (m_client->UploadFileToS3(record.url, m_currentArchivePath, fields)) return true;
    VYX_LOGE(kTag, "upload not sent, seq=%s", record.seq.c_str());
    // No completion is awaited for an unsent upload, so the archive is removed here instead of in
    // onUploadLogFile or onUploadLogColourFile.
    removeCurrentArchive(state == kUploadingRequested ? "onUploadLogFile remove temp zip file failed"
                                                      : "onUploadLogColourFile remove temp zip file failed");
    m_reporterState = kIdle;
    return false;
}

// Unlike the end of a window, this leaves the collected log files in place and removes just the
// archive.
void LogReporterForS3::onUploadLogFile() {
    m_reporterState = kIdle;
    removeCurrentArchive("onUploadLogFile remove temp zip file failed");
    reportLogInfo();
}

void LogReporterForS3::dealLogColourLocalConfig() {
    // The file is read again at each idle poll, so windows survive a restart and one that failed
    // to upload is queued again.
    applyWindows(readColourConfigData(), m_pendingWindows);
}

void LogReporterForS3::reportLogColourFile() {
    reportWindows(
        m_pendingWindows, [](const LogParamJsonForS3& window) { return window.url; },
        [this](const LogParamJsonForS3& window) { return upload(window, kUploadingWindow); });
}

void LogReporterForS3::removeColourWindow(const std::string& seq) {
    removeWindowFromFile(seq, ReadS3ConfigText, S3ConfigText);
}

void LogReporterForS3::saveColourConfigData(const std::vector<LogParamJsonForS3>& list, bool append) {
    saveWindowFile(list, append, S3ConfigText);
}

std::vector<LogParamJsonForS3> LogReporterForS3::readColourConfigData() {
    return readWindowFile(ReadS3ConfigText);
}

}  // namespace korvane::av
