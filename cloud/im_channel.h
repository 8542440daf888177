#pragma once
// The SDK's single way to the application server: identity conversions done locally, application
// commands with a three-address retry rule chosen by the attempt number, the client configuration
// request and the quality and node reports. Every request is one SSO packet in an HTTPS POST; every
// result reaches the caller on the main thread. One channel per process, in slot 0 of the singleton
// table.

#include <cstdint>
#include <list>
#include <string>

#include "cloud/id_to_id_callback.h"
#include "cloud/locked_text.h"
#include "cloud/multi_video_cs_cmd_callback.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class IMChannel : public AVObject {
public:
    // The user's tiny id: the context's open id read as a decimal number; 0 when it does not parse.
    virtual uint64_t GetSelfTinyId() = 0;
    // Pairs each id that reads as a decimal number with that number; the callback gets them before
    // this returns. The first three values and requestId are not used.
    virtual void IdentifierToTinyId(int sdkAppId, const std::string& accountType,
                                    const std::string& appIdAt3rd, const std::list<std::string>& ids,
                                    IdToIdCallback* callback, int* requestId) = 0;
    // Pairs each tiny id with its decimal text; the callback gets them before this returns.
    virtual void TinyIdToIdentifier(const std::list<uint64_t>& tinyIds, IdToIdCallback* callback,
                                    int* requestId, int) = 0;
    // Sends an application packet on the channel's task; attempt 1..3 picks the address (domain,
    // anycast, DNS); forceRawHttp asks for plain HTTP (honoured only when the settings allow it).
    virtual void MultiVideoAppRequest(AVObject* owner, const CBIBuffer& packet,
                                      MultiVideoCsCmdCallback* callback, unsigned attempt,
                                      bool forceRawHttp) = 0;
    // Does nothing; its callback is never called.
    virtual void MultiVideoInfoRequest(const CBIBuffer& packet, MultiVideoCsCmdCallback* callback) = 0;
    // Sends the client configuration request (service command 2).
    virtual void MultiVideoConfigRequest(const CBIBuffer& payload, MultiVideoCsCmdCallback* callback) = 0;
    // Sends a quality (type 1) or node (type 2) report in its envelope (service command 3).
    virtual void QualityReportRequest(int type, const CBIBuffer& report, AVCallback* callback) = 0;
    // Sends a voice-message quality report unwrapped (service command 9).
    virtual void QualityPTTReportRequest(const CBIBuffer& report, AVCallback* callback) = 0;

    // The process's channel with an added reference (created on first use); false once the singleton
    // table is gone.
    static bool GetInstance(AVScopePtr<IMChannel>& out);
    static bool CreateInstance(AVScopePtr<IMChannel>& out);
    // out = "<text>(im_code=<code>)", "Connect unknown error" standing for an empty text.
    static void CombineErrorInfo(int code, const std::string& text, std::string& out);

    // Process-wide settings of the channel.
    static inline bool s_testEnv = false;
    static inline bool s_forceUseHttp = false;
    static std::string s_CustomHost;  // starts as the application host of the settings
    static inline std::string s_CustomHostHttpPort = "8080";
    // Set by the role configuration on the worker task while the channel task may read it.
    static inline LockedText s_anyCastAddress;
    static inline std::string s_CustomAccDomainLornHost;
    static inline std::string s_CustomAccDomainLogReportHost;
    static inline std::string s_CustomDomainSpeechHost;
    static inline std::string s_CustomACCHost;
    // A channel GetInstance prefers when set.
    static inline AVScopePtr<IMChannel> _channel;
};

}  // namespace korvane::av
