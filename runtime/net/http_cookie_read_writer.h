#pragma once
// CHttpCookieReadWriter: cookie access of the runtime's HTTP client. This platform keeps no cookie
// store, so reads give empty values and writes succeed without effect; the text helpers work.

#include <cstdint>

#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"

namespace korvane::av {

class CHttpCookieReadWriter {
public:
    explicit CHttpCookieReadWriter(uint64_t id = 0) : m_id(id) {}

    // Succeed and do nothing here.
    static bool InternetGetCookieA(const char*, const char*, char*, uint32_t*) { return true; }
    static bool InternetSetCookieA(const char*, const char*, const char*) { return true; }
    // value is always empty; false for a null url.
    bool GetCookie(const char* url, const char* name, xp::strutf8& value) const;
    bool SetCookie(const char*, const char*, const char*) const { return true; }
    // Logs the cookie; false unless both are given.
    bool SetRawCookie(const char* url, const char* cookie) const;
    // The text after key up to its next occurrence (or the end), optionally trimmed of spaces;
    // false when that is empty.
    static bool QueryInfo(const xp::strutf16& cookies, const xp::strutf16& key, xp::strutf16& value,
                          bool trim);
    // The name of a "name=value" cookie text; false without "=" or with an empty name.
    static bool QueryCookieName(const xp::strutf8& cookie, xp::strutf8& name);

private:
    uint64_t m_id;
};

}  // namespace korvane::av
