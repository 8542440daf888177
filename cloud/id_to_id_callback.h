#pragma once
// The result of an identity conversion: the request's key and the converted pairs (tiny id, open id).

#include <cstdint>
#include <list>
#include <string>
#include <utility>

#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class IdToIdCallback : public AVRefCount {
public:
    using IdPairs = std::list<std::pair<uint64_t, std::string>>;
    virtual void OnSuccess(uint32_t key, const IdPairs& pairs) = 0;
    virtual void OnError(uint32_t key, int code, const std::string& info) = 0;
};

}  // namespace korvane::av
