#pragma once
// CHttpInfoParser: builds a server response head and reads values out of HTTP heads (8-bit text).

#include <cstdint>

#include "runtime/base/strutf8.h"

namespace korvane::av {

class CHttpInfoParser {
public:
    // A response head: status line (OK for 200 and 206, else Error), server line, optional gzip
    // encoding, a Content-Range line when rangeStart is not 0, Content-Length (total - rangeStart
    // bytes), the extra header text and the connection line with the blank line.
    static xp::strutf8 MakeSvrResHead(uint32_t status, const char* extraHeaders, uint64_t total,
                                      bool keepAlive, bool gzip, int64_t rangeStart);
    static xp::strutf8 MakeSvrResHead(uint32_t status, uint64_t total, bool keepAlive, bool gzip,
                                      int64_t rangeStart);
    // The value of header name (matched ignoring case at a line start, never on the first line),
    // trimmed; false when the name or the value's end is missing.
    static bool QueryInfo(const xp::strutf8& head, const char* name, xp::strutf8& value);
    static bool QueryInfo(const xp::strutf8& head, const char* name, uint32_t& value);
    // Splits data (len bytes) at its head: head_len, the Content-Length value, and for a
    // multipart/form-data body the boundary, part_offset (where the body starts) and the first part's
    // head length from there; false without a complete head or with an empty boundary.
    static bool GetHttpHeadInfo(const char* data, uint32_t len, uint32_t& partOffset, uint32_t& headLen,
                                uint32_t& contentLength, xp::strutf8& boundary);
    // The first byte position of the Range header ("bytes=start-").
    static bool GetRange(const xp::strutf8& head, uint64_t& start);
    // The quoted filename of the Content-Disposition header.
    static bool GetDispositionFileName(const xp::strutf8& head, xp::strutf8& name);
    // The part of path after its last slash or backslash; false for an empty path.
    static bool GetPureFileName(const xp::strutf8& path, xp::strutf8& name);
};

}  // namespace korvane::av
