/*
 * Decides whether an enciphered ticket admits a user, and answers with an empty string for yes or
 * a refusal text for no. Both checks pass the raw bytes through Read, which deciphers them and
 * parses the fields, and then compare those fields with what the caller expects. Check takes
 * binary tickets and also ties the open id to a numeric id, while CheckAuthBuffer first undoes
 * base64. No state is kept between calls, and the caller supplies the current time.
 */
#include "server/auth_ticket.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "platform/settings/settings.h"
#include "runtime/bin/tea.h"
#include "server/byte_io.h"

namespace vyx::server {
namespace {

constexpr uint8_t kVersion = 1;

std::string Text(std::span<const uint8_t> b) {
    return std::string(b.begin(), b.end());
}

// Clocks of the ticket's maker and of this server may differ by this much (s).
constexpr uint64_t kClockSlackS = 300;

// Whether a ticket expiring at expiry was made to last longer than tickets may (its maker's lifetime
// setting or a fixed far expiry): such a ticket, once leaked, would work for too long.
bool OutlivesLifetime(uint32_t expiry, uint32_t now) {
    // Widening now first keeps the sum from wrapping at 32 bits: 4294967000 + 300 would otherwise
    // become 4.
    return expiry > static_cast<uint64_t>(now) + settings::TicketLifetimeS() + kClockSlackS;
}

}  // namespace

std::optional<AuthTicket> AuthTicket::Read(std::span<const uint8_t> ticket, const std::string& key) {
    // The decrypt call gets the key as a bare pointer, so its length has to be checked here. The
    // size cap also bounds the allocation below.
    if (key.size() != 16 || ticket.empty() || ticket.size() > 4096) return std::nullopt;
    std::vector<uint8_t> plain(ticket.size());
    int plainLen = static_cast<int>(plain.size());
    if (!korvane::av::oi_symmetry_decrypt(ticket.data(), static_cast<int>(ticket.size()),
                                          reinterpret_cast<const uint8_t*>(key.data()), plain.data(),
                                          &plainLen) ||
        plainLen < 0) {
        return std::nullopt;
    }
    ByteReader r(std::span<const uint8_t>(plain.data(), static_cast<size_t>(plainLen)));
    AuthTicket t;
    // An empty plaintext ends here too, since the reader then yields 0.
    if (r.U8() != kVersion) return std::nullopt;
    // The length prefix is read first, then that many bytes: 00 03 31 32 33 gives "123". Text
    // copies them because plain is gone after the return.
    t.openId = Text(r.Bytes(r.U16()));
    t.appId = r.U32();
    // Read only to move on to the expiry field.
    r.U32();
    t.expiry = r.U32();
    t.authBits = r.U32();
    r.U32();
    t.roomId = Text(r.Bytes(r.U16()));
    if (!r.ok()) return std::nullopt;
    return t;
}

uint64_t AuthTicket::TinyIdOf(const std::string& openId) {
    uint64_t id = 0;
    for (char c : openId) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so id never wraps: at 1844674407370955161 a next digit 5 still
        // fits exactly, 6 saturates.
        if (id > (UINT64_MAX - digit) / 10) return UINT64_MAX;  // saturates like the client's conversion
        id = id * 10 + digit;
    }
    return id;
}

std::string AuthTicket::Check(std::span<const uint8_t> ticket, const std::string& key, uint64_t tinyId,
                              const std::string& openId, uint32_t appId, const std::string& roomId,
                              uint32_t now) {
    if (ticket.empty()) return "ticket refused: no ticket";
    auto t = Read(ticket, key);
    if (!t) return "ticket refused: it does not decipher with the application key";
    if (t->expiry <= now) return "ticket refused: expired";
    if (OutlivesLifetime(t->expiry, now)) return "ticket refused: valid for longer than a ticket's lifetime";
    if (appId != 0 && t->appId != appId) return "ticket refused: issued for another application";
    // An empty openId skips only the text comparison; the numeric one always runs. "12" and "012"
    // both give 12, so only the text tells them apart.
    if ((!openId.empty() && t->openId != openId) || TinyIdOf(t->openId) != tinyId)
        return "ticket refused: issued for another user";
    if (t->roomId != roomId) return "ticket refused: issued for another room";
    return {};
}

std::string AuthTicket::CheckAuthBuffer(const std::string& base64Text, const std::string& key,
                                        const std::string& openId, const std::string& appIdText, uint32_t now,
                                        const std::optional<std::string>& roomId) {
    if (base64Text.empty() || base64Text.size() % 4 != 0) return "no auth buffer";
    std::vector<uint8_t> ticket(base64Text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(ticket.data(), reinterpret_cast<const unsigned char*>(base64Text.data()),
                                       static_cast<int>(base64Text.size()));
    if (length < 0) return "no auth buffer";
    // EVP_DecodeBlock counts padding as decoded zero bytes: "QUI=" returns 3, and taking off one
    // '=' leaves the 2 real bytes. The min keeps the subtraction from going below zero.
    size_t fill = 0;
    for (size_t i = base64Text.size(); i > 0 && base64Text[i - 1] == '='; --i) ++fill;
    ticket.resize(static_cast<size_t>(length) - std::min<size_t>(fill, static_cast<size_t>(length)));
    if (ticket.empty()) return "no auth buffer";
    const std::optional<AuthTicket> read = Read(ticket, key);
    if (!read) return "the auth buffer does not decipher";
    if (read->openId != openId) return "the auth buffer names another user";
    // Compared as text, so appIdText needs plain decimal without leading zeros, and 0 is no
    // wildcard here.
    if (std::to_string(read->appId) != appIdText) return "the auth buffer names another application";
    if (read->expiry < now) return "the auth buffer has expired";
    if (OutlivesLifetime(read->expiry, now))
        return "the auth buffer is valid for longer than a ticket's lifetime";
    // An empty roomId that is present still has to match; only an absent one skips the test.
    if (roomId && read->roomId != *roomId) return "the auth buffer names another room";
    return {};
}

}  // namespace vyx::server
