// Voice-message file ids come from other players: the storage check and the download code translation
// over any text. An id is trusted only when it is an https address whose host is configured, or a
// path on the voice service's own storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/ptt_code_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool configured = (setenv("VYX_PTT_STORAGE_HOSTS", "store.test,127.0.0.1:8443", 1), true);
    (void)configured;
    const std::string id(reinterpret_cast<const char*>(data), size);
    if (korvane::av::IsTrustedStorageId(id) && id[0] == '/') {
        // A path on the service's own storage: never another host, never a way up.
        if (id.size() < 2 || id[1] == '/' || id.find("..") != std::string::npos) std::abort();
    } else if (korvane::av::IsTrustedStorageId(id)) {
        if (id.size() < 8) std::abort();
        std::string lower = id.substr(0, 8);
        for (char& c : lower) c = static_cast<char>(c | 0x20);
        if (lower != "https://") std::abort();
        const std::string rest = id.substr(8);
        if (rest.rfind("store.test", 0) != 0 && rest.rfind("STORE.TEST", 0) != 0 &&
            rest.rfind("127.0.0.1:8443", 0) != 0) {
            // Mixed letter case of the configured host is allowed; anything else is a fault.
            std::string host = rest.substr(0, 10);
            for (char& c : host) c = static_cast<char>(c | 0x20);
            if (host != "store.test") std::abort();
        }
    }
    const int code = size > 0 ? static_cast<int8_t>(data[0]) * 1000 : 0;
    const int result = korvane::av::TranslateDownloadCode(code, id);
    if (result != 0 && result != 1004 && result != 7012 && result != 7005 &&
        (result < 12289 || result > 12297))
        std::abort();
    return 0;
}
