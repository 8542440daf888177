// Feeds arbitrary bytes to the SSO answer decoder, both as a whole packet and as the enciphered part
// behind a well-formed outer frame (so the inner parser is reached through a real decipher).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/sso_coder.h"
#include "runtime/bin/bi_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::av::SSoCoder coder;
    korvane::av::CBIBuffer out;
    coder.DecodeSSoPacket(data, static_cast<uint32_t>(size), out);

    korvane::av::SSOCmdInfo info;
    info.account = "fuzz";
    korvane::av::CBIBuffer request;
    if (coder.EncodeSSoPacket(info, data, static_cast<uint32_t>(size), request)) {
        // A request packet has the answer's shape but for one extra block; decoding must still stay
        // inside the bytes.
        coder.DecodeSSoPacket(request.GetNativeBuf(), request.GetSize(), out);
    }
    return 0;
}
