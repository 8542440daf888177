/*
 * Keeps one proxy record for the whole process, which the setter overwrites and the getter reads
 * through the same accessor.
 */
#include "runtime/net/global_proxy_info.h"

namespace korvane::av {

namespace {
tagXPGobalProxyInfo& Info() {
    // Built on first use, so it is ready even for calls made during static initialization.
    static tagXPGobalProxyInfo g_GobalProxyInfo;
    return g_GobalProxyInfo;
}
const char* TextOrNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}
}  // namespace

void XPSetGlobalProxyInfo(int type, const char* host, uint16_t port, const char* user, const char* password) {
    tagXPGobalProxyInfo& info = Info();
    info.type = type;
    info.port = port;
    if (host) info.host = host;
    if (user) info.userName = user;
    if (password) info.password = password;
}

void XPGetGlobalProxyInfo(int* type, const char** host, uint16_t* port, const char** user,
                          const char** password) {
    const tagXPGobalProxyInfo& info = Info();
    if (type) *type = info.type;
    // The pointer refers to the stored string and may dangle once a later set replaces that text.
    if (host) *host = TextOrNull(info.host);
    if (port) *port = info.port;
    if (user) *user = TextOrNull(info.userName);
    if (password) *password = TextOrNull(info.password);
}

}  // namespace korvane::av
