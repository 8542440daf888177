#include "cloud/open_id_manager.h"

#include <cstdlib>

#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

bool OpenIdManager::GetInstance(AVScopePtr<OpenIdManager>& out) {
    return SingletonObjectManager::GetObject<OpenIdManager>(kSingletonOpenIdManager, out);
}

uint64_t OpenIdManager::ToTinyId(const std::string& openId) {
    // Only leading digits count: no blanks or signs are skipped (a "-1" must not become a huge id).
    if (openId.empty() || openId[0] < '0' || openId[0] > '9') return 0;
    return std::strtoull(openId.c_str(), nullptr, 10);
}

std::string OpenIdManager::ToIdentifier(uint64_t tinyId) {
    return std::to_string(tinyId);
}

void OpenIdManager::Save(const IdToIdCallback::IdPairs&) {
    if (m_tinyIdIsIdentifier) return;
}

void OpenIdManager::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tinyToOpen.clear();
    m_openToTiny.clear();
}

}  // namespace korvane::av
