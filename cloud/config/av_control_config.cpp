/*
 * Keeps the current control configuration document and moves it between the built-in default, a
 * cache file and an HTTPS download. The public operations hand their work to
 * AVWorkerThreadTaskSchedule, where the Internal methods run and report through an optional
 * callback. Text from each of the three sources passes through one conversion, which replaces the
 * document only when it contains a first role. The document has its own mutex, while the client
 * and the done flags rely on the worker tasks for ordering. A read replaces whatever document is
 * current, so reading after an update overwrites the downloaded one.
 */
#include "cloud/config/av_control_config.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "cloud/config/av_config_convert.h"
#include "cloud/config/av_control_config_document.h"
#include "cloud/config/av_flags_manger.h"
#include "cloud/config/local_config_directory.h"
#include "cloud/diagnosis/vyx_net_diagnose_helper.h"
#include "cloud/im_channel.h"
#include "cloud/schedule_hop.h"
#include "platform/http/http_transfer.h"
#include "platform/settings/settings.h"
#include "cloud/av_node_marks.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

// Completes cb (when given) with code and an empty text.
void Complete(AVCallback* cb, int code) {
    if (cb) cb->OnComplete(code, std::string());
}

// Whether doc has an object "data" whose "conf" is an object with an object first role.
bool HasRoles(const AVConfigValue& doc) {
    // FindMember gives null for an absent member and for a value that is not an object, so a
    // document of another shape ends as false without logging.
    const AVConfigValue* data = doc.FindMember("data");
    const AVConfigValue* conf = data ? data->FindMember("conf") : nullptr;
    const AVConfigValue* first = conf ? conf->FindMember(AVConfigValue::IndexName(0)) : nullptr;
    return first && first->IsObject();
}

bool IsDecimalText(const std::string& text) {
    // Signs, spaces and letters are refused as well as an empty text: "123" passes, "-1" and "12a"
    // do not.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

// The caller gets a raw pointer and ends its use with DeleteObject, which frees the object on the
// worker; the pointer must not be used after that call.
bool AVControlConfig::CreateInstance(const AVContext::StartParam& param, AVControlConfig** out) {
    if (!out) return false;
    *out = new AVControlConfig(param);
    return true;
}

AVControlConfig::AVControlConfig(const AVContext::StartParam& param)
    : m_task(XPTaskManager::kDefaultTask),
      m_sdkAppId(param.sdk_app_id),
      m_accountType(param.account_type),
      m_appIdAt3rd(param.app_id_at3rd),
      m_identifier(param.identifier) {
    VYX_LOGI(kTag, "OnReadComplete use default config");
    // The default is taken in before the constructor returns, so GetValue has a document to give
    // even if Read is never called.
    AcceptDefault();
}

AVControlConfig::~AVControlConfig() {
    // Detaches the sink so that a client which outlives this object does not call back into it.
    if (m_client) m_client->SetSink(nullptr);
}

void AVControlConfig::DeleteObject() {
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigDeleteObject", [this] {
        // The transfer is cancelled and detached while the object still exists. Nothing may follow
        // the delete, since every member is gone by then.
        StopClient();
        delete this;
    });
}

void AVControlConfig::AcceptDefault() {
    bool parsed = false;
    bool stored = false;
    // The default goes through the same conversion as other text, with the remote address switched
    // off; the two result flags are not needed here.
    ConvertAVConfigFromJsonString(DefaultControlConfigJson(), parsed, stored, false);
}

// Separates two outcomes: parsed means the text was JSON, while stored and the return value mean
// that the document was replaced. A JSON object without data gives parsed true, stored false and a
// false return.
bool AVControlConfig::ConvertAVConfigFromJsonString(const std::string& text, bool& parsed, bool& stored,
                                                    bool takeRemoteIp) {
    // Reset first, so the early returns below leave both flags in a defined state.
    parsed = false;
    stored = false;
    if (text.empty()) return false;
    Json::Value json;
    if (!ParseJsonText(text, json)) return false;
    parsed = true;
    AVConfigValue doc;
    JsonValueToAVConfigValue(json, doc);
    // Comes before the address, flags and public IP are handed on, so a document without roles
    // changes nothing outside this function.
    if (!HasRoles(doc)) return false;

    const AVConfigValue data = doc.GetMember("data");
    const AVConfigValue anycast = data.GetMember("anycastIP");
    if (anycast.IsString()) {
        // The address redirects the signalling: only a plain IPv4 address is taken (the certificate is
        // still checked for the host name).
        if (IsDottedIpv4(anycast.AsString())) {
            IMChannel::s_anyCastAddress = anycast.AsString();
        } else {
            // A bad address is only skipped; the rest of the document is still taken in.
            VYX_LOGE(kTag, "anycastIP is not a dotted IPv4 address, ignored");
        }
    }
    const AVConfigValue flags = data.GetMember("flags");
    if (flags.IsString()) {
        // Without a current manager the flags are not applied now, but they stay in the stored
        // document.
        if (AVFlagsManger* manager = AVFlagsManger::Current()) manager->UpdateFlagsString(flags.AsString());
    }
    // Unlike the two settings above, remote_ip is read from the top level of the document, beside
    // data.
    const AVConfigValue remoteIp = doc.GetMember("remote_ip");
    if (remoteIp.IsString() && takeRemoteIp) {
        if (!IsDottedIpv4(remoteIp.AsString())) {
            VYX_LOGE(kTag, "remote_ip is not a dotted IPv4 address, ignored");
        } else if (VYXNetDiagnoseHelper* helper = VYXNetDiagnoseHelper::Current()) {
            helper->setPublicIp(remoteIp.AsString());
        }
    }
    stored = true;
    // Locked only for the assignment, so parsing and the calls into other components run without
    // holding the mutex.
    std::lock_guard<std::mutex> guard(m_lock);
    m_document = doc;
    return true;
}

void AVControlConfig::GetValue(AVConfigValue& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Copies are deep, so the caller can change out without touching the shared document.
    out = m_document;
}

void AVControlConfig::SetValue(AVConfigValue& doc) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Takes any document without checking its roles; WriteInternal refuses to save one that has
    // none.
    m_document = doc;
}

std::string AVControlConfig::CacheFilePath() const {
    // The application id names the file: only digits, so the name cannot leave the directory.
    if (!IsDecimalText(m_appIdAt3rd)) return std::string();
    std::string path;
    // An id of 123 gives av_control_config_123.config. An empty result means there is no usable
    // path: reading then falls back to the default, and writing fails.
    if (!GetLocalConfigFilePath("av_control_config_" + m_appIdAt3rd + ".config", false, path))
        return std::string();
    return path;
}

void AVControlConfig::Read(AVCallback* cb) {
    // The task captures this holder and not the bare pointer, so the callback is kept until the
    // task has used it.
    AVScopePtr<AVCallback> held(cb);
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigRead",
                                                    [this, held] { ReadInternal(held.get()); });
}

void AVControlConfig::ReadInternal(AVCallback* cb) {
    MarkNode(kNodePath, kNodeReadStart, 0);
    // Only calls with a callback are answered from the flag; a call without one reads the file
    // again.
    if (cb && m_readDone) {
        Complete(cb, kSuccess);
        return;
    }
    std::string bytes;
    const std::string path = CacheFilePath();
    // An empty path skips fopen, and a file that cannot be opened leaves bytes empty; both end in
    // the default.
    if (std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
        std::fclose(file);
    }
    const std::string text = DecodeCacheText(bytes);

    bool accepted = false;
    if (!text.empty()) {
        VYX_LOGE(kTag, "OnReadComplete json string:%s", text.c_str());
        VYX_LOGI(kTag, "%s", "");
        bool parsed = false;
        bool stored = false;
        // The remote address is not taken from the cache, because it describes the connection of
        // an earlier download.
        accepted = ConvertAVConfigFromJsonString(text, parsed, stored, false);
        if (!accepted) VYX_LOGE(kTag, "OnReadComplete ConvertAVConfigFromJsonString failed");
    }
    // Set even when the content was rejected, so later callers with a callback are not made to
    // repeat a failed read.
    m_readDone = true;
    if (!accepted) {
        VYX_LOGI(kTag, "OnReadComplete use default config");
        AcceptDefault();
    }
    // Reports success in the fallback case too, since the default document then stands in for the
    // file.
    Complete(cb, kSuccess);
}

void AVControlConfig::Write(AVCallback* cb) {
    AVScopePtr<AVCallback> held(cb);
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigWrite",
                                                    [this, held] { WriteInternal(held.get()); });
}

void AVControlConfig::WriteInternal(AVCallback* cb) {
    // After one successful write, calls with a callback complete without writing; a call without
    // one still writes.
    if (cb && m_writeDone) {
        Complete(cb, kSuccess);
        return;
    }
    AVConfigValue doc;
    // Works on a copy, so the mutex is not held during the conversion and the file access.
    GetValue(doc);
    const std::string path = CacheFilePath();
    bool written = false;
    if (HasRoles(doc) && !path.empty()) {
        Json::Value json;
        AVConfigValueToJsonValue(doc, json);
        const std::string text = EncodeCacheText(WriteCompactJson(json));
        if (std::FILE* file = std::fopen(path.c_str(), "wb+")) {
            written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
            // fclose stands to the left of && so that the file is closed even after a short write.
            // Its result counts as well, because buffered bytes may fail to reach the file only at
            // this point.
            written = std::fclose(file) == 0 && written;
        }
    }
    // A failed write leaves the flag unset, so the next call tries again.
    if (written) m_writeDone = true;
    Complete(cb, written ? kSuccess : kFailure);
}

std::string AVControlConfig::UpdateUrl() {
    std::string host;
    std::string path;
    // s_CustomACCHost only selects this branch. The host comes from s_CustomAccDomainLornHost or,
    // when that is empty, from the settings.
    if (!IMChannel::s_CustomACCHost.empty()) {
        host = IMChannel::s_CustomAccDomainLornHost.empty() ? vyx::settings::ConfHost()
                                                            : IMChannel::s_CustomAccDomainLornHost;
        path = "/index.php?";
    } else if (!IMChannel::s_CustomHost.empty()) {
        host = IMChannel::s_CustomHost;
        path = "/lorn?";
    } else {
        host = vyx::settings::ConfHost();
        path = "/index.php?";
    }
    using vyx::http::EscapeQueryValue;
    std::string url = "https://" + host + path;
    url += "sdk_appid=" + std::to_string(m_sdkAppId);
    // Text values are escaped so that a character such as & in the identifier cannot start a new
    // query parameter; the numbers need no escaping.
    url += "&sdk_version=" + EscapeQueryValue(VersionHelp::GetVersionText());
    url += "&interface=Voice_Conf_Download";
    url += "&identifier=" + EscapeQueryValue(m_identifier);
    AVConfigValue doc;
    GetValue(doc);
    const AVConfigValue sequence =
        doc.GetMember("data").IsObject() ? doc.GetMember("data").GetMember("sequence") : AVConfigValue::null;
    // Sent only when the current document holds an integer sequence; otherwise the parameter is
    // left out altogether.
    if (sequence.IsInt32()) url += "&last_update_sequence=" + std::to_string(sequence.AsInt32());
    url += "&platform=4";
    return url;
}

void AVControlConfig::Update(AVCallback* cb) {
    AVScopePtr<AVCallback> held(cb);
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigUpdate",
                                                    [this, held] { UpdateInternal(held.get()); });
}

void AVControlConfig::UpdateInternal(AVCallback* cb) {
    // A set m_client marks a running update, so at most one download exists at a time.
    if (m_client) {
        // An update runs: it keeps its own callback; this one fails at once.
        Complete(cb, kFailure);
        return;
    }
    // Stored before the client is created, because UpdateComplete takes the callback from this
    // member on the failure paths too.
    m_updateCallback = cb;
    AVHttpsClient* client = nullptr;
    if (!av_create_httpsclient(&client) || !client) {
        UpdateComplete(kFailure);
        return;
    }
    m_client.Attach(client);
    const std::string url = UpdateUrl();
    // The open id is shown trimmed in the log.
    std::string logged = url;
    // Must be built with the same escaping as in UpdateUrl; otherwise the search finds nothing and
    // the full identifier is logged.
    const std::string identifier = "identifier=" + vyx::http::EscapeQueryValue(m_identifier);
    const size_t at = logged.find(identifier);
    if (at != std::string::npos) {
        logged.replace(at, identifier.size(), "identifier=" + LogWriter::LogTrimUin(m_identifier.c_str()));
    }
    VYX_LOGI(kTag, "%s", logged.c_str());
    // The sink has to be in place before the download starts, or its completion could go
    // unnoticed.
    m_client->SetSink(this);
    m_client->SetRequestTimeout(3000, 3000, 1);
    MarkNode(kNodePath, kNodeUpdateSent, 0);
    if (!m_client->DownloadToBuffer(xp::strutf16(url.c_str()), nullptr)) {
        // The client is dropped first, so no update counts as running when the callback is told of
        // the failure.
        StopClient();
        UpdateComplete(kFailure);
    }
}

void AVControlConfig::UpdateComplete(int code) {
    MarkNode(kNodePath, kNodeUpdateDone, code);
    // Set after failures too: it says that an update has ended, not that it succeeded.
    m_updateComplete.store(true);
    // Moving the callback into a local keeps it alive while it runs and frees the member for the
    // next update.
    AVScopePtr<AVCallback> cb = std::move(m_updateCallback);
    Complete(cb.get(), code);
}

void AVControlConfig::OnDownloadComplete(IHttpClient*, unsigned code) {
    // The notification only posts the result code; the transfer itself is examined on the worker,
    // in order with stops and new updates.
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigOnDownloadComplete",
                                                    [this, code] { DownloadComplete(code); });
}

void AVControlConfig::DownloadComplete(unsigned code) {
    // The update may have been stopped between the notification and this task, in which case there
    // is nothing left to read.
    if (!m_client) return;
    // This second holder keeps the client alive after StopClient empties m_client, as the status
    // code and the buffer are still read from it.
    AVScopePtr<AVHttpsClient> client = m_client;
    StopClient();
    // Codes from kFailed upwards are failures; lower ones go on to the body.
    if (code >= IHttpClientSink::kFailed) {
        VYX_LOGE(kTag, "AVControlConfig error dwErrorCode %d , dwStatusCode %d.", static_cast<int>(code),
                 client->GetStatusCode());
        UpdateComplete(kFailure);
        return;
    }
    VYX_LOGI(kTag, "AVControlConfig http response ok");
    uint8_t* data = nullptr;
    unsigned length = 0;
    if (!client->GetDownloadedBuffer(&data, &length) || length == 0) {
        UpdateComplete(kFailure);
        return;
    }
    // Built from pointer and length, so the buffer needs no terminating NUL.
    const std::string body(reinterpret_cast<const char*>(data), length);
    VYX_LOGI(kTag, "AVControlConfig json string(length=%d):", static_cast<int>(length));
    util::PrintSeparate(body);
    bool parsed = false;
    bool stored = false;
    // The one place where remote_ip is accepted, since this answer has just come from the server.
    if (!ConvertAVConfigFromJsonString(body, parsed, stored, true)) {
        VYX_LOGE(kTag, "AVControlConfig http response invalid json string");
    }
    // A JSON answer without roles keeps the current document and still counts as an update.
    UpdateComplete(parsed ? kSuccess : kFailure);
}

void AVControlConfig::OnRedirected(IHttpClient*, xp::strutf16&) {
    // The new address is not used: a redirect ends the update as a failure.
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigOnRedirected",
                                                    [this] { Redirected(); });
}

void AVControlConfig::Redirected() {
    // Ignores a redirect for an update that has already been stopped. Once StopClient below has
    // emptied m_client, a completion task arriving later returns at the same kind of test and
    // cannot complete the callback a second time.
    if (!m_client) return;
    UpdateComplete(kFailure);
    StopClient();
}

void AVControlConfig::UpdateStop() {
    // Posted like the other operations, because m_client has no lock and the tasks using it must
    // not overlap.
    RunOnScheduleThread<AVWorkerThreadTaskSchedule>(this, "tag_ac_AVControlConfigUpdateStop",
                                                    [this] { StopClient(); });
}

void AVControlConfig::StopClient() {
    if (!m_client) return;
    // Cancelled and detached before the reference is given up, as both calls go through m_client.
    // A notification raised by the cancelling itself is harmless, since its task finds m_client
    // empty.
    m_client->CancelDownload();
    m_client->SetSink(nullptr);
    m_client.reset();
}

}  // namespace korvane::av
