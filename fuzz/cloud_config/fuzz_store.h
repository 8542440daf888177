#pragma once
// The one role configuration store a fuzz process feeds documents to, and the checks run on every
// document it holds afterwards.

#include <cstdlib>

#include "cloud/config/av_config_convert.h"
#include "cloud/config/av_control_config.h"

namespace korvane::av::fuzz {

inline AVControlConfig& Store() {
    static AVControlConfig* store = [] {
        AVControlConfig* created = nullptr;
        AVControlConfig::CreateInstance({1, "0", "1", "10086"}, &created);
        return created;
    }();
    return *store;
}

// Feeds text to the store as a downloaded (remote) or cached document, then runs the lookups and the
// cache writer's conversion on an accepted document.
inline void Accept(const std::string& text, bool remote) {
    bool parsed = false;
    bool stored = false;
    const bool accepted = Store().ConvertAVConfigFromJsonString(text, parsed, stored, remote);
    if (accepted != stored || (stored && !parsed)) std::abort();
    if (!accepted) return;
    AVConfigValue doc;
    Store().GetValue(doc);
    // The store holds the accepted document, whose first role is an object.
    const AVConfigValue* data = doc.FindMember("data");
    const AVConfigValue* conf = data ? data->FindMember("conf") : nullptr;
    if (!conf || !conf->GetMember(0u).IsObject()) std::abort();
    AVControlConfig::GetRoleAudioValue(doc, "host");
    AVControlConfig::GetRoleNetValue(doc, "");
    Json::Value json;
    AVConfigValueToJsonValue(doc, json);
    WriteCompactJson(json);
}

}  // namespace korvane::av::fuzz
