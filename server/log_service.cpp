/*
 * Answers the reporters' signed requests with scripted or default JSON, and lets tests queue
 * replies and read back what came in. A service request is matched to a kind, held for the set
 * delay, checked against the key and recorded, and only then refused or answered. The script side
 * fills the per-kind queues that the service side drains, first in, first out. One mutex guards
 * the queues, the records, the base URL and the sequence number.
 */
#include "server/log_service.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "runtime/bin/md5.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

std::string Md5Hex(const std::string& text) {
    uint8_t digest[16];
    korvane::av::Md5HashBuffer(digest, text.data(), static_cast<uint32_t>(text.size()));
    std::string hex;
    char pair[3];
    for (const uint8_t b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

StoreReply Json(int status, const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return {status, Json::writeString(builder, value), "application/json"};
}

constexpr const char* kScriptPrefix = "/log-script/";

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

LogService::LogService(std::string key, ObjectStore& store) : m_key(std::move(key)), m_store(store) {}

std::string LogService::Sign(const std::string& query, const std::string& key) {
    // The second pass hashes the 32 lowercase hex characters of the first, not its 16 raw bytes,
    // so a signer has to use the same letter case.
    return Md5Hex(Md5Hex(query + key));
}

std::string LogService::KindOf(const std::string& method, const std::string& path) {
    // One path can mean two kinds: POST "/log" is "token", GET "/log" is "s3". These names are
    // also the keys of m_scripts, so they must stay equal to the ones HandleScript accepts.
    if (method == "POST" && (path == "/vyx/vlt/token" || path == "/log")) return "token";
    if (method == "POST" && (path == "/vyx/vlt/vlt-token" || path == "/log_token")) return "vlt-token";
    if (method == "GET" && path == "/log") return "s3";
    return {};
}

void LogService::SetBaseUrl(std::string baseUrl) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_baseUrl = std::move(baseUrl);
}

StoreReply LogService::Handle(const std::string& method, const std::string& path, const std::string& rawQuery,
                              const std::string& host, const std::string& body) {
    const std::string kind = KindOf(method, path);
    if (kind.empty()) return {404, "", "text/plain"};
    if (const int delayMs = m_answerDelayMs.load(); delayMs > 0) {
        ServerLog("log service: %s %s held %d ms", method.c_str(), path.c_str(), delayMs);
        // Sleeps before m_lock is taken, so a held answer does not keep other requests waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    // The last "&sign=" splits the text, and all that follows counts as the signature:
    // "a=1&sign=X" is cut at 3 into "a=1" and, from 9 on, "X". Anything appended after the
    // signature makes it wrong.
    const size_t at = rawQuery.rfind("&sign=");
    const std::string query = at == std::string::npos ? rawQuery : rawQuery.substr(0, at);
    const bool signOk = at != std::string::npos && rawQuery.substr(at + 6) == Sign(query, m_key);
    std::lock_guard<std::mutex> guard(m_lock);
    // Read under the lock, so records are stored in time order and the unsigned subtraction in
    // TrimRecordsLocked cannot wrap.
    const uint64_t now = NowMs();
    TrimRecordsLocked(now);
    m_records.push_back({method, path, query.substr(0, kBodyKept), host.substr(0, 256),
                         body.substr(0, kBodyKept), signOk, now});
    // Each call adds one record, so dropping one is enough to keep the limit.
    if (m_records.size() > kRecordsKept) m_records.pop_front();
    ServerLog("log service: %s %s (%zu query bytes), signature %s", method.c_str(), path.c_str(),
              query.size(), signOk ? "good" : "refused");
    if (!signOk) {
        Json::Value refusal;
        refusal["code"] = 403;
        refusal["message"] = "bad sign";
        return Json(403, refusal);
    }
    auto& queue = m_scripts[kind];
    if (!queue.empty()) {
        Scripted next = std::move(queue.front());
        queue.pop_front();
        return {next.status, next.body, "application/json"};
    }
    Json::Value reply;
    reply["code"] = 0;
    if (kind == "token") reply["data"] = Json::Value(Json::objectValue);
    if (kind == "vlt-token") {
        // Only a default reply uses up a number: the first is "u1", and scripted replies leave the
        // count alone.
        const std::string seq = "u" + std::to_string(m_nextSeq++);
        const std::string objectPath = "/store/logs/" + seq + ".zip";
        reply["data"]["seq"] = seq;
        reply["data"]["host"] = m_baseUrl;
        reply["data"]["path"] = objectPath;
        reply["data"]["authorization"] = m_store.Sign("upload", objectPath);
    }
    return Json(200, reply);
}

void LogService::TrimRecordsLocked(uint64_t nowMs) {
    // With the limit of 60000 ms, a badly signed request that arrived at 1000 is still kept at
    // 60999 and goes at 61000. Correctly signed ones do not age out.
    for (auto it = m_records.begin(); it != m_records.end();)
        it = !it->signOk && nowMs - it->atMs >= kUnsignedKeptMs ? m_records.erase(it) : std::next(it);
}

StoreReply LogService::HandleScript(const std::string& method, const std::string& path,
                                    const std::string& authorization, int status, const std::string& body) {
    if (authorization != m_store.Sign("script", path)) return {403, "", "text/plain"};
    std::lock_guard<std::mutex> guard(m_lock);
    if (method == "GET" && path == "/log-requests") {
        // Trims on reading too, since no service request may have come in since the old records
        // expired.
        TrimRecordsLocked(NowMs());
        Json::Value list(Json::arrayValue);
        for (const auto& r : m_records) {
            Json::Value e;
            e["method"] = r.method;
            e["path"] = r.path;
            e["query"] = r.query;
            e["host"] = r.host;
            e["body"] = r.body;
            e["signOk"] = r.signOk;
            list.append(e);
        }
        return Json(200, list);
    }
    if (method == "PUT" && path.rfind(kScriptPrefix, 0) == 0) {
        const std::string kind = path.substr(std::string(kScriptPrefix).size());
        if (kind != "token" && kind != "vlt-token" && kind != "s3") return {404, "", "text/plain"};
        auto& queue = m_scripts[kind];
        // A full queue refuses the new reply instead of dropping an old one, so the queued order
        // holds: with 64 waiting, the next gets 429.
        if (queue.size() >= kScriptsKept) return {429, "", "text/plain"};
        queue.push_back({status, body});
        ServerLog("log service: %s reply scripted (status %d, %zu bytes)", kind.c_str(), status, body.size());
        return {200, "", "text/plain"};
    }
    return {404, "", "text/plain"};
}

}  // namespace vyx::server
