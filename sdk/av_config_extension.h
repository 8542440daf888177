#pragma once
// The client-configuration request: reports this terminal's facts over the signalling channel and
// stores the configuration that comes back.

#include <cstdint>
#include <string>

#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/av_thread_object.h"

namespace korvane::av {

class AVConfigExtension : public AVMainThreadObjectRefCount {
public:
    // A new extension with one reference.
    static bool CreateInstance(AVScopePtr<AVConfigExtension>& out);
    // Sends the request for application id text appIdAt3rd and tinyId; callback gets 0 and "" on
    // any reply, or the channel's failure. A request that cannot be packed never completes.
    virtual void Request(const std::string& appIdAt3rd, uint64_t tinyId, AVCallback* callback) = 0;
};

}  // namespace korvane::av
