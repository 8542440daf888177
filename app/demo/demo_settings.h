#pragma once
// DemoSettings: the application id and key the demo pre-fills. The user's settings file (the
// "VyxDemo" entry of the per-user defaults, keys "app_id" and "app_key") wins; otherwise the
// environment's VYX_DEMO_APP_ID and VYX_APP_KEY, with their defaults. The key is a secret: shown
// masked and never logged.
#include <string>

namespace vyx::demo {

struct DemoSettings {
    std::string appId;
    std::string appKey;

    static constexpr const char* kDefaultsKey = "VyxDemo";
    // From the per-user defaults file at path (the data folder's by default), then the settings.
    static DemoSettings Load(const std::string& defaultsPath = "");
};

}  // namespace vyx::demo
