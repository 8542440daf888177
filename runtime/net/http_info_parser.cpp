/*
 * Builds response heads and picks values out of received ones by text search, keeping no state
 * between calls. The text form of QueryInfo is the base: the numeric form, GetRange,
 * GetDispositionFileName and the Content-Length lookup in GetHttpHeadInfo go through it. It needs
 * a line feed before a header's name, so callers pass the head with its first line.
 */
#include "runtime/net/http_info_parser.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "runtime/base/xp_number.h"

namespace korvane::av {

namespace {
using ull = unsigned long long;
}

xp::strutf8 CHttpInfoParser::MakeSvrResHead(uint32_t status, const char* extraHeaders, uint64_t total,
                                            bool keepAlive, bool gzip, int64_t rangeStart) {
    xp::strutf8 head;
    xp::strutf8 line;
    line.format(status == 200 || status == 206 ? "HTTP/1.1 %u OK \r\nServer: JX/1.0.0 (Korvane) \r\n"
                                               : "HTTP/1.1 %u Error \r\nServer: JX/1.0.0 (Korvane) \r\n",
                status);
    head += line;
    if (gzip) head += "Content-Encoding: gzip\r\n";
    if (rangeStart != 0) {
        // Byte positions count from 0, so the last one is total - 1: a total of 1000 from 100
        // gives "bytes 100-999/1000" and a Content-Length of 900.
        line.format("Content-Range: bytes %lld-%llu/%llu\r\n", static_cast<long long>(rangeStart),
                    ull(total - 1), ull(total));
        head += line;
    }
    line.format("Content-Length: %llu\r\n", ull(total - static_cast<uint64_t>(rangeStart)));
    head += line;
    // The extra text goes in as it is, so each header in it must bring its own CR LF or it runs
    // into the Connection line.
    if (extraHeaders) head += extraHeaders;
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

xp::strutf8 CHttpInfoParser::MakeSvrResHead(uint32_t status, uint64_t total, bool keepAlive, bool gzip,
                                            int64_t rangeStart) {
    return MakeSvrResHead(status, "", total, keepAlive, gzip, rangeStart);
}

bool CHttpInfoParser::QueryInfo(const xp::strutf8& head, const char* name, xp::strutf8& value) {
    if (!name) return false;
    // The leading line feed ties the match to a line start, so a search for "Length" does not stop
    // inside "Content-Length". The second pattern allows one space before the colon.
    std::string pattern = std::string("\n") + name + ":";
    int at = head.find(pattern.c_str(), 0, true);
    if (at < 0) {
        pattern = std::string("\n") + name + " :";
        at = head.find(pattern.c_str(), 0, true);
    }
    if (at < 0) return false;
    const uint32_t from = static_cast<uint32_t>(at) + static_cast<uint32_t>(pattern.size());
    int end = head.find("\n", from);
    // Only a value without a line end falls back to ";": "Last: tail;x" at the end of the text
    // gives "tail".
    if (end < 0) end = head.find(";", from);
    if (end < 0) return false;
    value = head.substr(from, static_cast<uint32_t>(end) - from);
    value.trim();
    return true;
}

bool CHttpInfoParser::QueryInfo(const xp::strutf8& head, const char* name, uint32_t& value) {
    xp::strutf8 text;
    return QueryInfo(head, name, text) && xp_str2uint32(text.c_str(), &value);
}

bool CHttpInfoParser::GetHttpHeadInfo(const char* data, uint32_t len, uint32_t& partOffset, uint32_t& headLen,
                                      uint32_t& contentLength, xp::strutf8& boundary) {
    // A length of 0 would make the text constructor measure data as a C string.
    if (!data || len == 0) return false;
    const xp::strutf8 text(data, len);
    const int headEnd = text.find("\r\n\r\n");
    if (headEnd < 0) return false;
    // The extra 2 keep the last header's CR LF, which QueryInfo needs to find the end of that
    // value.
    const xp::strutf8 head = text.substr(0, static_cast<uint32_t>(headEnd) + 2);
    contentLength = 0;
    if (!QueryInfo(head, "Content-Length", contentLength)) contentLength = 0;
    if (head.find("multipart/form-data", 0, true) < 0) {
        // Outside multipart the offset is 0 and headLen covers the whole head with its blank line,
        // so the body starts at headLen.
        partOffset = 0;
        headLen = static_cast<uint32_t>(headEnd) + 4;
        return true;
    }
    int at = head.find("boundary=", 0, true);
    uint32_t skip = 9;
    if (at < 0) {
        at = head.find("boundary =", 0, true);
        skip = 10;
    }
    if (at < 0) return false;
    const uint32_t from = static_cast<uint32_t>(at) + skip;
    const int lineEnd = text.find("\r\n", from);
    if (lineEnd < 0) return false;
    boundary = text.substr(from, static_cast<uint32_t>(lineEnd) - from);
    boundary.trim(false, true);
    if (boundary.empty()) return false;
    const std::string marker = std::string("--") + boundary.c_str() + "\r\n";
    const int part = text.find(marker.c_str(), static_cast<uint32_t>(lineEnd));
    if (part < 0) return false;
    const int partEnd = text.find("\r\n\r\n", static_cast<uint32_t>(part));
    if (partEnd < 0) return false;
    // This distance equals the first part's head length, boundary line and blank line included.
    // With the blank lines at 86 and 137 it is 51, so a Content-Length of 100 becomes 49. A
    // smaller Content-Length gives 0 instead of wrapping round.
    const uint32_t reduce = static_cast<uint32_t>(partEnd - headEnd);
    contentLength = contentLength > reduce ? contentLength - reduce : 0;
    // The body starts after the outer head; the first part's own head follows from there.
    partOffset = static_cast<uint32_t>(headEnd) + 4;
    headLen = static_cast<uint32_t>(partEnd) + 4 - partOffset;
    return true;
}

bool CHttpInfoParser::GetRange(const xp::strutf8& head, uint64_t& start) {
    xp::strutf8 value;
    if (!QueryInfo(head, "Range", value)) return false;
    const int at = value.find("bytes=", 0, true);
    if (at < 0) return false;
    const uint32_t from = static_cast<uint32_t>(at) + 6;
    const int dash = value.find("-", from);
    if (dash < 0) return false;
    // Only the start is read; an end position after the dash is ignored.
    const xp::strutf8 number = value.substr(from, static_cast<uint32_t>(dash) - from);
    return xp_str2uint64(number.c_str(), &start) != 0;
}

bool CHttpInfoParser::GetDispositionFileName(const xp::strutf8& head, xp::strutf8& name) {
    xp::strutf8 value;
    if (!QueryInfo(head, "Content-Disposition", value)) return false;
    const int at = value.find("filename=\"", 0, true);
    if (at < 0) return false;
    const uint32_t from = static_cast<uint32_t>(at) + 10;
    const int quote = value.find("\"", from);
    if (quote < 0) return false;
    name = value.substr(from, static_cast<uint32_t>(quote) - from);
    return true;
}

bool CHttpInfoParser::GetPureFileName(const xp::strutf8& path, xp::strutf8& name) {
    if (path.empty()) return false;
    const std::string_view view = path.view();
    const size_t slash = view.find_last_of("/\\");
    // A path ending in a slash gives an empty name and still succeeds.
    name = slash == std::string_view::npos ? path : path.substr(static_cast<uint32_t>(slash) + 1);
    return true;
}

}  // namespace korvane::av
