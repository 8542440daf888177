/*
 * Collects received bytes in one string and takes complete messages off its front. TakeHandshake
 * must succeed first: it checks the upgrade reply and removes it, leaving frames that arrived with
 * it for TakeFrame. An unfinished reply or frame stays in place until Append brings the rest.
 * ReadReply then judges the payload a frame yielded, without touching the buffer.
 */
#include "ptt/asr_receive_buffer.h"

#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cctype>

#include "runtime/sdk/json_text.h"

namespace korvane::av {
namespace {

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The value of header name (upper case, no colon) in header, found through its upper-cased copy;
// "" when missing.
std::string HeaderValue(const std::string& header, const std::string& upper, const std::string& name) {
    size_t at = 0;
    // The leading line break ties name to the start of a line, so it is not found inside another
    // header's value, and the status line is passed over.
    while ((at = upper.find("\r\n" + name, at)) != std::string::npos) {
        size_t colon = at + 2 + name.size();
        while (colon < upper.size() && (upper[colon] == ' ' || upper[colon] == '\t')) ++colon;
        if (colon < upper.size() && upper[colon] == ':') {
            const size_t end = header.find("\r\n", colon);
            return WebSocket::trim(
                header.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1));
        }
        at += 2;
    }
    return {};
}

}  // namespace

bool AsrReceiveBuffer::Append(const uint8_t* data, size_t length) {
    // Subtracting from the cap cannot wrap, as the size stays within it, whereas adding a huge
    // length could.
    if (length > kMaxBytes - m_bytes.size()) return false;
    m_bytes.append(reinterpret_cast<const char*>(data), length);
    return true;
}

std::string AsrReceiveBuffer::ExpectedAccept(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 20 digest bytes become 28 characters plus a terminating NUL, which fits in 32.
    unsigned char out[32] = {};
    const int n = EVP_EncodeBlock(out, digest, sizeof(digest));
    return std::string(reinterpret_cast<const char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
}

AsrReceiveBuffer::Handshake AsrReceiveBuffer::TakeHandshake(const std::string& key, std::string& status,
                                                            const char*& reason) {
    reason = "";
    if (m_bytes.size() < 4) return Handshake::kWait;
    if (m_bytes.compare(0, 4, "HTTP") != 0) return Handshake::kNotHttp;
    const size_t end = m_bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Without the empty line the reply may still grow, but only up to this cap.
        if (m_bytes.size() <= kMaxHeaderBytes) return Handshake::kWait;
        reason = "reply header too long";
        return Handshake::kRefused;
    }
    // Keeps the line break of the last header, so each line searched here ends in one.
    const std::string header = m_bytes.substr(0, end + 2);
    const std::string upper = Upper(header);
    status = upper.substr(0, upper.find("\r\n"));
    const bool words = upper.find("UPGRADE") != std::string::npos &&
                       upper.find("WEBSOCKET") != std::string::npos &&
                       upper.find("CONNECTION") != std::string::npos &&
                       upper.find("SEC-WEBSOCKET-ACCEPT") != std::string::npos;
    // The length test turns away a code that merely starts with 101, such as 1010, yet accepts a
    // status line without a reason phrase.
    const bool switching = status.rfind("HTTP/1.1 101", 0) == 0 && (status.size() == 12 || status[12] == ' ');
    if (!words) {
        reason = "headers missing";
        return Handshake::kRefused;
    }
    if (!switching) {
        reason = "not switching protocols";
        return Handshake::kRefused;
    }
    if (key.empty() || HeaderValue(header, upper, "SEC-WEBSOCKET-ACCEPT") != ExpectedAccept(key)) {
        reason = "wrong accept value";
        return Handshake::kRefused;
    }
    m_bytes.erase(0, end + 4);
    return Handshake::kDone;
}

AsrReceiveBuffer::Frame AsrReceiveBuffer::TakeFrame(WebSocketFrameType& kind, std::string& payload) {
    auto* in = reinterpret_cast<unsigned char*>(m_bytes.data());
    const int64_t whole = WebSocket::wholeFrameLength(in, m_bytes.size());
    if (whole < 0) return Frame::kTooLong;
    if (whole == 0) return Frame::kNone;
    int headerLength = 0;
    payload.clear();
    kind = m_ws.getFrame(in, static_cast<int>(whole), payload, headerLength);
    // An empty ping, 89 00, is whole at 2 bytes; checkFrame then supplies its kind.
    if (kind == WS_INCOMPLETE_FRAME && whole == 2) {
        // The payload reader wants more than two bytes; a frame without payload is whole with two.
        uint64_t length = 2;
        kind = m_ws.checkFrame(in, length);
    }
    // Removed whatever its kind, so the next call starts at a frame boundary.
    m_bytes.erase(0, static_cast<size_t>(whole));
    return Frame::kFrame;
}

bool AsrReceiveBuffer::ReadReply(const std::string& payload, int& code, bool& hasResult) {
    Json::Value reply;
    if (!util::ParseJsonText(payload, reply) || !reply.isObject() || !reply["code"].isInt()) return false;
    code = reply["code"].asInt();
    hasResult = reply.isMember("result") && !reply["result"].isNull();
    return true;
}

}  // namespace korvane::av
