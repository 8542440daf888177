#pragma once
// The short-lived owner of one request's units: keeps each unit alive until it comes back, then frees
// itself once none is left. Created with one reference that nobody else takes. Main-thread object.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cloud/http_request_unit.h"
#include "runtime/sdk/av_thread_object.h"

namespace korvane::av {

class KEVHttpChannel : public AVMainThreadObjectRefCount {
public:
    // Time-outs of the two request forms (ms).
    static constexpr uint32_t kTimeoutWithHeadersMs = 4000;
    static constexpr uint32_t kTimeoutMs = 10000;

    // A new wrapper holding its own single reference (freed when its last unit comes back).
    static KEVHttpChannel* Create();
    // Aborts every unit still listed.
    ~KEVHttpChannel() override;

    // Posts length payload bytes with SSO command commandIndex to url with the header map (4000 ms).
    void makeHttpRequest(const uint8_t* payload, uint32_t length, std::string url, int commandIndex,
                         IMultiVideoCsCmdCallback* adapter, std::map<std::string, std::string>& headers);
    // The same without headers (10000 ms).
    void makeHttpRequest(const uint8_t* payload, uint32_t length, std::string url, int commandIndex,
                         IMultiVideoCsCmdCallback* adapter);
    // Takes a finished unit back (on the main thread; hops there from elsewhere).
    void HttpReqeustUnit_OnComplete(AVScopePtr<CHttpRequestUnit> unit);

    // Units still running.
    size_t UnitCount() const { return m_units.size(); }
    // Wrappers alive in the process (each frees itself on the main thread once its units are back).
    static int LiveCount() { return s_live.load(); }

private:
    KEVHttpChannel() = default;
    // The bookkeeping of HttpReqeustUnit_OnComplete, on the main thread.
    void TakeUnitBack(const AVScopePtr<CHttpRequestUnit>& unit);
    AVScopePtr<CHttpRequestUnit> NewUnit(IMultiVideoCsCmdCallback* adapter, uint32_t timeoutMs);

    std::vector<AVScopePtr<CHttpRequestUnit>> m_units;
    AVScopePtr<IHttpReqeustUnitHolderCallBack> m_holder;
    bool m_released = false;  // the own reference has been dropped (never twice)
    static inline std::atomic<int> s_live{0};
};

}  // namespace korvane::av
