/*
 * Implements the signalling channel: it picks an endpoint, wraps the caller's callback in an
 * adapter and posts the bytes through a new KEVHttpChannel. Application commands hop to the
 * channel's task, because building their URL can block for up to two seconds on name resolution;
 * configuration and reports go out directly from the calling thread. The attempt number drives the
 * fallback from host name to anycast address to resolved address. Id conversions need no network
 * and answer before they return. The resolver state is process-wide and guarded by its own lock,
 * apart from the callback-key counter of each channel.
 */
#include "cloud/http_channel_impl.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

#include "cloud/av_callback_adapter.h"
#include "cloud/i_multi_video_cs_cmd_callback.h"
#include "cloud/im_quality_report.h"
#include "cloud/kev_http_channel.h"
#include "cloud/sso_coder.h"
#include "platform/settings/settings.h"
#include "cloud/av_node_marks.h"
#include "runtime/base/xp_number.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/singleton_object_manager.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = "HttpChannelImpl";

// The resolver's hand-over: one lock guards the host, the result list and whether a resolver runs,
// so the waiting request sees the count and the addresses together.
struct DnsState {
    std::mutex lock;
    bool running = false;
    std::string host;
    xphostent list{};
};

DnsState& Dns() {
    static DnsState* state = new DnsState;  // outlives a resolver thread still running at exit
    return *state;
}

}  // namespace

// Starts from the host in the settings; while non-empty it replaces the built-in hosts in both
// AppRequestUrl and ConfigUrl.
std::string IMChannel::s_CustomHost = vyx::settings::AppHost();

// A channel already set in _channel takes precedence; the singleton manager is asked only when
// there is none.
bool IMChannel::GetInstance(AVScopePtr<IMChannel>& out) {
    if (_channel) {
        out = _channel;
        return true;
    }
    return SingletonObjectManager::GetObject<IMChannel>(kSingletonIMChannel, out);
}

bool IMChannel::CreateInstance(AVScopePtr<IMChannel>& out) {
    out.Attach(new HttpChannelImpl);
    return true;
}

// The code is appended even when the text is missing: code 7001 with empty text gives "Connect
// unknown error(im_code=7001)".
void IMChannel::CombineErrorInfo(int code, const std::string& text, std::string& out) {
    out = (text.empty() ? std::string("Connect unknown error") : text) + "(im_code=" + std::to_string(code) +
          ")";
}

HttpChannelImpl::HttpChannelImpl() : m_task(new CXPTaskIO("sdk_task_httpChannel", 1, 1)) {
    m_task->Start();
}

// Stop comes before Release, so the task is no longer running when the channel gives up its
// reference. This must not run on the task's own thread; DeleteObject sees to that.
HttpChannelImpl::~HttpChannelImpl() {
    m_task->Stop();
    m_task->Release();
}

void HttpChannelImpl::DeleteObject() {
    VYX_LOGD(kTag, "HttpChannelImpl::DestroyInternal()");
    // The task cannot wait for itself to stop: from its own thread the deletion moves to a helper.
    if (m_task->GetThreadId() == CurrentThreadId()) {
        std::thread([this] { delete this; }).detach();
        return;
    }
    delete this;
}

// Zero is skipped on wrap-around: after 0xFFFFFFFF the increment gives 0 and the second one makes
// the key 1.
uint32_t HttpChannelImpl::NewCallbackKey() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (++m_callbackKey == 0) ++m_callbackKey;
    return m_callbackKey;
}

int HttpChannelImpl::NextUrlSeq() {
    // Lock and generator are both static because channels share one sequence; m_lock would protect
    // it only within a single instance.
    static std::mutex lock;
    static std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)));
    std::lock_guard<std::mutex> guard(lock);
    // The mask keeps 31 bits, so the value stays non-negative when printed with %d.
    return static_cast<int>(generator() & 0x7FFFFFFF);
}

// Returns 0 both without a current context and when the self identifier is not a number, so
// callers cannot tell the two apart.
uint64_t HttpChannelImpl::GetSelfTinyId() {
    AVContextInfo* context = AVContextInfo::Current();
    if (!context) return 0;
    uint64_t id = 0;
    if (!xp_str2uint64(context->selfIdentifier().c_str(), &id)) return 0;
    return id;
}

// Converts by parsing the text as a decimal number. The callback runs inside this call, and the
// request id pointer is left untouched.
void HttpChannelImpl::IdentifierToTinyId(int, const std::string&, const std::string&,
                                         const std::list<std::string>& ids, IdToIdCallback* callback, int*) {
    const uint32_t key = NewCallbackKey();
    IdToIdCallback::IdPairs pairs;
    for (const std::string& id : ids) {
        uint64_t value = 0;
        // Empty or non-numeric ids are dropped without an error, so the result can be shorter than
        // the input: "12", "", "abc" yields just the pair for 12. Match results by the id in the
        // pair, not by position.
        if (!id.empty() && xp_str2uint64(id.c_str(), &value)) pairs.emplace_back(value, id);
    }
    if (callback) callback->OnSuccess(key, pairs);
}

// The reverse of IdentifierToTinyId; formatting a number cannot fail, so every input id gets a
// pair, in input order.
void HttpChannelImpl::TinyIdToIdentifier(const std::list<uint64_t>& tinyIds, IdToIdCallback* callback, int*,
                                         int) {
    const uint32_t key = NewCallbackKey();
    IdToIdCallback::IdPairs pairs;
    for (uint64_t id : tinyIds) pairs.emplace_back(id, std::to_string(id));
    if (callback) callback->OnSuccess(key, pairs);
}

void HttpChannelImpl::MultiVideoAppRequest(AVObject* owner, const CBIBuffer& packet,
                                           MultiVideoCsCmdCallback* callback, unsigned attempt,
                                           bool forceRawHttp) {
    // Off the task thread the work is queued. The closure holds references to the channel, the
    // owner and the callback and its own copy of the packet, since the caller may drop all of them
    // before the task runs. The owner is held just for its lifetime; the request itself does not
    // use it.
    if (m_task->GetThreadId() != CurrentThreadId()) {
        AVScopePtr<AVObject> heldOwner(owner);
        AVScopePtr<MultiVideoCsCmdCallback> heldCallback(callback);
        AVScopePtr<HttpChannelImpl> self(this);
        CXPTaskBase::PushTask(
            m_task, BindClosure(MakeClosure("tag_ac_HttpChannelImplMultiVideoAppRequest",
                                            [self, heldOwner, heldCallback, packet, attempt, forceRawHttp] {
                                                self->SendAppRequest(packet, heldCallback.get(), attempt,
                                                                     forceRawHttp);
                                            })));
        return;
    }
    SendAppRequest(packet, callback, attempt, forceRawHttp);
}

std::string HttpChannelImpl::PickResolvedAddress(const xphostent& list) {
    if (list.count == 0) return {};
    // With addresses A, B, C the count is 3 and index 1 picks B; with A alone index 0 picks A.
    const uint32_t address = list.addrs[list.count >= 2 ? 1 : 0];
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

// Blocks the calling thread, so it belongs on the channel's task. Failure and time-out both end as
// an empty string.
std::string HttpChannelImpl::ResolveHost(const std::string& host) {
    DnsState& dns = Dns();
    {
        std::lock_guard<std::mutex> guard(dns.lock);
        if (!dns.running) {
            dns.running = true;
            // Cleared before the thread starts, so the polling below cannot take an earlier
            // lookup's addresses for the new answer.
            dns.list.count = 0;
            dns.host = host;
            // The thread is detached and may outlast this call: it copies the host and refers only
            // to the state that is never freed. It looks up into a local list and takes the lock
            // just to publish, so pollers are not held up by a slow lookup.
            std::thread([&dns, host] {
                VYX_LOGI(kTag, "xpnet_gethostbyname_ex start");
                xphostent list{};
                uint8_t isName = 0;
                if (!xpnet_gethostbyname_ex(host.c_str(), &list, &isName)) list.count = 0;
                VYX_LOGI(kTag, "xpnet_gethostbyname_ex end  %d", static_cast<int>(list.count));
                std::lock_guard<std::mutex> done(dns.lock);
                dns.list = list;
                dns.running = false;
            }).detach();
        }
    }
    VYX_LOGI(kTag, "DNS Resulution Start");
    xphostent result{};
    // Sleeps before each look, so even a quick answer costs at least 10 ms; 200 looks of 10 ms
    // give the 2 s limit. A failed lookup leaves the count at 0 and is therefore waited out in
    // full.
    for (int i = 0; i < kDnsPolls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDnsPollMs));
        std::lock_guard<std::mutex> guard(dns.lock);
        if (dns.list.count != 0) {
            result = dns.list;
            break;
        }
    }
    VYX_LOGI(kTag, "DNS Resulution End %d", static_cast<int>(result.count));
    return PickResolvedAddress(result);
}

std::string HttpChannelImpl::AppRequestUrl(unsigned attempt, bool forceRawHttp, std::string& hostHeader) {
    // Raw HTTP needs both the caller's flag and the settings' permission; without the permission
    // the flag is treated as not set.
    bool raw = forceRawHttp;
    if (raw && !vyx::settings::AllowRawHttp()) {
        VYX_LOGE(kTag, "raw HTTP asked for but not allowed by the settings; using HTTPS");
        raw = false;
    }
    const bool httpsSwitch = !s_forceUseHttp && util::IsUseHttps();
    std::string scheme, host, port;
    if (s_testEnv) {
        scheme = (httpsSwitch || raw) ? "https" : "http";
        host = kTestHost;
        if (scheme == "http") port = kAppHttpPort;
    } else if (httpsSwitch && !raw) {
        scheme = "https";
        host = kProdHttpsHost;
    } else {
        scheme = "http";
        host = kProdHttpHost;
        port = kAppHttpPort;
    }
    // The custom host wins over the test and production hosts but keeps the chosen scheme. Its own
    // port applies to plain HTTP only; if that is empty, 15000 stays.
    if (!s_CustomHost.empty()) {
        host = s_CustomHost;
        if (scheme == "http" && !s_CustomHostHttpPort.empty()) port = s_CustomHostHttpPort;
    }
    if (scheme == "http")
        VYX_LOGE(kTag, "insecure: application command over plain HTTP, the ticket is not protected");
    // Taken before the attempt-specific replacement below, so the server still sees the host name
    // when the URL carries an address.
    hostHeader = host;

    // Attempts 0 and 1 use the name as it is. On attempt 2 the anycast address replaces it, unless
    // a custom host is set.
    if (attempt == 2) {
        const std::string anycast = s_anyCastAddress;
        if (!anycast.empty()) host = anycast;
        if (!s_CustomHost.empty()) host = s_CustomHost;
    } else if (attempt == 3) {
        // The host may carry a port ("name:port"): resolve the name, keep the port.
        const size_t colon = host.find(':');
        const std::string name = host.substr(0, colon);
        const std::string address = ResolveHost(name);
        if (!address.empty()) host = address + (colon == std::string::npos ? "" : host.substr(colon));
    } else if (attempt > 3) {
        VYX_LOGE(kTag, "HttpChannelImpl::MultiVideoAppRequest more than 3 times break!!!!!!");
    }

    char url[128];
    if (!port.empty()) {
        std::snprintf(url, sizeof url, "%s://%s:%s?seq=%d", scheme.c_str(), host.c_str(), port.c_str(),
                      NextUrlSeq());
    } else {
        std::snprintf(url, sizeof url, "%s://%s?seq=%d", scheme.c_str(), host.c_str(), NextUrlSeq());
    }
    return url;
}

void HttpChannelImpl::SendAppRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback,
                                     unsigned attempt, bool forceRawHttp) {
    MarkNode(kPathEnterRoom, kNodeAppRequestSent, 0);
    std::map<std::string, std::string> headers;
    std::string hostHeader;
    const std::string url = AppRequestUrl(attempt, forceRawHttp, hostHeader);
    headers["Host"] = hostHeader;
    auto* adapter = new IMultiVideoCsCmdCallback(callback, 0, IMultiVideoCsCmdCallback::kKindAppCommand);
    KEVHttpChannel* wrapper = KEVHttpChannel::Create();
    // The first try sends no explicit Host header, as its URL already contains the name; later
    // attempts pass it because the URL may hold an address.
    if (attempt == 0) {
        wrapper->makeHttpRequest(packet.GetNativeBuf(), packet.GetSize(), url, SSoCoder::kCmdVideoApp,
                                 adapter);
    } else {
        wrapper->makeHttpRequest(packet.GetNativeBuf(), packet.GetSize(), url, SSoCoder::kCmdVideoApp,
                                 adapter, headers);
    }
}

void HttpChannelImpl::MultiVideoInfoRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) {}

std::string HttpChannelImpl::ConfigUrl() {
    // The custom host also overrides the test environment here, and the scheme is HTTPS regardless
    // of the HTTP switches.
    if (!s_CustomHost.empty()) return "https://" + s_CustomHost;
    return s_testEnv ? kTestConfigEndpoint : kConfigEndpoint;
}

void HttpChannelImpl::MultiVideoConfigRequest(const CBIBuffer& payload, MultiVideoCsCmdCallback* callback) {
    auto* adapter = new IMultiVideoCsCmdCallback(callback, 0, IMultiVideoCsCmdCallback::kKindConfig);
    KEVHttpChannel::Create()->makeHttpRequest(payload.GetNativeBuf(), payload.GetSize(), ConfigUrl(),
                                              SSoCoder::kCmdConfig, adapter);
}

void HttpChannelImpl::QualityReportRequest(int type, const CBIBuffer& report, AVCallback* callback) {
    AVContextInfo* context = AVContextInfo::Current();
    // Built with an explicit length, so zero bytes inside the binary report survive.
    const std::string data(reinterpret_cast<const char*>(report.GetNativeBuf()), report.GetSize());
    unsigned char* raw = nullptr;
    int length = 0;
    // Without a current context the report still goes out, with 0 for both the app id and the user
    // id.
    IMQualityReport::convertToIMQualityReportData(data, type, context ? context->sdkAppId() : 0,
                                                  context ? context->selfTinyId() : 0,
                                                  static_cast<int>(xp_time()), &raw, length);
    // Takes ownership of the array the conversion allocated and frees it when this function
    // returns.
    std::unique_ptr<unsigned char[]> envelope(raw);
    auto* adapter = new AVCallBackAdapter2(callback);
    KEVHttpChannel::Create()->makeHttpRequest(envelope.get(), static_cast<uint32_t>(length), ConfigUrl(),
                                              SSoCoder::kCmdQualityReport, adapter);
}

// Unlike QualityReportRequest, posts the report bytes unchanged, without building an envelope
// around them.
void HttpChannelImpl::QualityPTTReportRequest(const CBIBuffer& report, AVCallback* callback) {
    auto* adapter = new AVCallBackAdapter2(callback);
    KEVHttpChannel::Create()->makeHttpRequest(report.GetNativeBuf(), report.GetSize(), ConfigUrl(),
                                              SSoCoder::kCmdPttQualityReport, adapter);
}

}  // namespace korvane::av
