/*
 * Runs identity conversions as jobs that keep their arguments, so that a failed request can be
 * repeated unchanged. Request stores the arguments and calls RequestInternal, which goes through
 * CallChannel; the answer returns by adapter and delegate to the IdToId handlers, which either ask
 * again or finish. A nonzero request id marks the job as busy from the channel call until the
 * final result.
 */
#include "cloud/id_to_id_job.h"

#include <utility>

#include "cloud/open_id_manager.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

IdToIdJobBase::IdToIdJobBase() : m_delegate(ScopePtrNew) {
    IMChannel::GetInstance(m_channel);
    // The job owns the delegate, so the delegate points back weakly; a strong pointer would form a
    // cycle and neither would be freed.
    m_delegate->SetAdapterHost(GetWeakPtr<IdToIdJobBase>());
}

template <class Call>
void IdToIdJobBase::CallChannel(Call call) {
    AVScopePtr<IdToIdCallbackSafeCallbackOnMainThread> adapter(ScopePtrNew);
    adapter->SetSink(m_delegate.get());
    // The flag covers only the call itself: an answer given inside it is queued, while one that
    // comes later takes the direct route.
    adapter->SetDeferred(true);
    if (m_channel) call(adapter.get());
    adapter->SetDeferred(false);
}

void IdToIdJobBase::IdToId_OnSuccess(uint32_t, const IdToIdCallback::IdPairs& pairs) {
    AVScopePtr<IdToIdJobBase> self(this);
    AVScopePtr<OpenIdManager> store;
    if (OpenIdManager::GetInstance(store)) store->Save(pairs);
    // The id is cleared before the callback runs, so the callback finds the job free and may start
    // another request.
    const int requestId = std::exchange(m_requestId, 0);
    if (m_callback) m_callback->OnSuccess(static_cast<uint32_t>(requestId), pairs);
}

void IdToIdJobBase::IdToId_OnError(uint32_t, int code, const std::string& message) {
    AVScopePtr<IdToIdJobBase> self(this);
    // The count starts at 3 and Request does not reset it: failures see 3, 2, then 1, so the first
    // two with 6012 ask again and the third is reported. Other codes use up a try as well.
    const int before = m_triesLeft--;
    if (code == kRetryCode && before >= 2) {
        RequestInternal(true);
        return;
    }
    const int requestId = std::exchange(m_requestId, 0);
    if (m_callback) m_callback->OnError(static_cast<uint32_t>(requestId), code, message);
}

bool TinyIdToIdentifierJob::CreateInstance(TinyIdToIdentifierJob** out) {
    if (!out) return false;
    *out = new TinyIdToIdentifierJob;
    return true;
}

bool TinyIdToIdentifierJob::Request(const std::list<uint64_t>& tinyIds, IdToIdCallback* callback,
                                    int* requestId, int listType) {
    if (m_requestId != 0) {
        VYX_LOGE(LogWriter::kTag, "id2id. ERROR. key != 0, key = %u.", static_cast<unsigned>(m_requestId));
        return false;
    }
    m_tinyIds = tinyIds;
    m_callback = callback;
    m_listType = listType;
    RequestInternal(false);
    // An answer given inside the call is still queued at this point, so the id has not been
    // cleared yet.
    if (requestId) *requestId = m_requestId;
    return true;
}

void TinyIdToIdentifierJob::RequestInternal(bool retry) {
    CallChannel([&](IdToIdCallback* adapter) {
        // A retry passes null, so the id given to the caller stays valid for the final result.
        m_channel->TinyIdToIdentifier(m_tinyIds, adapter, retry ? nullptr : &m_requestId, m_listType);
    });
}

bool IdentifierToTinyIdJob::CreateInstance(IdentifierToTinyIdJob** out) {
    if (!out) return false;
    *out = new IdentifierToTinyIdJob;
    return true;
}

bool IdentifierToTinyIdJob::Request(int sdkAppId, const std::string& accountType,
                                    const std::string& appIdAt3rd, const std::list<std::string>& ids,
                                    IdToIdCallback* callback, int* requestId) {
    if (m_requestId != 0) return false;
    m_sdkAppId = sdkAppId;
    m_accountType = accountType;
    m_appIdAt3rd = appIdAt3rd;
    m_ids = ids;
    m_callback = callback;
    RequestInternal(false);
    if (requestId) *requestId = m_requestId;
    return true;
}

void IdentifierToTinyIdJob::RequestInternal(bool retry) {
    CallChannel([&](IdToIdCallback* adapter) {
        // The stored arguments are sent again on a retry; only the id pointer differs.
        m_channel->IdentifierToTinyId(m_sdkAppId, m_accountType, m_appIdAt3rd, m_ids, adapter,
                                      retry ? nullptr : &m_requestId);
    });
}

}  // namespace korvane::av
