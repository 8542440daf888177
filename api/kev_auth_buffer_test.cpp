#include "vyx/kev_auth_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "api/symmetry_cipher.h"
#include "app/cli/room_entry.h"
#include "platform/settings/settings.h"
#include "server/auth_ticket.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace korvane::av {
namespace {

using Bytes = std::vector<uint8_t>;

// The application's key from the settings; another key differs in its first character.
const std::string kKey = vyx::settings::AppKey();
const std::string kOtherKey = std::string(1, static_cast<char>(kKey[0] ^ 1)) + kKey.substr(1);

const uint8_t* Key(const std::string& key) {
    return reinterpret_cast<const uint8_t*>(key.data());
}

std::string Hex(const Bytes& b) {
    std::string out;
    char digits[3];
    for (uint8_t v : b) {
        std::snprintf(digits, sizeof digits, "%02x", v);
        out += digits;
    }
    return out;
}

// The ticket deciphered under key; empty when it does not decipher.
std::optional<Bytes> Open(const Bytes& ticket, const std::string& key = kKey) {
    Bytes plain(ticket.size());
    int length = static_cast<int>(plain.size());
    if (!symmetry_decrypt(ticket.data(), static_cast<int>(ticket.size()), Key(key), plain.data(), &length))
        return std::nullopt;
    plain.resize(static_cast<size_t>(length));
    return plain;
}

TEST(AuthBufferTest, RecordLayoutAndTicketLength) {
    // A fixed expiry (2100000000) keeps the record's bytes known; by default it is a lifetime from now.
    setenv("VYX_TICKET_EXPIRY", "2100000000", 1);
    const Bytes ticket = KEVAuthBuffer::GenAuthBuffer(1400000000, "1234", "5678", kKey);
    unsetenv("VYX_TICKET_EXPIRY");
    ASSERT_EQ(ticket.size(), 48u);
    auto record = Open(ticket);
    ASSERT_TRUE(record);
    EXPECT_EQ(Hex(*record), "0100043536373853724e00000000007d2b7500ffffffff00000000000431323334");

    // The chaining: block 0 carries the head byte (5 pad bytes here) and the random bytes, block 1 the
    // record's first 8 bytes XOR the enciphered block 0 (no second chaining step).
    uint8_t block[8];
    OI_TeaDecryptECB_1(ticket.data(), Key(kKey), block);
    EXPECT_EQ(block[0] & 7, 5);
    OI_TeaDecryptECB_1(ticket.data() + 8, Key(kKey), block);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i] ^ ticket[size_t(i)], (*record)[size_t(i)]) << i;
}

TEST(AuthBufferTest, LengthsFollowTheIdsAndLongIdsAreCut) {
    const std::string id127(127, 'r');
    const std::string id200(200, 'o');
    const struct {
        std::string room, openId;
        size_t ticket;
    } cases[] = {
        {"", "", 40},         // 25-byte record: 5 pad bytes
        {"12", "345", 40},    // 30-byte record: no pad bytes
        {id127, id127, 296},  // the largest ticket
        {id127, id200, 296},  // the open id is cut to 127 bytes
        {"1", "2", 40},
    };
    for (const auto& c : cases) {
        const Bytes ticket = KEVAuthBuffer::GenAuthBuffer(7, c.room, c.openId, kKey);
        EXPECT_EQ(ticket.size(), c.ticket) << c.room.size() << "/" << c.openId.size();
        auto record = Open(ticket);
        ASSERT_TRUE(record);
        const size_t openLength = std::min<size_t>(c.openId.size(), 127);
        ASSERT_EQ(record->size(), 25 + openLength + std::min<size_t>(c.room.size(), 127));
        EXPECT_EQ(((*record)[1] << 8) | (*record)[2], static_cast<int>(openLength));
        EXPECT_EQ(std::string(record->begin() + 3, record->begin() + 3 + long(openLength)),
                  c.openId.substr(0, openLength));
    }
}

TEST(AuthBufferTest, RefusalsGiveAnEmptyTicket) {
    EXPECT_TRUE(KEVAuthBuffer::GenAuthBuffer(1, "1", "2", kKey.substr(0, 15)).empty());
    EXPECT_TRUE(KEVAuthBuffer::GenAuthBuffer(1, "1", "2", kKey + "0").empty());
    uint8_t out[512];
    EXPECT_EQ(KEVSDK_AuthBuffer_GenAuthBuffer(1, "1", nullptr, kKey.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(KEVSDK_AuthBuffer_GenAuthBuffer(1, "1", "2", nullptr, out, sizeof out), 0u);
    // A missing room id counts as empty.
    EXPECT_EQ(KEVSDK_AuthBuffer_GenAuthBuffer(1, nullptr, "2", kKey.c_str(), out, sizeof out), 40u);
    // Without an output the length is still told; an output too small for the ticket is refused and
    // left untouched, where a length alone would claim bytes that were never written.
    EXPECT_EQ(KEVSDK_AuthBuffer_GenAuthBuffer(1, "1", "2", kKey.c_str(), nullptr, 0), 40u);
    uint8_t small[40];
    std::fill(std::begin(small), std::end(small), 0xAB);
    EXPECT_EQ(KEVSDK_AuthBuffer_GenAuthBuffer(1, "1", "2", kKey.c_str(), small, sizeof small), 0u);
    EXPECT_EQ(small[0], 0xAB);
    // The rest of a larger output is zeroed.
    std::fill(std::begin(out), std::end(out), 0xAB);
    ASSERT_EQ(KEVSDK_AuthBuffer_GenAuthBuffer(1, "1", "2", kKey.c_str(), out, sizeof out), 40u);
    EXPECT_EQ(out[40], 0);
    EXPECT_EQ(out[511], 0);
}

TEST(AuthBufferTest, DecipheringChecksKeyFramingAndLength) {
    const Bytes a = KEVAuthBuffer::GenAuthBuffer(9, "room", "42", kKey);
    const Bytes b = KEVAuthBuffer::GenAuthBuffer(9, "room", "42", kKey);
    EXPECT_NE(a, b);  // random framing
    ASSERT_TRUE(Open(a) && Open(b));
    EXPECT_EQ(*Open(a), *Open(b));
    EXPECT_FALSE(Open(a, kOtherKey));
    // Any change in the last block breaks the zero check.
    for (size_t i = a.size() - 8; i < a.size(); ++i) {
        Bytes changed = a;
        changed[i] ^= 0x01;
        EXPECT_FALSE(Open(changed)) << i;
    }
    Bytes shortTicket(a.begin(), a.begin() + 8);
    EXPECT_FALSE(Open(shortTicket));
    Bytes ragged(a.begin(), a.end() - 3);
    EXPECT_FALSE(Open(ragged));
    // Too small a capacity for the plain record.
    Bytes plain(10);
    int capacity = 10;
    EXPECT_FALSE(symmetry_decrypt(a.data(), int(a.size()), Key(kKey), plain.data(), &capacity));
}

TEST(AuthBufferTest, ValidityComesFromTheSettings) {
    setenv("VYX_TICKET_EXPIRY", "1800000000", 1);
    setenv("VYX_TICKET_AUTH_BITS", "3", 1);
    auto record = Open(KEVAuthBuffer::GenAuthBuffer(1, "", "", kKey));
    unsetenv("VYX_TICKET_EXPIRY");
    unsetenv("VYX_TICKET_AUTH_BITS");
    ASSERT_TRUE(record);
    EXPECT_EQ(Hex(*record).substr(6 + 16, 16), "6b49d20000000003");
}

TEST(AuthBufferTest, LocalBackendAcceptsTheTicketOnlyUnderItsKey) {
    const std::string& appKey = kKey;  // the server reads the same setting
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const uint32_t appId = 1400000001;
    const Bytes good = KEVAuthBuffer::GenAuthBuffer(appId, "lobby", "1001", appKey);
    const Bytes other = KEVAuthBuffer::GenAuthBuffer(appId, "lobby", "1001", kOtherKey);
    vyx::cli::EnterAnswer accepted = vyx::cli::AskToEnter(server.appPort, appId, "1001", 1001, "lobby", good);
    vyx::cli::EnterAnswer refused = vyx::cli::AskToEnter(server.appPort, appId, "1001", 1001, "lobby", other);
    EXPECT_EQ(accepted.result, 0u) << accepted.text;
    EXPECT_FALSE(accepted.signature.empty());
    EXPECT_NE(refused.result, 0u);
    EXPECT_NE(refused.text.find("does not decipher"), std::string::npos) << refused.text;
    EXPECT_TRUE(vyx::server::AuthTicket::Check(good, appKey, 1001, "1001", appId, "lobby",
                                               static_cast<uint32_t>(std::time(nullptr)))
                    .empty());
}

}  // namespace
}  // namespace korvane::av
