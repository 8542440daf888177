#pragma once
// How the room's member handling converts between tiny ids and identifiers. The production source is
// the process-wide open-id store; a store that only knows what conversions told it (empty answers
// for the rest) makes the room ask the cloud channel.
#include <cstdint>
#include <string>

#include "cloud/id_to_id_callback.h"

namespace korvane::av {

class IAVMemberIdentity {
public:
    virtual ~IAVMemberIdentity() = default;
    // The identifier of tinyId; empty when unknown.
    virtual std::string ToIdentifier(uint64_t tinyId) = 0;
    // The tiny id of identifier; 0 when unknown.
    virtual uint64_t ToTinyId(const std::string& identifier) = 0;
    // Remembers converted pairs.
    virtual void Save(const IdToIdCallback::IdPairs& pairs) = 0;
};

// The open-id store of the process (numeric identifiers: every tiny id is known).
class AVOpenIdIdentity : public IAVMemberIdentity {
public:
    std::string ToIdentifier(uint64_t tinyId) override;
    uint64_t ToTinyId(const std::string& identifier) override;
    void Save(const IdToIdCallback::IdPairs& pairs) override;
};

}  // namespace korvane::av
