#pragma once
// The completion of one signalling-channel request: the answer payload or a failure code and text.

#include <string>

#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class MultiVideoCsCmdCallback : public AVRefCount {
public:
    // The answer's payload bytes.
    virtual void OnSuccess(const CBIBuffer& payload) = 0;
    // The failure: 7001 for transport and decoding failures, else the code given by the sender.
    virtual void OnError(int code, const std::string& info) = 0;
};

}  // namespace korvane::av
