// Feeds arbitrary bytes to the SSO answer decoder, once as a whole packet and once as the inner part
// enciphered under the SSO key behind a well-formed outer frame, so the inner parser is reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloud/sso_coder.h"
#include "platform/settings/settings.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/tea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::av::SSoCoder coder;
    korvane::av::CBIBuffer out;
    coder.DecodeSSoPacket(data, static_cast<uint32_t>(size), out);

    static const std::string key = vyx::settings::SsoKey();
    std::vector<uint8_t> packet = {0, 0, 0, 0, 0, 0, 0x07, 0xD0, 2, 30, 0, 0, 0, 4};
    std::vector<uint8_t> cipher(size + 50);
    int len = static_cast<int>(cipher.size());
    korvane::av::oi_symmetry_encrypt2(data, static_cast<int>(size), reinterpret_cast<const uint8_t*>(key.data()),
                                      cipher.data(), &len);
    packet.insert(packet.end(), cipher.begin(), cipher.begin() + len);
    coder.DecodeSSoPacket(packet.data(), static_cast<uint32_t>(packet.size()), out);
    return 0;
}
