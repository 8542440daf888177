#include "server/voice_service.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "server/auth_ticket.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

constexpr const char* kPrefix = "/v4/group_open_http_svc/";
constexpr const char* kFaultPrefix = "/voice-faults/";

StoreReply Json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return {200, Json::writeString(builder, value), "application/json"};
}

StoreReply Error(int code, const std::string& text) {
    Json::Value reply;
    reply["ErrorCode"] = code;
    reply["ErrorInfo"] = text;
    return Json(reply);
}

// Bodies come from clients: no error text is formatted, and nesting beyond the reader's limit (which
// it throws for) is a refusal like any other malformed body.
bool ParseObject(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, nullptr) && out.isObject();
    } catch (const Json::Exception&) {
        return false;
    }
}

std::string Member(const Json::Value& object, const char* key) {
    return object[key].isString() ? object[key].asString() : std::string();
}

// A voice file name may only be a name: letters, digits and "-", 1 to 64 of them.
bool IsFileName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

std::string Param(const StoreRequest& request, const char* key) {
    const auto it = request.params.find(key);
    return it == request.params.end() ? std::string() : it->second;
}

}  // namespace

VoiceService::VoiceService(ObjectStore& store, SpeechRecognizer& recognizer, std::string appKey)
    : m_store(store), m_recognizer(recognizer), m_appKey(std::move(appKey)) {}

void VoiceService::SetBaseUrl(const std::string& baseUrl) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_baseUrl = baseUrl;
}

StoreReply VoiceService::Handle(const StoreRequest& request) {
    if (request.path.rfind(kFaultPrefix, 0) == 0) return HandleFault(request);
    if (request.method != "POST" || request.path.rfind(kPrefix, 0) != 0) return {404, "", "text/plain"};
    const std::string command = request.path.substr(std::strlen(kPrefix));
    std::string baseUrl;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto fault = m_faults.find(command);
        if (fault != m_faults.end()) return {200, fault->second, "application/json"};
        baseUrl = m_baseUrl;
    }
    const std::string refusal = CheckAuth(request);
    if (!refusal.empty()) {
        ServerLog("voice: %s refused: %s", command.c_str(), refusal.c_str());
        return Error(kAuthRefused, refusal);
    }
    StoreReply reply = HandleCommand(command, request, baseUrl);
    ServerLog("voice: %s answered (%zu bytes)", command.c_str(), reply.body.size());
    return reply;
}

StoreReply VoiceService::HandleFault(const StoreRequest& request) {
    const auto auth = request.headers.find("authorization");
    if (auth == request.headers.end() || auth->second != m_store.Sign("fault", request.path))
        return {403, "", "text/plain"};
    const std::string command = request.path.substr(std::strlen(kFaultPrefix));
    std::lock_guard<std::mutex> guard(m_lock);
    if (request.method == "PUT")
        m_faults[command] = request.body;
    else if (request.method == "DELETE")
        m_faults.erase(command);
    else
        return {405, "", "text/plain"};
    return {200, "", "text/plain"};
}

std::string VoiceService::CheckAuth(const StoreRequest& request) const {
    return AuthTicket::CheckAuthBuffer(Param(request, "authbuffer"), m_appKey, Param(request, "identifier"),
                                       Param(request, "sdkappid"), static_cast<uint32_t>(std::time(nullptr)));
}

std::string VoiceService::StorePath(const std::string& fileId, const std::string& baseUrl) const {
    std::string path = fileId;
    if (!baseUrl.empty() && path.rfind(baseUrl, 0) == 0) path = path.substr(baseUrl.size());
    if (path.rfind("/store/", 0) != 0 || !IsFileName(path.substr(7))) return {};
    return path;
}

StoreReply VoiceService::HandleCommand(const std::string& command, const StoreRequest& request,
                                       const std::string& baseUrl) {
    Json::Value reply;
    reply["ErrorCode"] = 0;
    const std::string date = std::to_string(std::time(nullptr));
    if (command == "convert_voice_to_text_stream") {
        const std::string name = Param(request, "voice_filename");
        if (!IsFileName(name)) return Error(kBadRequest, "bad voice_filename");
        const bool last = Param(request, "end") == "1";
        std::string bytes;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            Stream& stream = m_streams[name];
            if (Param(request, "seq") != std::to_string(stream.nextSeq)) {
                m_streams.erase(name);
                return Error(kBadRequest, "chunk out of order");
            }
            ++stream.nextSeq;
            stream.bytes += request.body;
            bytes = stream.bytes;
            if (last) m_streams.erase(name);
        }
        const auto samples =
            DecodeVoiceFile(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        reply["text"] = m_recognizer.Recognize(std::span<const int16_t>(samples.data(), samples.size()));
        reply["voice_url"] = "";
        if (last) {
            m_store.Put("/store/" + name, bytes);
            reply["voice_url"] = baseUrl + "/store/" + name;
        }
        return Json(reply);
    }
    Json::Value body;
    if (!ParseObject(request.body, body)) return Error(kBadRequest, "the body is not a JSON object");
    if (command == "get_voice_upload_url") {
        const std::string name = Member(body, "voice_filename");
        if (!IsFileName(name)) return Error(kBadRequest, "bad voice_filename");
        const std::string path = "/store/" + name;
        reply["upload_url"] = baseUrl + path;
        reply["upload_token"] = m_store.Sign("upload", path);
        reply["region"] = "local";
        reply["host"] = baseUrl.substr(baseUrl.find("//") + 2);
        reply["date"] = date;
        return Json(reply);
    }
    const std::string path = StorePath(Member(body, "voice_url"), baseUrl);
    if (path.empty()) return Error(kBadRequest, "bad voice_url");
    if (command == "get_voice_download_token") {
        reply["voice_url"] = baseUrl + path;
        reply["download_token"] = m_store.Sign("download", path);
        reply["region"] = "local";
        reply["host"] = baseUrl.substr(baseUrl.find("//") + 2);
        reply["date"] = date;
        return Json(reply);
    }
    if (command == "convert_voice_to_text") {
        const std::optional<std::string> file = m_store.Get(path);
        if (!file) return Error(kNoSuchFile, "no such voice file");
        // The model is English: every language asked for is recognised as English.
        const auto samples =
            DecodeVoiceFile(std::span(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
        reply["text"] = m_recognizer.Recognize(std::span<const int16_t>(samples.data(), samples.size()));
        return Json(reply);
    }
    return Error(kUnknownCommand, "unknown command");
}

}  // namespace vyx::server
