#pragma once
// The backend's log service: the configuration and credential requests of the SDK's log reporters,
// each signed with sign = md5hex(md5hex(query + key)) over the query text before "&sign=":
//  - POST "/vyx/vlt/token" and "/log" (configuration), POST "/vyx/vlt/vlt-token" and "/log_token"
//    (user-triggered upload credentials), GET "/log" (configuration of the S3-region variant).
// A request with a wrong or missing signature is answered 403. Otherwise the next scripted reply of its
// kind ("token", "vlt-token", "s3") is sent; without one: {"code":0,"data":{}} for "token", {"code":0}
// for "s3", and for "vlt-token" an upload target in the object store (the server's own base URL +
// "/store/logs/<seq>.zip" with the store's upload signature; the request's Host header is only kept
// in the record of what arrived). The archives themselves go to the object store.
// Tests script replies and read what arrived through "/log-script/<kind>" (PUT, body = the reply,
// "?status=N" its HTTP status) and GET "/log-requests", both with the store's signature of kind
// "script" over their path.
// What arrived is kept bounded: at most kRecordsKept requests (the oldest go first), bodies cut to
// kBodyKept bytes, and requests with a wrong signature forgotten after kUnsignedKeptMs. Scripted
// replies are bounded per kind too.
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/object_store.h"

namespace vyx::server {

class LogService {
public:
    static constexpr size_t kRecordsKept = 256;
    static constexpr size_t kBodyKept = 4096;
    static constexpr uint64_t kUnsignedKeptMs = 60000;
    static constexpr size_t kScriptsKept = 64;
    // key: the signing key shared with the reporters; store: where default upload targets point.
    LogService(std::string key, ObjectStore& store);

    // The server's own "https://host:port", where default upload targets point (before serving).
    void SetBaseUrl(std::string baseUrl);
    // Holds each answer to a service request delayMs back (a test switch; 0 answers at once).
    void SetAnswerDelay(int delayMs) { m_answerDelayMs = delayMs; }
    // Answers a service request (method, path, the raw query text, the Host header, the body).
    StoreReply Handle(const std::string& method, const std::string& path, const std::string& rawQuery,
                      const std::string& host, const std::string& body);
    // Answers a test request to "/log-script/<kind>" or "/log-requests" (authorization: its signature).
    StoreReply HandleScript(const std::string& method, const std::string& path,
                            const std::string& authorization, int status, const std::string& body);

    // The sign value of query under key.
    static std::string Sign(const std::string& query, const std::string& key);
    // The service kind of a method and path; empty when it is none of the service's.
    static std::string KindOf(const std::string& method, const std::string& path);

private:
    struct Scripted {
        int status;
        std::string body;
    };
    struct Record {
        std::string method, path, query, host, body;
        bool signOk;
        uint64_t atMs;  // monotonic ms when it arrived
    };
    // Drops unsigned records past their time and the oldest beyond the count (under m_lock).
    void TrimRecordsLocked(uint64_t nowMs);

    std::string m_key;
    ObjectStore& m_store;
    std::string m_baseUrl;  // guarded by m_lock
    std::mutex m_lock;
    std::map<std::string, std::deque<Scripted>> m_scripts;  // kind -> replies still to send
    std::deque<Record> m_records;
    int m_nextSeq = 1;
    std::atomic<int> m_answerDelayMs{0};
};

}  // namespace vyx::server
