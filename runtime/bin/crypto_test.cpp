/*
 * Holds MD5, CRC-32, TEA and the URL text encoding to fixed answers and checks that decryption
 * undoes encryption. The fixed answers matter because a round trip alone would also pass if both
 * directions shared a mistake. The padded TEA modes draw random bytes, so their known ciphertexts
 * go through the decrypters, and encrypter output is checked by deciphering it. One parameterized
 * test covers both mode pairs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/stream.h"
#include "runtime/bin/crc32.h"
#include "runtime/bin/md5.h"
#include "runtime/bin/tea.h"
#include "runtime/bin/url_base64.h"

namespace korvane::av {
namespace {

// b holds two digits and the terminator; %02x keeps leading zeros, so 16 bytes give 32 characters.
std::string Hex(const uint8_t* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

TEST(Md5Test, Rfc1321Suite) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [text, want] : suite) {
        uint8_t d[16];
        Md5HashBuffer(d, text, uint32_t(std::strlen(text)));
        EXPECT_EQ(Hex(d, 16), want) << text;
    }
}

TEST(Md5Test, IncrementalEqualsOneShotAndContextIsReusable) {
    MD5state_st ctx;
    ASSERT_EQ(MD5_Init(&ctx), 1);
    MD5_Update(&ctx, "a", 1);
    // An empty update between two parts must leave the digest as it is.
    MD5_Update(&ctx, "", 0);
    MD5_Update(&ctx, "bc", 2);
    uint8_t d[16];
    MD5_Final(d, &ctx);
    EXPECT_EQ(Hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    // There is no MD5_Init here: MD5_Final has restarted the context, so this digest covers this
    // one letter and nothing of the previous message.
    MD5_Update(&ctx, "a", 1);
    MD5_Final(d, &ctx);
    EXPECT_EQ(Hex(d, 16), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(Crc32Test, CheckValueContinuationAndNoInput) {
    const char* digits = "123456789";
    EXPECT_EQ(CRC32(0, digits, 9), 0xCBF43926u);
    // The CRC of the first 4 digits is the start value for the other 5, which must equal one pass
    // over all 9.
    EXPECT_EQ(CRC32(CRC32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    // Without input the start value comes back, whether the pointer is null or the length is below
    // 1.
    EXPECT_EQ(CRC32(0, nullptr, 5), 0u);
    EXPECT_EQ(CRC32(0x1234, digits, 0), 0x1234u);
    EXPECT_EQ(CRC32(0x1234, digits, -3), 0x1234u);
}

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(TeaTest, BlockRoundTrip) {
    const uint8_t block[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t c[8], p[8];
    TeaEncryptECB(block, kKey, c);
    EXPECT_NE(std::memcmp(c, block, 8), 0);
    TeaDecryptECB(c, kKey, p);
    EXPECT_EQ(std::memcmp(p, block, 8), 0);
    // The 16-bit variant works in place, so the results are compared with the starting values.
    uint16_t v[2] = {0x1234, 0xABCD};
    const uint16_t k16[4] = {1, 2, 3, 4};
    _4bytesEncryptAFrame(v, k16);
    EXPECT_FALSE(v[0] == 0x1234 && v[1] == 0xABCD);
    _4bytesDecryptAFrame(v, k16);
    EXPECT_EQ(v[0], 0x1234);
    EXPECT_EQ(v[1], 0xABCD);
}

// Known answers from an independent model of the cipher: 16 rounds, big-endian block and key words.
TEST(TeaTest, KnownAnswers) {
    const uint8_t block[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const uint8_t want[8] = {0x19, 0xC8, 0xE3, 0x40, 0x00, 0x64, 0x4C, 0x61};
    uint8_t c[8];
    TeaEncryptECB(block, kKey, c);
    EXPECT_EQ(Hex(c, 8), Hex(want, 8));
    uint16_t v[2] = {0x1234, 0xABCD};
    const uint16_t k16[4] = {1, 2, 3, 4};
    _4bytesEncryptAFrame(v, k16);
    EXPECT_EQ(v[0], 0xD950);
    EXPECT_EQ(v[1], 0x8781);

    // "abcd" padded as AA 11 22 33 44 'abcd' and seven zero bytes (pad 2), chained by each mode.
    const uint8_t mode1[16] = {0x33, 0x18, 0x40, 0x0A, 0x8F, 0xED, 0x24, 0x6D,
                               0x4E, 0x18, 0xBD, 0xAF, 0x31, 0xDF, 0x95, 0x38};
    // The first block equals that of mode1 because both chains start from zeros. The second is
    // mode1's second block XORed with the first padded block: 4E ^ AA = E4, 18 ^ 11 = 09, and so
    // on.
    const uint8_t mode2[16] = {0x33, 0x18, 0x40, 0x0A, 0x8F, 0xED, 0x24, 0x6D,
                               0xE4, 0x09, 0x9F, 0x9C, 0x75, 0xBE, 0xF7, 0x5B};
    uint8_t out[16];
    // len goes in as the capacity of out and comes back as the payload length, so it is set again
    // before each call.
    int len = sizeof out;
    ASSERT_EQ(oi_symmetry_decrypt(mode1, 16, kKey, out, &len), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(len)), "abcd");
    len = sizeof out;
    ASSERT_EQ(oi_symmetry_decrypt2(mode2, 16, kKey, out, &len), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(len)), "abcd");
    // Each mode refuses the other's chaining.
    len = sizeof out;
    EXPECT_EQ(oi_symmetry_decrypt(mode2, 16, kKey, out, &len), 0);

    // The encrypter lays out the same padding: the first block deciphers to pad 2 and the input at 5.
    uint8_t cipher[16], first[8];
    int cl = 0;
    oi_symmetry_encrypt(reinterpret_cast<const uint8_t*>("abcd"), 4, kKey, cipher, &cl);
    // The first block is chained with zeros, so plain block decryption recovers it: the flag byte,
    // four random bytes, then three input letters. The fourth letter falls into the second block.
    TeaDecryptECB(cipher, kKey, first);
    EXPECT_EQ(first[0] & 7, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first + 5), 3), "abc");
}

using EncryptFn = void (*)(const uint8_t*, int, const uint8_t*, uint8_t*, int*);
using DecryptFn = int (*)(const uint8_t*, int, const uint8_t*, uint8_t*, int*);

// Each encrypter travels with its own decrypter, since the two chainings are not interchangeable.
class TeaModeTest : public ::testing::TestWithParam<std::pair<EncryptFn, DecryptFn>> {};

TEST_P(TeaModeTest, LengthsRoundTripAndFailures) {
    auto [enc, dec] = GetParam();
    // Pairs of input and cipher length. The total is n + 10 rounded up to a multiple of 8: 6 fills
    // 16 exactly, while 13 needs one pad byte to reach 24.
    const std::pair<int, int> lengths[] = {{0, 16}, {4, 16}, {6, 16}, {13, 24}, {100, 112}};
    for (auto [n, want] : lengths) {
        std::vector<uint8_t> in(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) in[size_t(i)] = uint8_t(i * 7 + 1);
        ASSERT_EQ(oi_symmetry_encrypt2_len(n), want);
        std::vector<uint8_t> c1(static_cast<size_t>(want)), c2(static_cast<size_t>(want));
        int l1 = 0, l2 = 0;
        enc(in.data(), n, kKey, c1.data(), &l1);
        enc(in.data(), n, kKey, c2.data(), &l2);
        ASSERT_EQ(l1, want);
        // Input and key are the same, so the difference comes from the random padding, which the
        // chaining carries into later blocks.
        EXPECT_NE(c1, c2) << n;
        for (auto* c : {&c1, &c2}) {
            // The spare byte keeps the vector non-empty when n is 0.
            std::vector<uint8_t> out(static_cast<size_t>(n) + 1);
            int cap = n;
            ASSERT_EQ(dec(c->data(), want, kKey, out.data(), &cap), 1) << n;
            EXPECT_EQ(cap, n);
            EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
        }
        if (n > 0) {
            // A capacity one byte short must be refused rather than filled with a truncated
            // payload.
            int small = n - 1;
            std::vector<uint8_t> out(static_cast<size_t>(n));
            EXPECT_EQ(dec(c1.data(), want, kKey, out.data(), &small), 0);
        }
    }
    uint8_t in[13] = {1, 2, 3};
    uint8_t c[24];
    int cl = 0;
    // 13 bytes pad to 24, so the last block holds the final input byte and the seven zeros that
    // the flipped bit below disturbs.
    enc(in, 13, kKey, c, &cl);
    uint8_t out[64];
    int cap = 64;
    // 8 is a whole block but below the 16-byte minimum, and 17 is not a multiple of 8.
    EXPECT_EQ(dec(c, 8, kKey, out, &cap), 0);
    cap = 64;
    EXPECT_EQ(dec(c, 17, kKey, out, &cap), 0);
    uint8_t wrong[16] = {16, 15, 14};
    cap = 64;
    EXPECT_EQ(dec(c, 24, wrong, out, &cap), 0);
    // A flipped bit in the last block breaks the zero tail.
    c[23] ^= 1;
    cap = 64;
    EXPECT_EQ(dec(c, 24, kKey, out, &cap), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TeaModeTest,
                         ::testing::Values(std::make_pair(&oi_symmetry_encrypt, &oi_symmetry_decrypt),
                                           std::make_pair(&oi_symmetry_encrypt2, &oi_symmetry_decrypt2)));

TEST(UrlBase64Test, EscapesAndLengths) {
    // The letter i serves as an escape: values 34, 62 and 63 become ia, ib and ic. One byte 0xFF
    // splits into 63 and 48, giving ic and w, with no padding sign.
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{0, 0, 0}, "AAAA"},
        {{0xFF}, "icw"},
        {{}, ""},
        {{0xFB, 0xEF, 0xBE}, "ibibibib"},  // four values 62
        {{0x88, 0x88}, "iaIg"},            // values 34 8 32
    };
    for (const auto& [in, want] : cases) {
        char out[32];
        int n = -1;
        encode64_url(in.data(), int(in.size()), out, &n);
        EXPECT_EQ(std::string(out, size_t(n)), want);
    }
}

TEST(UrlBase64Test, EncryptedUinIsText) {
    xp::stream s;
    store_encrypt_uin_new(kKey, 123456, s);
    // 22 is the length of 16 bytes in unpadded base64, before any escapes lengthen it.
    EXPECT_GE(s.length(), 22u);
    // Equality means that no zero byte lies inside the text and that one follows it directly.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(s.data())), s.length());
}

}  // namespace
}  // namespace korvane::av
