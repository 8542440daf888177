/*
 * Turns environment variables into checked settings. Env fetches the text, and the functions that
 * need a number, a key or a list parse it themselves and fall back to a default instead of
 * reporting an error. Nothing is cached, so a changed variable takes effect at the next call, and
 * two calls may differ. For settings read through Env, an empty variable counts as unset;
 * PackageName reads the environment directly because it has to tell the two apart.
 */
#include "platform/settings/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

namespace vyx::settings {
namespace {

// The result is a copy, so it stays valid when the environment changes later. An empty value gives
// the fallback too, which means no caller can use an empty text to switch a default off.
std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

// Gives 0 to 15 for either letter case, or -1, which callers must test before they combine digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Default SSO key, the bytes of "vyx-sso-key-0001" (the local backend uses the same one).
constexpr char kDefaultSsoKey[] = "7679782d73736f2d6b65792d30303031";

// A decimal unsigned 32-bit value, or fallback when the text is not one.
uint32_t EnvU32(const char* name, uint32_t fallback) {
    const std::string text = Env(name, "");
    // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so the loop below
    // cannot overflow. Longer texts are refused even when the extra digits are leading zeros.
    if (text.empty() || text.size() > 10) return fallback;
    uint64_t value = 0;
    for (char c : text) {
        // Signs and blanks are refused as well, unlike with strtoul, which would skip blanks and
        // wrap "-1" to a huge value.
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value > UINT32_MAX ? fallback : static_cast<uint32_t>(value);
}

}  // namespace

std::string CaFile() {
    return Env("VYX_CA_FILE", "");
}

std::string SsoKey() {
    std::string hex = Env("VYX_SSO_KEY", kDefaultSsoKey);
    // Fixing the length first keeps hex[i + 1] in range for every pair below.
    if (hex.size() != 32) hex = kDefaultSsoKey;
    std::string key;
    for (size_t i = 0; i < 32; i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        // One bad digit drops the whole value, so a key is never part configured and part default.
        if (hi < 0 || lo < 0) return "vyx-sso-key-0001";
        // The first digit of a pair is the high half: "1f" gives 1 * 16 + 15 = 31. The key may
        // hold zero bytes, so its length has to come from size(), not from a terminator.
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

bool RoomAdmin() {
    return Env("VYX_ROOM_ADMIN", "0") == "1";
}

std::vector<std::string> RoomAdminSenders() {
    std::vector<std::string> senders;
    const std::string list = Env("VYX_ROOM_ADMIN_SENDERS", "");
    size_t start = 0;
    // The end of the list acts as a last comma, and start then becomes size() + 1, which ends the
    // loop. With <=, an empty list or a trailing comma gives one more empty item, dropped below.
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        // For an item of blanks only, the search gives npos and this erases everything; the next
        // line then adds 1 to npos, which wraps to 0, and erases nothing more.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        if (!item.empty()) senders.push_back(item);
        start = comma + 1;
    }
    return senders;
}

bool RoomAdminOpen() {
    return Env("VYX_ROOM_ADMIN_OPEN", "0") == "1";
}

std::string AppKey() {
    std::string key = Env("VYX_APP_KEY", "vyx-demo-app-key");
    return key.size() == 16 ? key : std::string("vyx-demo-app-key");
}

uint32_t TicketLifetimeS() {
    constexpr uint32_t kDefault = 6 * 3600;
    const uint32_t lifetime = EnvU32("VYX_TICKET_LIFETIME_S", kDefault);
    // Both ends are allowed: 60 and 604800 pass, while 59 and 604801 give six hours.
    return lifetime < 60 || lifetime > 7 * 86400 ? kDefault : lifetime;
}

uint32_t TicketExpiry() {
    const uint32_t fixed = EnvU32("VYX_TICKET_EXPIRY", 0);
    // Zero stands for "no fixed expiry", so a malformed value, or a literal 0, also leads to the
    // lifetime calculation.
    if (fixed != 0) return fixed;
    const uint64_t expiry = static_cast<uint64_t>(std::time(nullptr)) + TicketLifetimeS();
    // The sum is made in 64 bits and capped, since a plain narrowing would wrap a late expiry
    // round to one long past.
    return static_cast<uint32_t>(std::min<uint64_t>(expiry, UINT32_MAX));
}

uint32_t TicketAuthBits() {
    return EnvU32("VYX_TICKET_AUTH_BITS", 0xFFFFFFFFu);
}

std::string AnycastIp() {
    return Env("VYX_ANYCAST_IP", "127.0.0.1");
}

std::string ConfHost() {
    return Env("VYX_CONF_HOST", "conf.vyx.localhost");
}

std::string LogSignKey() {
    static constexpr char kDefault[] = "vyxLogServiceSignKey000000000001";
    std::string key = Env("VYX_LOG_SIGN_KEY", kDefault);
    bool ok = key.size() == 32;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // above 127 can be.
    for (const char c : key) ok = ok && std::isalnum(static_cast<unsigned char>(c));
    return ok ? key : std::string(kDefault);
}

std::string LogServiceHost() {
    return Env("VYX_LOG_HOST", "log.vyx.localhost");
}

std::string LogS3Host() {
    return Env("VYX_LOG_S3_HOST", "s3log.vyx.localhost");
}

std::string LogS3TestHost() {
    return Env("VYX_LOG_S3_TEST_HOST", "test.s3log.vyx.localhost");
}

std::vector<std::string> LogUploadHosts() {
    return HostList("VYX_LOG_UPLOAD_HOSTS", "store.vyx.localhost");
}

std::vector<std::string> PttStorageHosts() {
    return HostList("VYX_PTT_STORAGE_HOSTS", "store.vyx.localhost");
}

// Order and duplicates are kept, and entries are not checked as host names. A list of nothing but
// commas and blanks counts as set, so it gives an empty result rather than the fallback.
std::vector<std::string> HostList(const char* name, const char* fallback) {
    const std::string list = Env(name, fallback);
    std::vector<std::string> hosts;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string host = list.substr(start, end - start);
        while (!host.empty() && host.front() == ' ') host.erase(host.begin());
        while (!host.empty() && host.back() == ' ') host.pop_back();
        if (!host.empty()) hosts.push_back(host);
        start = end + 1;
    }
    return hosts;
}

std::string PttHost() {
    return Env("VYX_PTT_HOST", "ptt.vyx.localhost");
}

std::string PttSpeechHost() {
    return Env("VYX_PTT_SPEECH_HOST", "asr.vyx.localhost");
}

}  // namespace vyx::settings

namespace vyx::settings {

std::string AudioBackend() {
    const std::string value = Env("VYX_AUDIO_BACKEND", "");
    return value == "pulse" || value == "virtual" ? value : std::string();
}

// Splits at the first comma and accepts the pair only if both halves parse to their last
// character. "60,-6" gives 60 ms and -6 dB; "60,-6,1" fails because the gain text still holds a
// comma.
EchoPathSetting VirtualEcho() {
    const std::string text = Env("VYX_VIRTUAL_ECHO", "");
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return {};
    const std::string delay = text.substr(0, comma), gain = text.substr(comma + 1);
    char* end = nullptr;
    const long delayMs = std::strtol(delay.c_str(), &end, 10);
    if (delay.empty() || *end != '\0' || delayMs < 10 || delayMs > 1000) return {};
    const double gainDb = std::strtod(gain.c_str(), &end);
    // Written as a negated range test because strtod accepts "nan", and every comparison with NaN
    // is false: testing for below -60 or above 0 would let it through.
    if (gain.empty() || *end != '\0' || !(gainDb >= -60.0 && gainDb <= 0.0)) return {};
    return {static_cast<int>(delayMs), gainDb};
}

}  // namespace vyx::settings

namespace vyx::settings {

std::string AsrScheme() {
    return Env("VYX_ASR_SCHEME", "wss") == "ws" ? "ws" : "wss";
}

uint16_t AsrPort() {
    const std::string text = Env("VYX_ASR_PORT", "8089");
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // A value too large for long comes back from strtol as LONG_MAX, so the range test covers
    // overflow too.
    if (text.empty() || *end != '\0' || port <= 0 || port > 65535) return 8089;
    return static_cast<uint16_t>(port);
}

std::string AppVersion() {
    return Env("VYX_APP_VERSION", "1.8.3");
}

std::string PackageName() {
    // A package name set to an empty text is kept empty (the client then reports it as unknown).
    const char* value = std::getenv("VYX_PACKAGE_NAME");
    return value ? std::string(value) : std::string("Unknown");
}

std::string EndpointHost(const std::string& name) {
    const std::string list = Env("VYX_ENDPOINT_HOSTS", "");
    size_t begin = 0;
    while (begin <= list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(begin, end - begin);
        const size_t eq = entry.find('=');
        // The whole text before '=' has to equal name, so "SG" does not pick up "SG_LOG=...". The
        // first match wins, and blanks are not trimmed, so " SG=host" does not match "SG".
        if (eq != std::string::npos && entry.compare(0, eq, name) == 0 && eq == name.size()) {
            return entry.substr(eq + 1);
        }
        begin = end + 1;
    }
    return "";
}

uint64_t HttpMaxAnswerBytes() {
    constexpr uint64_t kDefault = 16u << 20;
    const std::string text = Env("VYX_HTTP_MAX_ANSWER", "16777216");
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so "-18446744073709547520"
    // would come out as 4096, inside the range. The sign is therefore tested in the text itself.
    if (end == text.c_str() || *end != '\0' || text[0] == '-' || value < 1024 || value > 0xFFFFFFFFull)
        return kDefault;
    return value;
}

unsigned StopExitWaitMs() {
    const std::string text = Env("VYX_STOP_EXIT_WAIT_MS", "10000");
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Zero is allowed and means no wait; the upper limit is ten minutes.
    if (end == text.c_str() || *end != '\0' || value > 600000) return 10000;
    return static_cast<unsigned>(value);
}

}  // namespace vyx::settings

namespace vyx::settings {

std::string DemoAppId() {
    return Env("VYX_DEMO_APP_ID", "3333553243");
}

}  // namespace vyx::settings
