#pragma once
// Main-thread delivery of identity conversion results: the adapter the jobs hand to the channel, and
// the delegate that forwards to a job only while it lives.

#include <string>

#include "cloud/id_to_id_callback.h"
#include "runtime/sdk/av_adapter_on_thread.h"

namespace korvane::av {

class IdToIdJobBase;

// While its in-call flag (deferred) is set, results are always queued for a later Poll; otherwise
// they reach the sink at once on the main thread or are pushed there.
class IdToIdCallbackSafeCallbackOnMainThread
    : public AVAdapterOnThread<IdToIdCallback, AVMainThreadTaskSchedule> {
public:
    void OnSuccess(uint32_t key, const IdPairs& pairs) override;
    void OnError(uint32_t key, int code, const std::string& info) override;
    void OnSuccessInternal(uint32_t key, const IdPairs& pairs);
    void OnErrorInternal(uint32_t key, int code, const std::string& info);
};

// Forwards results to its job while the job lives; drops them afterwards.
class IdToIdCallbackSafeDelegate : public IdToIdCallback {
public:
    void SetAdapterHost(const AVWeakPtr<IdToIdJobBase>& host) { m_host = host; }
    void OnSuccess(uint32_t key, const IdPairs& pairs) override;
    void OnError(uint32_t key, int code, const std::string& info) override;

private:
    AVWeakPtr<IdToIdJobBase> m_host;
};

}  // namespace korvane::av
