#pragma once
// The redirect ticket of an address-redirect push: a room signature for the member's room, carried
// as lower-case hexadecimal text because the push field is text. The application server takes it back
// in the enter command's redirect mode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyx::server {

// Lifetime of a redirect ticket (s).
constexpr uint32_t kRedirectTicketLifeS = 300;

// Hexadecimal text of bytes.
std::string EncodeRedirectTicket(const std::vector<uint8_t>& signature);
// The bytes of a ticket, or nothing for text that is not whole hexadecimal byte pairs.
std::optional<std::vector<uint8_t>> DecodeRedirectTicket(std::string_view text);

}  // namespace vyx::server
