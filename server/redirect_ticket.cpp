/*
 * Converts bytes to hexadecimal text and back, two digits per byte with the high half first.
 * Encoding writes lower case, decoding takes either case.
 */
#include "server/redirect_ticket.h"

namespace vyx::server {
namespace {

// Gives 0 to 15, or -1 for anything that is no hexadecimal digit.
int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EncodeRedirectTicket(const std::vector<uint8_t>& signature) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(signature.size() * 2);
    for (uint8_t b : signature) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> DecodeRedirectTicket(std::string_view text) {
    // Empty text is refused too, although encoding an empty signature produces it.
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = Nibble(text[i]);
        const int lo = Nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "a5" gives 10 and 5, so 10 << 4 | 5 = 165.
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return out;
}

}  // namespace vyx::server
