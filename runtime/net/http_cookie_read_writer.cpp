/*
 * Cuts values out of cookie text with plain string searches, while the calls that would reach a
 * cookie store only check their arguments, clear the output or log.
 */
#include "runtime/net/http_cookie_read_writer.h"

#include "runtime/base/xp_syslog.h"

namespace korvane::av {

bool CHttpCookieReadWriter::GetCookie(const char* url, const char*, xp::strutf8& value) const {
    if (!url) return false;
    value = "";
    return true;
}

bool CHttpCookieReadWriter::SetRawCookie(const char* url, const char* cookie) const {
    if (!url || !cookie) return false;
    xpsyslog(esyslog_notice, "Http", __LINE__, "Id[%llu] SetRawCookie [%s] bRet[%d]",
             static_cast<unsigned long long>(m_id), cookie, 1);
    return true;
}

bool CHttpCookieReadWriter::QueryInfo(const xp::strutf16& cookies, const xp::strutf16& key,
                                      xp::strutf16& value, bool trim) {
    if (key.length() == 0) return false;
    const int at = cookies.find(key.c_str());
    if (at < 0) return false;
    const uint32_t from = static_cast<uint32_t>(at) + key.length();
    // The second search starts after the first key, so the value stops where the key repeats: "k=
    // v1 k=v2" with key "k=" gives " v1 ", or "v1" once trimmed.
    const int next = cookies.find(key.c_str(), from);
    const uint32_t end = next < 0 ? cookies.length() : static_cast<uint32_t>(next);
    value.assign(cookies.c_str() + from, end - from);
    // An empty span sets value empty outright, so the result does not rest on how assign treats a
    // length of 0.
    if (end == from) value = xp::strutf16();
    if (trim) value.trim();
    return value.length() != 0;
}

bool CHttpCookieReadWriter::QueryCookieName(const xp::strutf8& cookie, xp::strutf8& name) {
    const int at = cookie.find("=");
    if (at < 0) return false;
    name = cookie.substr(0, static_cast<uint32_t>(at));
    name.trim();
    return !name.empty();
}

}  // namespace korvane::av
