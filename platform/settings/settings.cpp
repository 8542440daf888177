#include "platform/settings/settings.h"

#include <cstdlib>

namespace vyx::settings {
namespace {

std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Default SSO key, the bytes of "vyx-sso-key-0001" (the local backend uses the same one).
constexpr char kDefaultSsoKey[] = "7679782d73736f2d6b65792d30303031";

}  // namespace

std::string CaFile() {
    return Env("VYX_CA_FILE", "");
}

std::string SsoKey() {
    std::string hex = Env("VYX_SSO_KEY", kDefaultSsoKey);
    if (hex.size() != 32) hex = kDefaultSsoKey;
    std::string key;
    for (size_t i = 0; i < 32; i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return "vyx-sso-key-0001";
        key.push_back(static_cast<char>(hi * 16 + lo));
    }
    return key;
}

bool AllowRawHttp() {
    return Env("VYX_ALLOW_RAW_HTTP", "0") == "1";
}

std::string AppHost() {
    return Env("VYX_APP_HOST", "app.vyx.localhost");
}

bool AcceptStreamIdSenders() {
    return Env("VYX_ACCEPT_STREAM_ID_SENDERS", "0") == "1";
}

std::string AppKey() {
    std::string key = Env("VYX_APP_KEY", "vyx-demo-app-key");
    return key.size() == 16 ? key : std::string("vyx-demo-app-key");
}

std::string AnycastIp() {
    return Env("VYX_ANYCAST_IP", "127.0.0.1");
}

std::string ConfHost() {
    return Env("VYX_CONF_HOST", "conf.vyx.localhost");
}

}  // namespace vyx::settings

namespace vyx::settings {

std::string AudioBackend() {
    const std::string value = Env("VYX_AUDIO_BACKEND", "");
    return value == "pulse" || value == "virtual" ? value : std::string();
}

}  // namespace vyx::settings
