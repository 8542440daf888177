/*
 * Answers the room's id conversions from the process-wide open-id store, fetched anew on each
 * call; when the store cannot be had, lookups give an empty string or 0 and Save drops the pairs.
 */
#include "sdk/av_member_identity.h"

#include "cloud/open_id_manager.h"

namespace korvane::av {

std::string AVOpenIdIdentity::ToIdentifier(uint64_t tinyId) {
    AVScopePtr<OpenIdManager> store;
    return OpenIdManager::GetInstance(store) ? OpenIdManager::ToIdentifier(tinyId) : std::string();
}

uint64_t AVOpenIdIdentity::ToTinyId(const std::string& identifier) {
    AVScopePtr<OpenIdManager> store;
    return OpenIdManager::GetInstance(store) ? OpenIdManager::ToTinyId(identifier) : 0;
}

void AVOpenIdIdentity::Save(const IdToIdCallback::IdPairs& pairs) {
    AVScopePtr<OpenIdManager> store;
    if (OpenIdManager::GetInstance(store)) store->Save(pairs);
}

}  // namespace korvane::av
