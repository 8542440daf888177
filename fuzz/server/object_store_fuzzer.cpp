// The object store's intake: the multipart form reader over arbitrary bodies and boundaries, and
// whole store requests (method, path, headers, query, body cut from the input) including well-signed
// uploads so the form checks behind the signature are reached.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/object_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vyx::server;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return 0;
    const size_t split = static_cast<uint8_t>(input[0]) % (input.size());
    const std::string_view head = input.substr(1, split > 0 ? split - 1 : 0);
    const std::string_view body = input.substr(split);

    MultipartUpload upload;
    ParseMultipartUpload(head, body, upload);
    MultipartBoundary(head);

    static ObjectStore store("fuzz-key");
    static const char* kMethods[] = {"GET", "POST", "PUT", "DELETE"};
    StoreRequest request;
    request.method = kMethods[static_cast<uint8_t>(input[0]) & 3];
    request.path = (input[0] & 4) ? "/store-faults/f" : "/store/" + std::string(head.substr(0, 16));
    request.headers["content-type"] = "multipart/form-data; boundary=" + std::string(head);
    if (input[0] & 8) request.headers["authorization"] = store.Sign("upload", request.path);
    if (input[0] & 16) request.params["sign"] = store.Sign("download", request.path);
    if (input[0] & 32) request.params["status"] = std::string(head.substr(0, 4));
    request.body = std::string(body);
    store.Handle(request);
    return 0;
}
