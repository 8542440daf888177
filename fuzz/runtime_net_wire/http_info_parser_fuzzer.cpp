// HTTP heads from a peer: header queries, head splitting (plain and multipart), ranges, file names,
// and the proxy reply's status code and head end. Results must lie inside the input.
#include <cstdint>
#include <cstdlib>

#include "runtime/net/http_info_parser.h"
#include "runtime/net/http_proxy_tcp_cnn_socket.h"

using namespace korvane::av;

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const uint32_t length = static_cast<uint32_t>(size);
    const xp::strutf8 head(text, length);
    xp::strutf8 value;
    uint32_t number = 0;
    for (const char* name : {"Content-Length", "content-type", "Range", "Host", ""}) {
        if (CHttpInfoParser::QueryInfo(head, name, value)) Check(value.size() <= length);
        CHttpInfoParser::QueryInfo(head, name, number);
    }
    uint32_t partOffset = 0, headLen = 0, contentLength = 0;
    xp::strutf8 boundary;
    if (CHttpInfoParser::GetHttpHeadInfo(text, length, partOffset, headLen, contentLength, boundary))
        Check(static_cast<uint64_t>(partOffset) + headLen <= size);
    uint64_t start = 0;
    CHttpInfoParser::GetRange(head, start);
    if (CHttpInfoParser::GetDispositionFileName(head, value)) Check(value.size() <= length);
    if (CHttpInfoParser::GetPureFileName(head, value)) Check(value.size() <= length);
    CXPHttpProxyTCPCnnSocket::ParseStatusCode(text, length);
    Check(CXPHttpProxyTCPCnnSocket::FindHeadEnd(text, length) <= length);
    return 0;
}
