#pragma once
// The SDK's current cloud role configuration and its upkeep: starts from the built-in document,
// takes the cached copy of the last run, asks the configuration service over HTTPS for a newer one
// and writes the current one back to the cache. Every accepted document also sets the channel's
// anycast address and the feature flags, and a downloaded one the client's public address. Read,
// Write, Update and the HTTPS events run on the shared worker task; documents are copied under a lock
// so readers on any thread see the old or the new document whole.

#include <atomic>
#include <mutex>
#include <string>

#include "cloud/av_https_client.h"
#include "cloud/config/av_config_value.h"
#include "cloud/config/av_local_config.h"
#include "cloud/config/av_remote_config.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/sdk/av_context.h"

namespace korvane::av {

class AVControlConfig : public AVWorkerThreadObjectRefCount,
                        public AVLocalConfig,
                        public AVRemoteConfig,
                        public IHttpClientSink {
public:
    // Completion codes.
    static constexpr int kSuccess = 0;
    static constexpr int kFailure = 65536;
    // Node marks of the role configuration (path, nodes).
    static constexpr int kNodePath = 1000;
    static constexpr int kNodeReadStart = 1100;
    static constexpr int kNodeUpdateSent = 1101;
    static constexpr int kNodeUpdateDone = 1102;

    // A new store holding the built-in document, handed out with one reference; false when out is null.
    static bool CreateInstance(const AVContext::StartParam& param, AVControlConfig** out);

    // Stops a running download and deletes the store on the worker task.
    void DeleteObject() override;
    // Loads the cache file, else the built-in document; completes cb with 0 (a second Read with a
    // callback completes at once).
    void Read(AVCallback* cb) override;
    // Writes the current document to the cache file; 0, or 65536 when nothing could be written
    // (Write(cb) after a successful write completes at once with 0).
    void Write(AVCallback* cb) override;
    // Downloads and accepts the newest document; 0 (also for a JSON answer without roles) or 65536.
    // While an update runs, a further one completes its own callback at once with 65536.
    void Update(AVCallback* cb) override;
    bool IsUpdateComplete() override { return m_updateComplete.load(); }
    void OnRedirected(IHttpClient* client, xp::strutf16& url) override;
    void OnDownloadComplete(IHttpClient* client, unsigned code) override;

    // A copy of the current document.
    void GetValue(AVConfigValue& out);
    // Replaces the current document (no check, no side effects).
    void SetValue(AVConfigValue& doc);
    // Accepts text as the current document when it is JSON whose "data" holds an object "conf" with
    // an object first role; then also sets the anycast address and flags, and with takeRemoteIp the
    // public address (addresses only when they are dotted IPv4). parsed: the text was JSON.
    bool ConvertAVConfigFromJsonString(const std::string& text, bool& parsed, bool& stored,
                                       bool takeRemoteIp);
    // Cancels a running download and drops its client (its callback is not completed).
    void UpdateStop();

    // The cache file's path; empty when app_id_at3rd is not a plain decimal number (no cache then).
    std::string CacheFilePath() const;
    // The update request's URL for the current document.
    std::string UpdateUrl();

    // Role lookups on a document (member access may insert nulls into doc).
    static std::string MatchRoleName(AVConfigValue& doc, int type);
    static AVConfigValue GetRoleValue(AVConfigValue& doc, const std::string& name);
    static AVConfigValue GetRoleAudioValue(AVConfigValue& doc, const std::string& name);
    static AVConfigValue GetRoleVideoValue(AVConfigValue& doc, const std::string& name);
    static AVConfigValue GetRoleNetValue(AVConfigValue& doc, const std::string& name);

protected:
    explicit AVControlConfig(const AVContext::StartParam& param);
    ~AVControlConfig() override;

private:
    void ReadInternal(AVCallback* cb);
    void WriteInternal(AVCallback* cb);
    void UpdateInternal(AVCallback* cb);
    void DownloadComplete(unsigned code);
    void Redirected();
    void StopClient();
    // Marks the update finished and completes (then releases) the update callback.
    void UpdateComplete(int code);
    void AcceptDefault();

    AVScopePtr<AVCallback> m_updateCallback;
    std::atomic<bool> m_updateComplete{false};
    CXPTaskShared m_task;
    AVScopePtr<AVHttpsClient> m_client;
    std::mutex m_lock;  // guards m_document
    AVConfigValue m_document;
    bool m_readDone = false;
    bool m_writeDone = false;
    uint32_t m_sdkAppId;
    std::string m_accountType;
    std::string m_appIdAt3rd;
    std::string m_identifier;
};

}  // namespace korvane::av
