#pragma once
// The process-wide store of identity conversions: a user's tiny id is the decimal value of its open
// id, so every conversion is computed here and nothing is remembered. Slot 6 of the singleton table.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cloud/id_to_id_callback.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class OpenIdManager : public AVObject {
public:
    // The store with an added reference (created on first use); false once the singleton table is gone.
    static bool GetInstance(AVScopePtr<OpenIdManager>& out);

    // The open id's leading decimal digits as a number (0 without leading digits; the largest value
    // when they overflow).
    static uint64_t ToTinyId(const std::string& openId);
    // The tiny id as decimal text.
    static std::string ToIdentifier(uint64_t tinyId);
    // Remembers nothing: tiny ids are always the open ids' numbers.
    void Save(const IdToIdCallback::IdPairs& pairs);
    // Empties the (unused) pair maps.
    void Clear();
    // Accepted and ignored: the store always works in numeric mode.
    void SetTinyIdIsIdentifier(bool) {}

private:
    std::mutex m_lock;
    std::map<uint64_t, std::string> m_tinyToOpen;
    std::map<std::string, uint64_t> m_openToTiny;
    bool m_tinyIdIsIdentifier = true;
};

}  // namespace korvane::av
