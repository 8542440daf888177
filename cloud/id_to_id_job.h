#pragma once
// Identity conversion requests through the signalling channel: each job serves one request at a
// time, retries a 6012 failure (three requests at most over the job's life), records results in the
// open-id store and hands them to the caller's callback on the main thread, never inside Request.

#include <cstdint>
#include <list>
#include <string>

#include "cloud/id_to_id_callback.h"
#include "cloud/id_to_id_callback_on_main_thread.h"
#include "cloud/im_channel.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class IdToIdJobBase : public AVObject {
public:
    // The channel code that is retried.
    static constexpr int kRetryCode = 6012;

    IdToIdJobBase();
    // Asks the channel again (retry: the request id is kept and not handed to the channel).
    virtual void RequestInternal(bool retry) = 0;

    // Results from the channel, on the main thread.
    void IdToId_OnSuccess(uint32_t key, const IdToIdCallback::IdPairs& pairs);
    void IdToId_OnError(uint32_t key, int code, const std::string& message);

    // Whether a request is outstanding (its request id is set).
    bool IsBusy() const { return m_requestId != 0; }

protected:
    // Calls the channel through a fresh main-thread adapter whose in-call flag is set during call.
    template <class Call>
    void CallChannel(Call call);

    AVScopePtr<IMChannel> m_channel;
    int m_requestId = 0;
    int m_triesLeft = 3;
    AVScopePtr<IdToIdCallback> m_callback;
    AVScopePtr<IdToIdCallbackSafeDelegate> m_delegate;
};

class TinyIdToIdentifierJob : public IdToIdJobBase {
public:
    static bool CreateInstance(TinyIdToIdentifierJob** out);
    // False (logged) while a request is outstanding; otherwise asks the channel and writes the request
    // id through requestId when given.
    bool Request(const std::list<uint64_t>& tinyIds, IdToIdCallback* callback, int* requestId, int listType);
    void RequestInternal(bool retry) override;

private:
    std::list<uint64_t> m_tinyIds;
    int m_listType = 0;
};

class IdentifierToTinyIdJob : public IdToIdJobBase {
public:
    static bool CreateInstance(IdentifierToTinyIdJob** out);
    // False while a request is outstanding; otherwise as above.
    bool Request(int sdkAppId, const std::string& accountType, const std::string& appIdAt3rd,
                 const std::list<std::string>& ids, IdToIdCallback* callback, int* requestId);
    void RequestInternal(bool retry) override;

private:
    int m_sdkAppId = 0;
    std::string m_accountType;
    std::string m_appIdAt3rd;
    std::list<std::string> m_ids;
};

}  // namespace korvane::av
