/*
 * Runs log collection as a state machine over one HTTP client: a signed request fetches upload
 * entries, which are queued, then archived and uploaded one after another. m_reporterState is set
 * before a request goes out, and OnDownloadComplete uses it to decide what the finished request
 * was. The end of an upload leads back into reportLogInfo, which goes on until the queue is empty
 * and then returns to kIdle. Pushed windows are saved to the configuration file before they are
 * enabled.
 */
#include "report/logupload/log_reporter.h"

#include <sys/time.h>
#include <unistd.h>

#include <mutex>

#include "cloud/im_channel.h"
#include "platform/settings/settings.h"
#include "report/logupload/log_report_common.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

using namespace logreport;

}  // namespace

void LogReporter::fetchLogReportInfo() {
    m_lastRequestMs = NowMs();
    m_reporterState = kFetchingConfig;
    std::string host, path;
    // s_CustomACCHost only selects this branch; the request goes to
    // s_CustomAccDomainLogReportHost, or to the service host when that is empty. It takes
    // precedence over s_CustomHost, which has its own path.
    if (!IMChannel::s_CustomACCHost.empty()) {
        host = IMChannel::s_CustomAccDomainLogReportHost.empty() ? vyx::settings::LogServiceHost()
                                                                 : IMChannel::s_CustomAccDomainLogReportHost;
        path = "/vyx/vlt/token?";
    } else if (!IMChannel::s_CustomHost.empty()) {
        host = IMChannel::s_CustomHost;
        path = "/log?";
    } else {
        host = vyx::settings::LogServiceHost();
        path = "/vyx/vlt/token?";
    }
    requestReportInfo("https://" + host + path);
}

void LogReporter::fetchLogReportInfoInitiative() {
    const uint64_t now = NowMs();
    // Requests less than 600000 ms (10 minutes) apart are dropped without touching the state. The
    // time is noted before sending, so a request that could not be sent uses up the gap too.
    if (now - m_lastUserRequestMs < kInitiativeGapMs) return;
    m_lastUserRequestMs = now;
    m_reporterState = kFetchingInitiative;
    std::string host, path;
    if (!IMChannel::s_CustomACCHost.empty()) {
        host = IMChannel::s_CustomAccDomainLogReportHost.empty() ? vyx::settings::LogServiceHost()
                                                                 : IMChannel::s_CustomAccDomainLogReportHost;
        path = "/vyx/vlt/vlt-token?";
    } else if (!IMChannel::s_CustomHost.empty()) {
        host = IMChannel::s_CustomHost;
        path = "/log_token?";
    } else {
        host = vyx::settings::LogServiceHost();
        path = "/vyx/vlt/vlt-token?";
    }
    requestReportInfo("https://" + host + path);
}

void LogReporter::requestReportInfo(const std::string& baseUrl) {
    m_systemType = "mac";
    m_systemVersion = util::GetDeviceInfo().os_version;
    // The fields are in the order version, user, app, system version. They are all text, so the
    // compiler would not notice a swap.
    const QueryFields fields{m_sdkVersion, m_openId, m_appId, m_systemVersion};
    const std::string query =
        BuildQuery(fields, static_cast<time_t>(NowS()), !IMChannel::s_CustomHost.empty());
    // The signature covers the query exactly as it is sent, so it has to be computed after
    // encoding and appended last.
    const std::string url = baseUrl + query + "&sign=" + SignQuery(query, vyx::settings::LogSignKey());
    static constexpr uint8_t kBody[] = {'{', '}'};
    // Logs the base URL alone, which keeps the user id and the signature out of the log.
    VYX_LOGI(kTag, "requestReportInfo %s state=%u", UrlForLog(baseUrl).c_str(), m_reporterState.load());
    if (!m_client->Upload(xp::strutf8(url.c_str()), kBody, sizeof kBody)) {
        VYX_LOGI(kTag, "requestReportInfo not sent");
        // No completion follows an unsent request, so the state must be reset here; otherwise
        // triggers that wait for kIdle would stay blocked.
        m_reporterState = kIdle;
    }
}

void LogReporter::OnDownloadComplete(IHttpClient* client, unsigned code) {
    // On another thread the call is posted to the worker and ends here; the posted copy does the
    // work.
    if (Hop("OnDownloadComplete", [this, client, code] { OnDownloadComplete(client, code); })) return;
    // Codes 0 and 1 go on as finished; larger ones end the round.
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
    // The bytes are copied because handling the reply can start the next request on the same
    // client. With no buffer the reply is empty, which the parsers turn into Idle.
    if (m_client && m_client->GetDownloadedBuffer(&data, &length)) reply.assign(data, data + length);
    switch (m_reporterState.load()) {
        case kFetchingConfig:
            onFetchLogReportInfo(reply.data(), static_cast<unsigned>(reply.size()));
            break;
        case kFetchingInitiative:
            onFetchLogReportInfoInitiative(reply.data(), static_cast<unsigned>(reply.size()));
            break;
        case kUploadingRequested:
            onUploadLogFile(true);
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

void LogReporter::onFetchLogReportInfo(const uint8_t* data, unsigned length) {
    const ConfigReply reply = ParseConfigReply({data, length}, static_cast<time_t>(NowS()));
    if (reply.outcome == ReplyOutcome::Idle) {
        m_reporterState = kIdle;
        return;
    }
    if (reply.outcome == ReplyOutcome::Proceed) {
        // A usable reply replaces the queue. With ReportPending this block is skipped and the
        // older entries are uploaded instead.
        m_pendingUploads.clear();
        if (reply.hasVltInfo) {
            m_pendingUploads.assign(reply.uploads.begin(), reply.uploads.end());
            m_logsRequested = reply.vltNonEmpty;
        }
        // The reply counts in seconds: 60 becomes 60000 ms. Zero or a negative number keeps the
        // current interval.
        if (reply.intervalS > 0) m_interval = static_cast<uint64_t>(reply.intervalS) * 1000;
        VYX_LOGI(kTag, "FetchTimeInterval=%llu", static_cast<unsigned long long>(m_interval.load()));
        if (!reply.windows.empty()) {
            std::vector<LogColourParamJson> windows = reply.windows;
            // The base level is taken from the windows already saved, so this read has to come
            // before the new ones are written.
            const std::string base = baseLogLevelName(readColourConfigData());
            for (auto& w : windows) w.defaultLogLevel = base;
            saveColourConfigData(windows, true);
            enableLogColour(windows);
        }
    }
    reportLogInfo();
}

void LogReporter::onFetchLogReportInfoInitiative(const uint8_t* data, unsigned length) {
    const InitiativeReply reply = ParseInitiativeReply({data, length}, static_cast<time_t>(NowS()));
    if (reply.outcome == ReplyOutcome::Idle) {
        m_reporterState = kIdle;
        return;
    }
    // Joins the end of the queue, so entries already waiting go first.
    if (reply.outcome == ReplyOutcome::Proceed) m_pendingUploads.push_back(reply.entry);
    reportLogInfo();
}

// Handles entries until one has its archive started, then returns; the callback or the finished
// upload calls this again for the next. An entry leaves the queue before it is tried, so a failing
// one is not repeated and cannot block the rest.
void LogReporter::reportLogInfo() {
    while (!m_pendingUploads.empty()) {
        const LogParamJson entry = m_pendingUploads.front();
        m_pendingUploads.pop_front();
        m_currentSeq = entry.seq;
        // The target is checked before archiving, so no files are zipped for an upload that may
        // not happen.
        if (!UploadUrlAllowed(entry.host + entry.path, vyx::settings::LogUploadHosts())) {
            VYX_LOGE(kTag, "reportLogInfo upload target %s not allowed, seq=%s skipped",
                     UrlForLog(entry.host + entry.path).c_str(), entry.seq.c_str());
            continue;
        }
        // The callback holds its own copy of the entry, as the local one is gone by the time a
        // background archive is ready. If the upload starts, its completion continues the queue;
        // otherwise the callback does.
        if (dealLogFile(entry.start, entry.end,
                        [this, entry](const std::string& archive, const LogArchiveTask::Result& built) {
                            if (built.result == ArchiveResult::Built) {
                                m_currentArchivePath = archive;
                                if (uploadLogFile(entry)) return;
                            }
                            reportLogInfo();
                        }))
            return;
    }
    m_reporterState = kIdle;
}

bool LogReporter::uploadLogFile(const LogParamJson& entry) {
    m_reporterState = kUploadingRequested;
    if (m_client->UploadFileToVlt(entry.host + entry.path, m_currentArchivePath, entry.authorization))
        return true;
    VYX_LOGE(kTag, "uploadLogFile not sent, seq=%s", entry.seq.c_str());
    // Without a completion nobody else would delete the archive, so it goes here, and false tells
    // the caller to move on.
    removeCurrentArchive("onUploadLogFile remove temp zip file failed");
    m_reporterState = kIdle;
    return false;
}

void LogReporter::onUploadLogFile(bool) {
    m_reporterState = kIdle;
    removeCurrentArchive("onUploadLogFile remove temp zip file failed");
    reportLogInfo();
}

void LogReporter::dealLogColourLocalConfig() {
    applyWindows(readColourConfigData(), m_pendingWindows);
}

// Gives reportWindows two steps: where a window is sent, and how its upload starts. If sending
// fails, the archive is deleted but the window is kept.
void LogReporter::reportLogColourFile() {
    reportWindows(
        m_pendingWindows, [](const LogColourParamJson& window) { return window.host + window.path; },
        [this](const LogColourParamJson& window) {
            m_reporterState = kUploadingWindow;
            if (m_client->UploadFileToVlt(window.host + window.path, m_currentArchivePath,
                                          window.authorization))
                return true;
            VYX_LOGE(kTag, "reportLogColourFile not sent, seq=%s kept", window.seq.c_str());
            removeCurrentArchive("onUploadLogColourFile remove temp zip file failed");
            m_reporterState = kIdle;
            return false;
        });
}

// The file handling is shared; the text functions passed in select this reporter's kind of entry.
void LogReporter::removeColourWindow(const std::string& seq) {
    removeWindowFromFile(seq, ReadColourConfigText, ColourConfigText);
}

void LogReporter::saveColourConfigData(const std::vector<LogColourParamJson>& list, bool append) {
    saveWindowFile(list, append, ColourConfigText);
}

std::vector<LogColourParamJson> LogReporter::readColourConfigData() {
    return readWindowFile(ReadColourConfigText);
}

bool LogReporter::LogReportInitiative(int kind, uint64_t timeMs) {
    if (Hop("LogReportInitiative", [this, kind, timeMs] { LogReportInitiative(kind, timeMs); })) return false;
    if (m_appId.empty() || m_openId.empty() || kind < 0 || kind > 3) return false;
    auto& times = m_gestureMs[static_cast<size_t>(kind)];
    // Shifts the five times left, dropping the oldest, so the newest is last.
    for (size_t i = 0; i + 1 < times.size(); ++i) times[i] = times[i + 1];
    times.back() = timeMs;
    // Unused slots are 0, so fewer than five enables leave two equal neighbours and stop here, as
    // do two in the same second. Times 1000, 2000, 3000, 4000, 5000 pass: the gaps are 1000 and
    // the span is 4000.
    for (size_t i = 0; i + 1 < times.size(); ++i)
        if (times[i + 1] - times[i] < 200) return false;
    if (times.front() < timeMs - 8000) return false;
    // Clears the times of all kinds, so the same enables cannot trigger twice. The result is true
    // even when a busy reporter skips the request.
    m_gestureMs = {};
    if (m_reporterState == kIdle) fetchLogReportInfoInitiative();
    return true;
}

void LogReporter::LogReportInitiativeForLogPathChange() {
    if (Hop("LogReportInitiativeForLogPathChange", [this] { LogReportInitiativeForLogPathChange(); })) return;
    if (m_appId.empty() || m_openId.empty()) return;
    deleteOldReportFile();
    m_pathChangePending = true;
    checkLogReportForLogPathChange();
}

// While a request or upload is running the flag stays set, so a later call can pick the change up
// once the state is kIdle.
void LogReporter::checkLogReportForLogPathChange() {
    if (!m_pathChangePending || m_reporterState != kIdle) return;
    m_pathChangePending = false;
    // Asks only if the last list received held entries, and clears the mark first so that one list
    // leads to one request.
    if (m_logsRequested) {
        m_logsRequested = false;
        fetchLogReportInfoInitiative();
    }
}

}  // namespace korvane::av
