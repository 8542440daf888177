// Feeds arbitrary bytes as JSON roles to the role check: the whole value and each of its members.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/config/av_config_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::av;
    Json::Value json;
    if (!ParseJsonText(std::string(reinterpret_cast<const char*>(data), size), json)) return 0;
    AVConfigValue value;
    JsonValueToAVConfigValue(json, value);
    AVConfigValue whole = value;
    AVConfigValue::CheckRoleConfigValue(whole);
    if (value.IsObject()) {
        for (const std::string& name : value.GetMembers()) {
            AVConfigValue role = value.GetMember(name);
            AVConfigValue::CheckRoleConfigValue(role);
        }
    }
    return 0;
}
