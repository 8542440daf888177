/*
 * Resolves the id and the key separately, so a defaults file holding just one of them still gets
 * the other from the settings.
 */
#include "app/demo/demo_settings.h"

#include "platform/settings/settings.h"
#include "platform/userdefaults/user_defaults.h"

namespace vyx::demo {

DemoSettings DemoSettings::Load(const std::string& defaultsPath) {
    const vyx::platform::UserDefaults defaults(
        defaultsPath.empty() ? vyx::platform::UserDefaults::DefaultPath() : defaultsPath);
    const auto file = defaults.GetDictionary(kDefaultsKey);
    // An empty entry counts as missing and gives way to the fallback.
    auto value = [&](const char* key, std::string fallback) {
        const auto it = file.find(key);
        return it != file.end() && !it->second.empty() ? it->second : fallback;
    };
    return {value("app_id", vyx::settings::DemoAppId()), value("app_key", vyx::settings::AppKey())};
}

}  // namespace vyx::demo
