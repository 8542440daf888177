#pragma once
// IASRContextInfo: what the streaming recognition channel needs to know of the started SDK context
// when it opens a connection.

#include <string>

namespace korvane::av {

class IASRContextInfo {
public:
    virtual ~IASRContextInfo() = default;
    // The started context's application id as text for third parties.
    virtual std::string appIdAt3rd() = 0;
    // The started context's own identifier (the open id).
    virtual std::string selfIdentifier() = 0;
};

}  // namespace korvane::av
