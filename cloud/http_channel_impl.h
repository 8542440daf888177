#pragma once
// The signalling channel over HTTPS. Application commands are built and posted on the channel's own
// task "sdk_task_httpChannel"; configuration and report requests on the caller's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cloud/im_channel.h"
#include "runtime/net/xpnet.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_task_io.h"

namespace korvane::av {

class HttpChannelImpl : public IMChannel, public CAsynCall {
public:
    // Endpoints of the application server besides the custom host.
    static constexpr const char* kTestHost = "test.app.vyx.localhost";
    static constexpr const char* kProdHttpsHost = "app.vyx.localhost";
    static constexpr const char* kProdHttpHost = "http.app.vyx.localhost";
    static constexpr const char* kAppHttpPort = "15000";
    static constexpr const char* kConfigEndpoint = "https://conf.vyx.localhost";
    static constexpr const char* kTestConfigEndpoint = "https://test.conf.vyx.localhost";
    // Waiting for the resolver on a DNS attempt: 200 looks 10 ms apart.
    static constexpr int kDnsPolls = 200;
    static constexpr int kDnsPollMs = 10;

    // Creates and starts the channel's task.
    HttpChannelImpl();
    ~HttpChannelImpl() override;

    uint64_t GetSelfTinyId() override;
    void IdentifierToTinyId(int sdkAppId, const std::string& accountType, const std::string& appIdAt3rd,
                            const std::list<std::string>& ids, IdToIdCallback* callback,
                            int* requestId) override;
    void TinyIdToIdentifier(const std::list<uint64_t>& tinyIds, IdToIdCallback* callback, int* requestId,
                            int) override;
    void MultiVideoAppRequest(AVObject* owner, const CBIBuffer& packet, MultiVideoCsCmdCallback* callback,
                              unsigned attempt, bool forceRawHttp) override;
    void MultiVideoInfoRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback) override;
    void MultiVideoConfigRequest(const CBIBuffer& payload, MultiVideoCsCmdCallback* callback) override;
    void QualityReportRequest(int type, const CBIBuffer& report, AVCallback* callback) override;
    void QualityPTTReportRequest(const CBIBuffer& report, AVCallback* callback) override;
    // Stops the task and deletes the channel on the channel's task.
    void DeleteObject() override;

    // The URL of an application command for attempt (the "Host" value goes to hostHeader); resolves the
    // host on attempt 3.
    std::string AppRequestUrl(unsigned attempt, bool forceRawHttp, std::string& hostHeader);
    // The address a DNS attempt uses: the second of two or more, else the first; empty when none.
    static std::string PickResolvedAddress(const xphostent& list);
    // The base URL of configuration and report requests.
    static std::string ConfigUrl();
    // The channel's task (for tests that wait on it).
    CXPTaskBase* Task() const { return m_task; }

private:
    void SendAppRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback, unsigned attempt,
                        bool forceRawHttp);
    // Resolves host on the resolver thread and waits up to 2 s; the chosen address or empty.
    std::string ResolveHost(const std::string& host);
    uint32_t NewCallbackKey();
    // The next number of the request URL's "seq" (one generator, seeded once).
    int NextUrlSeq();

    CXPTaskIO* m_task;
    std::mutex m_lock;
    uint32_t m_callbackKey = 0;
};

}  // namespace korvane::av
