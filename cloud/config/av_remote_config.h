#pragma once
// A configuration kept current from a remote service.

#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class AVRemoteConfig {
public:
    virtual ~AVRemoteConfig() = default;
    // Fetches and accepts the newest configuration; completes cb (optional).
    virtual void Update(AVCallback* cb) = 0;
    // Whether an update has finished (success or failure).
    virtual bool IsUpdateComplete() = 0;
};

}  // namespace korvane::av
