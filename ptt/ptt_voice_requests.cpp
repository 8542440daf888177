/*
 * Builds the voice-service requests and turns their completions into the stored callbacks. Each
 * request keeps its callback and start tick under m_lock, then posts a JSON body with user data
 * whose request_cmd comes back with the completion and selects the handler in Route. Uploads and
 * downloads take two exchanges: the credential reply supplies a URL and token, the handler starts
 * the storage transfer with them, and that transfer's completion ends the request. The Flow of a
 * sink matters only when the user data cannot be routed. Callbacks run with m_lock released, so
 * they may start the next request.
 */
#include "ptt/ptt_voice_requests.h"

#include <json/json.h>

#include <memory>
#include <vector>

#include "ptt/kev_vlt_file_transfer.h"
#include "runtime/base/url_codec.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/json_text.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/oi_base64.h"

namespace vyx::ptt {

namespace {
constexpr const char* kTag = "VYX";
constexpr int kAuthBase64Area = 1024;  // bytes, terminator included

uint32_t NowTicks() {
    return static_cast<uint32_t>(xp_gettickcount());
}

// Unsigned subtraction stays right when the 32-bit tick count wraps between the two readings: from
// 0xFFFFFFF0 to 0x10 gives 32.
int Elapsed(uint32_t from, uint32_t to) {
    return static_cast<int>(to - from);
}

// Compact JSON: one line, members in ascending key order, a line feed at the end.
std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

// Replies come from outside: never throws, whatever their nesting.
bool ParseJson(const std::string& text, Json::Value& out) {
    return korvane::av::util::ParseJsonText(text, out);
}

// Reads a member as text: numbers and booleans converted, null and other kinds empty.
std::string Text(const Json::Value& object, const char* key) {
    // JsonCpp allows only an object or null to be indexed by key, so callers check isObject first;
    // a missing member reads as null and gives an empty text.
    const Json::Value& v = object[key];
    if (v.isString() || v.isNumeric() || v.isBool()) return v.asString();
    return {};
}

// Reads a member as an integer: a missing member or null is 0, a real number truncated; a text or a
// container reads as -1 (a reply the handlers cannot take as success).
int Int(const Json::Value& object, const char* key) {
    const Json::Value& v = object[key];
    if (v.isNull()) return 0;
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.isIntegral()) return v.isInt() ? v.asInt() : -1;
    if (v.isDouble()) {
        const double d = v.asDouble();
        // The range is tested before the cast, because converting a double that does not fit an
        // int is undefined; 2.9 gives 2 and 1e300 gives -1.
        return d > -2147483648.0 && d < 2147483648.0 ? static_cast<int>(d) : -1;
    }
    return -1;
}

// "<n bytes>", what a log shows of a text it must not show.
std::string LengthOnly(size_t n) {
    std::string out = "<";
    out += std::to_string(n);
    out += " bytes>";
    return out;
}

// The response as it may be logged: a JSON object with its credentials replaced by their length,
// anything else by its length only.
std::string ResponseForLog(const std::string& response) {
    Json::Value reply;
    // The text is parsed again into a local value, so masking leaves the caller's reply intact. A
    // text that is not a JSON object is not quoted, since nothing tells which part of it is a
    // credential.
    if (!ParseJson(response, reply) || !reply.isObject()) return LengthOnly(response.size());
    for (const char* key : {"upload_token", "download_token", "signature", "authbuffer"}) {
        if (reply.isMember(key)) reply[key] = LengthOnly(Text(reply, key).size());
    }
    std::string text = Compact(reply);
    // Compact ends its text with a line feed, which would split the log line.
    text.pop_back();
    return text;
}

// The token arrives as upload_token or download_token, named by tokenKey, and leaves under the
// name signature. Members the reply lacks become empty values.
std::map<std::string, std::string> S3Headers(const Json::Value& reply, const char* tokenKey) {
    return {{"region", Text(reply, "region")},
            {"host", Text(reply, "host")},
            {"signature", Text(reply, tokenKey)},
            {"date", Text(reply, "date")}};
}

enum class Reply { kNetwork, kDecode, kError, kOk };

// The common steps of a voice-service reply: transfer failure or empty reply, not a JSON object, a
// non-zero "ErrorCode", success.
Reply ReadReply(int code, const std::string& response, Json::Value& reply, int& errorCode) {
    // A non-zero transfer code wins even when a body came with it, so that body is not parsed;
    // reply and errorCode keep the caller's values here.
    if (code != 0 || response.empty()) return Reply::kNetwork;
    if (!ParseJson(response, reply) || !reply.isObject()) {
        VYX_LOGE(kTag, "SetDefaultParam invalid json content");
        return Reply::kDecode;
    }
    // A reply without ErrorCode reads as 0 and counts as success, while a text such as "5" reads
    // as -1 and ends as kError.
    errorCode = Int(reply, "ErrorCode");
    if (errorCode != 0) {
        VYX_LOGE(kTag, "read json context failed, nErrorCode=%d, strResponse=%s", errorCode,
                 ResponseForLog(response).c_str());
        return Reply::kError;
    }
    return Reply::kOk;
}
}  // namespace

// Each sink refers back to this object, so the object must stay at its address while the clients
// hold the sinks. With takeCallbacks false the clients keep the callbacks they have, and
// completions must be brought in through OnFinish.
PttVoiceRequests::PttVoiceRequests(const PttVoiceClients& clients, bool takeCallbacks)
    : m_clients(clients), m_takeCallbacks(takeCallbacks), m_sinks{{*this, Flow::kUploadCredentials},
                                                                  {*this, Flow::kDownloadCredentials},
                                                                  {*this, Flow::kStorageUpload},
                                                                  {*this, Flow::kStorageDownload},
                                                                  {*this, Flow::kSpeechToText},
                                                                  {*this, Flow::kStreaming}} {
    // This order must match m_sinks, since index i pairs a client with its sink; a swapped entry
    // would give completions that cannot be routed the wrong Flow and so end the wrong request.
    IPTTHttpClient* all[] = {clients.uploadCredentials, clients.downloadCredentials, clients.storageUpload,
                             clients.storageDownload,   clients.speechToText,        clients.streaming};
    for (int i = 0; i < 6; ++i)
        if (all[i] && m_takeCallbacks) all[i]->SetCallback(&m_sinks[i]);
}

// The sinks are members and die with this object, so the clients must let go of them first;
// without takeCallbacks they were never handed out.
PttVoiceRequests::~PttVoiceRequests() {
    if (!m_takeCallbacks) return;
    for (IPTTHttpClient* client :
         {m_clients.uploadCredentials, m_clients.downloadCredentials, m_clients.storageUpload,
          m_clients.storageDownload, m_clients.speechToText, m_clients.streaming})
        if (client) client->SetCallback(nullptr);
}

void PttVoiceRequests::SetAppInfo(const PttAppInfo& info) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info = info;
}

void PttVoiceRequests::SetHosts(const std::string& urlHost, const std::string& streamHost) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_urlHost = urlHost;
    m_streamHost = streamHost;
}

void PttVoiceRequests::SetUseS3(bool useS3) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_useS3 = useS3;
}

void PttVoiceRequests::SetVersion(const std::string& version) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_version = version;
}

// Reads m_info without locking: the caller holds m_lock, as getUrl and getStreamUrl do, and
// locking a std::mutex twice on one thread is undefined.
std::string PttVoiceRequests::AuthBufferValue() const {
    // The base64 text has a 1024-byte area: longer auth buffers are sent empty.
    char text[kAuthBase64Area];
    int size = kAuthBase64Area;
    // 765 bytes encode to 1020 characters and fit the area with their terminator; 766 bytes would
    // need 1024 characters plus the terminator, one byte too many.
    if (m_info.authBuffer.size() > 765) return {};
    if (OI_base64_encode(reinterpret_cast<const unsigned char*>(m_info.authBuffer.data()),
                         static_cast<int>(m_info.authBuffer.size()), text, &size) != 0)
        return {};
    return url_encode(std::string(text, static_cast<size_t>(size)));
}

// Takes m_lock itself, so callers must have released it; this is why the request methods copy the
// host inside their own locked block and build the URL after it.
std::string PttVoiceRequests::getUrl(const std::string& base, const std::string& command) const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Every value is encoded, so no identity text can add or change a pair.
    return base + kUriPrefix + command + "?sdkappid=" + url_encode(m_info.appId) +
           "&accounttype=" + url_encode(m_info.accountType) + "&authbuffer=" + AuthBufferValue() +
           "&identifier=" + url_encode(m_info.openId) + "&appidat3rd=" + url_encode(m_info.appIdAt3rd) +
           "&apn=1&contenttype=json&platform=MAC&version=" + url_encode(m_version) + "&usehttps=1";
}

std::string PttVoiceRequests::getStreamUrl(const std::string& voiceFileName, int seq, bool last,
                                           const std::string& srcLanguage,
                                           const std::string& translateLanguage) const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Every value is encoded: the languages come from the application.
    return "https://" + m_streamHost + kUriPrefix +
           "convert_voice_to_text_stream?sdkappid=" + url_encode(m_info.appId) +
           "&identifier=" + url_encode(m_info.openId) + "&authbuffer=" + AuthBufferValue() +
           "&voice_filename=" + url_encode(voiceFileName) + "&seq=" + std::to_string(seq) +
           "&end=" + (last ? "1" : "0") + "&srclanguage=" + url_encode(srcLanguage) +
           "&translateLanguage=" + url_encode(translateLanguage) +
           "&platform=MAC&version=" + url_encode(m_version);
}

// Starts the first of two exchanges; HandleGetUploadSig continues with the storage transfer. One
// callback and one start tick are kept for uploads, so a new request replaces those of the one
// before.
void PttVoiceRequests::RequestUpload(const std::string& path, const std::string& uuid,
                                     PttVoiceTransferFn callback) {
    bool s3 = false;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_upload = std::move(callback);
        m_uploadStart = NowTicks();
        m_lastUploadPath = path;
        s3 = m_useS3;
        host = m_urlHost;
    }
    Json::Value body;
    body["voice_filename"] = uuid;
    Json::Value user;
    // The storage variant is fixed here and travels in request_cmd, so a SetUseS3 call made before
    // the reply arrives does not change how that reply is handled.
    user["request_cmd"] = s3 ? "get_S3_voice_upload_url" : "get_voice_upload_url";
    user["voice_path"] = path;
    // Both variants ask the same command; only the reply's handling differs.
    if (m_clients.uploadCredentials)
        m_clients.uploadCredentials->PostTextToURL(getUrl("https://" + host, "get_voice_upload_url"),
                                                   Compact(body), "", Compact(user));
}

void PttVoiceRequests::RequestDownload(const std::string& path, const std::string& fileId,
                                       PttVoiceTransferFn callback) {
    bool s3 = false;
    std::string host;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_download = std::move(callback);
        m_downloadStart = NowTicks();
        m_lastDownloadPath = path;
        s3 = m_useS3;
        host = m_urlHost;
    }
    Json::Value body;
    body["voice_url"] = fileId;
    Json::Value user;
    user["request_cmd"] = s3 ? "get_S3_voice_download_token" : "get_voice_download_token";
    user["voice_path"] = path;
    // The callback needs the file id again at the end, and the replies are not read for it, so it
    // travels in the user data.
    user["voice_fileID"] = fileId;
    if (m_clients.downloadCredentials)
        m_clients.downloadCredentials->PostTextToURL(getUrl("https://" + host, "get_voice_download_token"),
                                                     Compact(body), "", Compact(user));
}

void PttVoiceRequests::RequestSpeechToText(const std::string& fileId, const std::string& srcLanguage,
                                           const std::string& translateLanguage, PttVoiceSpeechFn callback) {
    VYX_LOGI(kTag, "fileID = %s speechLanguage = %s translateLanguage = %s", fileId.c_str(),
             srcLanguage.c_str(), translateLanguage.c_str());
    std::string host;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_speechToText = std::move(callback);
        m_speechToTextStart = NowTicks();
        host = m_streamHost;
    }
    Json::Value body;
    body["voice_url"] = fileId;
    body["samples_per_sec"] = 16000;
    body["compress_type"] = "silk";
    body["file_type"] = "raw";
    body["srclanguage"] = srcLanguage;
    body["dstlanguage"] = translateLanguage;
    Json::Value user;
    user["request_cmd"] = "convert_voice_to_text";
    user["voice_fileID"] = fileId;
    if (m_clients.speechToText)
        m_clients.speechToText->PostTextToURL(getUrl("https://" + host, "convert_voice_to_text"),
                                              Compact(body), "", Compact(user));
}

// Installs the callback and clears the record result together; otherwise a failure left from an
// earlier recording would replace the network and decode codes of this one in HandleStreamTotext.
void PttVoiceRequests::SetStreamingCallback(PttVoiceStreamFn callback) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_streaming = std::move(callback);
    m_lastRecordResult = 0;
}

void PttVoiceRequests::SetLastRecordResult(int code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastRecordResult = code;
}

void PttVoiceRequests::PostStreamChunk(const std::string& path, const std::string& voiceFileName, int seq,
                                       bool last, const std::string& srcLanguage,
                                       const std::string& translateLanguage, const char* bytes, int length) {
    Json::Value user;
    // The two commands carry the last flag back to Route, which compares them letter for letter,
    // so the spelling here and there must change together.
    user["request_cmd"] = last ? "convert_voice_to_text_stream" : "convert_voice_to_text_stream_is_runnign";
    user["voice_path"] = path;
    const std::string url = getStreamUrl(voiceFileName, seq, last, srcLanguage, translateLanguage);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastStreamPost = NowTicks();
    }
    if (m_clients.streaming)
        m_clients.streaming->PostStreamAudioData(url, bytes, length, last, Compact(user));
}

// No sink stands behind this entry, so no flow is known: with unreadable user data or an unknown
// command the completion is logged and no callback runs.
void PttVoiceRequests::OnFinish(const std::string& userData, int code, const std::string& url,
                                const std::string& response) {
    Route(Flow::kAny, userData, code, url, response);
}

// Ends a request whose user data does not name a known command, using the failure code of its
// flow, so the application still gets an answer. Path and file id are empty because they are known
// only through the user data; kAny gives no callback to pick.
void PttVoiceRequests::EndUnreadable(Flow flow) {
    switch (flow) {
        case Flow::kUploadCredentials:
            return CallUpload(kVoiceUploadDecodeFail, "", "", false);
        case Flow::kStorageUpload:
            return CallUpload(kVoiceUploadStoreFail, "", "", false);
        case Flow::kDownloadCredentials:
        case Flow::kStorageDownload:
            return CallDownload(kVoiceDownloadDecodeFail, "", "", false);
        case Flow::kSpeechToText: {
            PttVoiceSpeechFn callback;
            uint32_t start = 0;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                callback = m_speechToText;
                start = m_speechToTextStart;
            }
            if (callback) callback(kVoiceS2tDecodeFail, "", "", Elapsed(start, NowTicks()));
            return;
        }
        // The code 0 and the non-empty "?" pass the network check and then fail to parse, which
        // yields the decode code or the stored record result. last is false because that flag
        // travels in the user data.
        case Flow::kStreaming:
            // Not JSON: the streaming handler's decode step.
            return HandleStreamTotext("", 0, "?", false);
        case Flow::kAny:
            return;
    }
}

void PttVoiceRequests::Route(Flow flow, const std::string& userData, int code, const std::string& url,
                             const std::string& response) {
    Json::Value user;
    if (!ParseJson(userData, user)) {
        VYX_LOGE(kTag, "strRequestuserData invalid json content");
        return EndUnreadable(flow);
    }
    // User data such as 5 is valid JSON without members, and Text must not index it; the empty key
    // then matches no command and ends in EndUnreadable.
    const std::string key = user.isObject() ? Text(user, "request_cmd") : std::string();
    const std::string path = user.isObject() ? Text(user, "voice_path") : std::string();
    const std::string fileId = user.isObject() ? Text(user, "voice_fileID") : std::string();
    // The URL's query carries the auth buffer and download signatures: logged without it, and the
    // reply with its credentials masked.
    VYX_LOGI(kTag, "PTTManager::OnFinish strRequestID=%s, nErrCode=%d, strResponse=%s  strOriginalRequest:%s",
             key.c_str(), code, ResponseForLog(response).c_str(), UrlForLog(url).c_str());
    if (key == "get_voice_upload_url") return HandleGetUploadSig(path, code, response, false);
    if (key == "cmd_upload_to_S3") return HandleUploadS3(path, code, url);
    if (key == "get_S3_voice_upload_url") return HandleGetUploadSig(path, code, response, true);
    if (key == "cmd_upload_vlt") return HandleUploadVlt(path, code, response);
    if (key == "get_voice_download_token") return HandleGetDownloadSig(fileId, code, path, response, false);
    if (key == "get_S3_voice_download_token") return HandleGetDownloadSig(fileId, code, path, response, true);
    if (key == "cmd_download_vlt") return HandleDownloadVlt(code, response, fileId);
    if (key == "convert_voice_to_text") return HandleTranslateSpeech(fileId, code, response);
    if (key == "convert_voice_to_text_stream") return HandleStreamTotext(path, code, response, true);
    if (key == "convert_voice_to_text_stream_is_runnign")
        return HandleStreamTotext(path, code, response, false);
    EndUnreadable(flow);
}

// The callback is copied under the lock and called after it, so it may start another request. With
// times, ticks of 1000 at the request, 1200 at the credential reply and 1900 now give 200 and 700;
// without, both are 0, since m_uploadReply may still belong to an earlier upload.
void PttVoiceRequests::CallUpload(int code, const std::string& path, const std::string& fileId,
                                  bool withTimes) {
    PttVoiceTransferFn callback;
    int tokenMs = 0, transferMs = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        callback = m_upload;
        if (withTimes) {
            tokenMs = Elapsed(m_uploadStart, m_uploadReply);
            transferMs = Elapsed(m_uploadReply, NowTicks());
        }
    }
    if (callback) callback(code, path, fileId, tokenMs, transferMs);
}

// Works as CallUpload does, but on the download's own callback and ticks, so an upload and a
// download can overlap without mixing their times.
void PttVoiceRequests::CallDownload(int code, const std::string& path, const std::string& fileId,
                                    bool withTimes) {
    PttVoiceTransferFn callback;
    int tokenMs = 0, transferMs = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        callback = m_download;
        if (withTimes) {
            tokenMs = Elapsed(m_downloadStart, m_downloadReply);
            transferMs = Elapsed(m_downloadReply, NowTicks());
        }
    }
    if (callback) callback(code, path, fileId, tokenMs, transferMs);
}

// A failure ends the upload here; success reports nothing yet, because the result is known only
// when the storage transfer completes in HandleUploadVlt or HandleUploadS3.
void PttVoiceRequests::HandleGetUploadSig(const std::string& path, int code, const std::string& response,
                                          bool s3) {
    Json::Value reply;
    int errorCode = 0;
    switch (ReadReply(code, response, reply, errorCode)) {
        case Reply::kNetwork:
            VYX_LOGE(kTag, "VOICE_UPLOAD_GET_TOKEN_NETWORK_FAIL");
            return CallUpload(kVoiceUploadTokenNetFail, path, "", false);
        case Reply::kDecode:
            VYX_LOGE(kTag, "VOICE_UPLOAD_RSP_DATA_DECODE_FAIL");
            return CallUpload(kVoiceUploadDecodeFail, path, "", false);
        case Reply::kError:
            return CallUpload(errorCode, path, "", false);
        case Reply::kOk:
            break;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Marks the border between token time and transfer time; it must be set before the
        // transfer starts, because the transfer's completion reads it.
        m_uploadReply = NowTicks();
    }
    const std::string url = Text(reply, "upload_url");
    VYX_LOGI(kTag, "UploadFileToVlt strLocalFilePath = %s, strURL = %s ", path.c_str(),
             UrlForLog(url).c_str());
    Json::Value user;
    user["voice_path"] = path;
    if (!m_clients.storageUpload) return;
    if (s3) {
        user["request_cmd"] = "cmd_upload_to_S3";
        m_clients.storageUpload->UploadFileToS3(url, path, S3Headers(reply, "upload_token"), Compact(user));
    } else {
        user["request_cmd"] = "cmd_upload_vlt";
        m_clients.storageUpload->UploadFileToVlt(url, path, Text(reply, "upload_token"), Compact(user));
    }
}

// The store answers in its own form, with code and data instead of ErrorCode, so ReadReply does
// not fit. Transfer failures, unreadable replies and non-zero store codes all end as
// kVoiceUploadStoreFail; the store's own code appears only in the log.
void PttVoiceRequests::HandleUploadVlt(const std::string& path, int code, const std::string& response) {
    Json::Value reply;
    if (code != 0 || response.empty()) {
        VYX_LOGE(kTag, "VOICE_UPLOAD_VLT_INTERNAL_FAIL");
        return CallUpload(kVoiceUploadStoreFail, path, "", false);
    }
    if (!ParseJson(response, reply) || !reply.isObject()) {
        VYX_LOGE(kTag, "SetDefaultParam invalid json content");
        return CallUpload(kVoiceUploadStoreFail, path, "", false);
    }
    const int storeCode = Int(reply, "code");
    if (storeCode != 0) {
        VYX_LOGE(kTag, "read json context failed, nErrorCode=%d, strResponse=%s", storeCode,
                 ResponseForLog(response).c_str());
        VYX_LOGE(kTag, "VOICE_UPLOAD_VLT_INTERNAL_FAIL");
        return CallUpload(kVoiceUploadStoreFail, path, "", false);
    }
    const Json::Value& data = reply["data"];
    // source_url becomes the file id given to the application. Text may index only an object, so
    // data of another kind gives an empty id with code 0.
    CallUpload(0, path, data.isObject() ? Text(data, "source_url") : std::string(), true);
}

// No body is read: the completion's URL serves as the file id, and a failure passes the client's
// code on unchanged, unlike HandleUploadVlt.
void PttVoiceRequests::HandleUploadS3(const std::string& path, int code, const std::string& url) {
    if (code != 0) return CallUpload(code, path, "", false);
    CallUpload(0, path, url, true);
}

void PttVoiceRequests::HandleGetDownloadSig(const std::string& fileId, int code, const std::string& path,
                                            const std::string& response, bool s3) {
    Json::Value reply;
    int errorCode = 0;
    switch (ReadReply(code, response, reply, errorCode)) {
        case Reply::kNetwork:
            VYX_LOGE(kTag, "VOICE_DOWNLOAD_GET_SIGN_NETWORK_FAIL strFilePath = %s", path.c_str());
            return CallDownload(kVoiceDownloadSignNetFail, path, fileId, false);
        case Reply::kDecode:
            return CallDownload(kVoiceDownloadDecodeFail, path, fileId, false);
        case Reply::kError:
            return CallDownload(errorCode, path, fileId, false);
        case Reply::kOk:
            break;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_downloadReply = NowTicks();
    }
    const std::string url = Text(reply, "voice_url");
    Json::Value user;
    // Both variants use one command, as their completions are handled alike. No voice_path is
    // stored: HandleDownloadVlt takes the path from the completion's response.
    user["request_cmd"] = "cmd_download_vlt";
    user["voice_fileID"] = fileId;
    if (!m_clients.storageDownload) return;
    if (s3) {
        m_clients.storageDownload->DownloadFileFromS3(url, path, S3Headers(reply, "download_token"),
                                                      Compact(user));
    } else {
        VYX_LOGI(kTag, "DownloadFileFromVlt strLocalFilePath = %s strURL = %s  originalFileid = %s ",
                 path.c_str(), UrlForLog(url).c_str(), fileId.c_str());
        m_clients.storageDownload->DownloadFileFromVlt(url, path, Text(reply, "download_token"),
                                                       Compact(user));
    }
}

// The response text is handed on as the callback's path and the client's code unchanged. Times are
// reported for failed transfers too, since both ticks are set before a transfer starts.
void PttVoiceRequests::HandleDownloadVlt(int code, const std::string& response, const std::string& fileId) {
    CallDownload(code, response, fileId, true);
}

void PttVoiceRequests::HandleTranslateSpeech(const std::string& fileId, int code,
                                             const std::string& response) {
    PttVoiceSpeechFn callback;
    uint32_t start = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        callback = m_speechToText;
        start = m_speechToTextStart;
    }
    Json::Value reply;
    int errorCode = 0;
    int result = 0;
    switch (ReadReply(code, response, reply, errorCode)) {
        case Reply::kNetwork:
            VYX_LOGE(kTag, "VOICE_ERR_VOICE_S2T_NETWORK_FAIL");
            result = kVoiceS2tNetFail;
            break;
        case Reply::kDecode:
            VYX_LOGE(kTag, "VOICE_ERR_VOICE_S2T_RSP_DATA_DECODE_FAIL");
            result = kVoiceS2tDecodeFail;
            break;
        case Reply::kError:
            VYX_LOGE(kTag, "nErrorCode = %d", errorCode);
            result = errorCode;
            break;
        case Reply::kOk:
            break;
    }
    // After a decode failure reply may hold an array or a bare value, which Text must not index,
    // so it is read only on success.
    const std::string text = result == 0 ? Text(reply, "text") : std::string();
    if (callback) callback(result, fileId, text, Elapsed(start, NowTicks()));
}

void PttVoiceRequests::HandleStreamTotext(const std::string& path, int code, const std::string& response,
                                          bool last) {
    PttVoiceStreamFn callback;
    int lastRecord = 0;
    uint32_t posted = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        callback = m_streaming;
        lastRecord = m_lastRecordResult;
        posted = m_lastStreamPost;
    }
    const int ms = Elapsed(posted, NowTicks());
    Json::Value reply;
    if (code != 0 || response.empty()) {
        // A stored record result takes precedence: with 7 stored, a network failure is reported as
        // 7, with 0 stored as kVoiceS2tNetFail.
        const int result = lastRecord != 0 ? lastRecord : kVoiceS2tNetFail;
        VYX_LOGE(kTag, "HandleStreamTotext error  Code = %d ", result);
        if (callback) callback(result, path, "", "", ms, last);
        return;
    }
    // A reply that is JSON but not an object is as unreadable as one that is not JSON.
    if (!ParseJson(response, reply) || !reply.isObject()) {
        const int result = lastRecord != 0 ? lastRecord : kVoiceS2tDecodeFail;
        VYX_LOGE(kTag, "SetDefaultParam invalid json content");
        VYX_LOGE(kTag, "m_callBackStreamingSpeechToText error  Code = %d ", result);
        if (callback) callback(result, path, "", "", ms, last);
        return;
    }
    // A readable reply passes its ErrorCode on with whatever URL and text it holds, even when the
    // code is not 0; the stored record result is not consulted here.
    if (callback)
        callback(Int(reply, "ErrorCode"), path, Text(reply, "voice_url"), Text(reply, "text"), ms, last);
}

}  // namespace vyx::ptt
