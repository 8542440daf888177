/*
 * Checks SSoCoder at byte level. The encoding tests read the outer frame at fixed offsets,
 * decipher the rest with the settings key and compare the inner part field by field. The decoding
 * tests feed answers built by the shared helpers, first a good one and then variants damaged at
 * one stage each, to see that decoding stops there and keeps the output buffer as it was.
 */
#include "cloud/sso_coder.h"

#include <gtest/gtest.h>

#include <vector>

#include "cloud/cloud_test_util.h"

namespace korvane::av {
namespace {

using testing::SsoAnswer;
using testing::SsoAnswerFrame;
using testing::SsoAnswerInner;
using testing::SsoCipher;

uint32_t U32At(const uint8_t* p) {
    // Each byte is widened to 32 unsigned bits before the shift, so a first byte of 0x80 or more
    // does not reach the sign bit of an int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

std::vector<uint8_t> Decipher(const uint8_t* data, size_t n) {
    const std::string key = vyx::settings::SsoKey();
    std::vector<uint8_t> plain(n + 128);
    // Passed in as the room available and returned as the plaintext size, to which the buffer is
    // then cut.
    int len = static_cast<int>(plain.size());
    EXPECT_EQ(oi_symmetry_decrypt2(data, static_cast<int>(n), reinterpret_cast<const uint8_t*>(key.data()),
                                   plain.data(), &len),
              1);
    plain.resize(static_cast<size_t>(len));
    return plain;
}

TEST(SSoCoderTest, EmptyAccountUnknownCommandAndEmptyPayload) {
    SSoCoder coder;
    SSOCmdInfo info;
    // One past the last command index, 9, so the command name comes out empty and encoding still
    // succeeds.
    info.cmdIndex = 10;
    CBIBuffer out;
    ASSERT_TRUE(coder.EncodeSSoPacket(info, nullptr, 0, out));
    const uint8_t* p = out.GetNativeBuf();
    ASSERT_GT(out.GetSize(), 18u);
    // With no account the 18 fixed bytes are all that stands before the cipher.
    const uint32_t e = out.GetSize() - 18;
    EXPECT_EQ(e % 8, 0u);
    EXPECT_EQ(U32At(p), 18 + e);
    EXPECT_EQ(U32At(p + 4), 2000u);
    EXPECT_EQ(p[8], 2);
    EXPECT_EQ(U32At(p + 9), 4u);
    EXPECT_EQ(p[13], 0x1E);
    EXPECT_EQ(U32At(p + 14), 4u);

    const std::vector<uint8_t> inner = Decipher(p + 18, e);
    // Head 50 bytes (no command name), then the empty payload block.
    ASSERT_EQ(inner.size(), 54u);
    EXPECT_EQ(U32At(inner.data()), 50u);
    // The command block follows the empty long block at byte 28, so its length sits at 32.
    EXPECT_EQ(U32At(inner.data() + 28 + 4), 4u);  // command name block, empty
    EXPECT_EQ(U32At(inner.data() + 50), 4u);      // payload block, empty
}

TEST(SSoCoderTest, InnerPartCarriesRoutingCommandKeySlotAndPayload) {
    SSoCoder coder;
    SSOCmdInfo info;
    info.seq = 9;
    info.routeAppId = 0x01020304;
    info.cmdIndex = 0;
    info.account = "user7";
    info.keySlot = "0123456789abcdefXYZ";  // only 16 bytes go out
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    CBIBuffer out;
    ASSERT_TRUE(coder.EncodeSSoPacket(info, payload, sizeof payload, out));
    const uint8_t* p = out.GetNativeBuf();
    // 4 length bytes plus the 5 of "user7"; the cipher therefore starts at 18 + 5 = 23.
    EXPECT_EQ(U32At(p + 14), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 18), 5), "user7");
    const std::vector<uint8_t> inner = Decipher(p + 23, out.GetSize() - 23);
    const std::string name = "mivo_main.videoapp";
    // The name has 18 characters, so the head is 50 + 18 + 16 = 84 bytes and the whole inner part
    // 84 + 4 + 3 = 91.
    const uint32_t head = 50 + static_cast<uint32_t>(name.size()) + 16;
    ASSERT_EQ(inner.size(), head + 4 + sizeof payload);
    EXPECT_EQ(U32At(inner.data()), head);
    EXPECT_EQ(U32At(inner.data() + 4), 9u);
    EXPECT_EQ(U32At(inner.data() + 8), 0u);
    EXPECT_EQ(U32At(inner.data() + 12), 0x01020304u);
    EXPECT_EQ(std::vector<uint8_t>(inner.begin() + 16, inner.begin() + 28), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(std::string(inner.begin() + 36, inner.begin() + 36 + name.size()), name);
    // The empty cookie's length and the key's own length, 4 bytes each, lie between name and key:
    // 36 + 18 + 4 + 4 = 62.
    const size_t key_at = 36 + name.size() + 4 + 4;
    EXPECT_EQ(U32At(inner.data() + key_at - 4), 20u);
    EXPECT_EQ(std::string(inner.begin() + key_at, inner.begin() + key_at + 16), "0123456789abcdef");
    EXPECT_EQ(U32At(inner.data() + head), 7u);
    EXPECT_EQ(inner.back(), 0xCC);

    EXPECT_EQ(SSoCoder::CommandName(3), "AVQualityReportSvc.C2S");
    EXPECT_EQ(SSoCoder::CommandName(9), "QualityReport_c2s.pb2dc");
}

TEST(SSoCoderTest, DecodeTakesThePayloadOutOfAnAnswer) {
    SSoCoder coder;
    const std::vector<uint8_t> answer = SsoAnswer("payload-bytes");
    CBIBuffer out;
    ASSERT_TRUE(coder.DecodeSSoPacket(answer.data(), static_cast<uint32_t>(answer.size()), out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetNativeBuf()), out.GetSize()), "payload-bytes");
}

TEST(SSoCoderTest, MalformedAnswersFailWithoutTouchingTheOutput) {
    testing::SdkLogCapture log;
    const std::vector<uint8_t> good = SsoAnswer("x");
    // Three ways to fail in the decipher step: 15 and 20 bytes are not whole 8-byte blocks, while
    // 24 bytes are and fail on their content.
    std::vector<uint8_t> short_cipher = SsoAnswerFrame(std::vector<uint8_t>(15, 1));
    std::vector<uint8_t> odd_cipher = SsoAnswerFrame(std::vector<uint8_t>(20, 1));
    std::vector<uint8_t> wrong_key = SsoAnswerFrame(std::vector<uint8_t>(24, 7));
    std::vector<uint8_t> empty_payload = SsoAnswer("");
    std::vector<uint8_t> no_cipher = SsoAnswerFrame({});
    // The account length occupies bytes 10 to 13, so 12 bytes end in the middle of it.
    std::vector<uint8_t> cut_account(good.begin(), good.begin() + 12);
    std::vector<uint8_t> bad_account_len = good;
    bad_account_len[13] = 3;  // a long block's length below its own 4 bytes
    std::vector<uint8_t> inner = SsoAnswerInner("abc");
    // Shortened before enciphering, so the decipher step succeeds and the inner codec has to
    // notice the missing payload bytes.
    inner.resize(inner.size() - 2);
    std::vector<uint8_t> truncated_inner = SsoAnswerFrame(SsoCipher(inner));
    struct Case {
        const char* name;
        const std::vector<uint8_t>& packet;
        bool logs_decipher;
    } cases[] = {
        {"cipher of 15 bytes", short_cipher, true},
        {"cipher not a multiple of 8", odd_cipher, true},
        {"wrong key", wrong_key, true},
        {"empty payload block", empty_payload, false},
        {"no cipher", no_cipher, false},
        {"account cut short", cut_account, false},
        {"account length below 4", bad_account_len, false},
        {"inner part cut short", truncated_inner, false},
    };
    SSoCoder coder;
    for (const Case& c : cases) {
        CBIBuffer out;
        // Marker content: its size must still be 4 after each failed call.
        out.CopyFrom(reinterpret_cast<const uint8_t*>("keep"), 4);
        EXPECT_FALSE(coder.DecodeSSoPacket(c.packet.data(), static_cast<uint32_t>(c.packet.size()), out))
            << c.name;
        EXPECT_EQ(out.GetSize(), 4u) << c.name;
    }
    const std::string text = log.Text();
    size_t count = 0;
    for (size_t at = text.find("DecodeSSoPacket KEVoi_symmetry_decrypt2 failed"); at != std::string::npos;
         at = text.find("DecodeSSoPacket KEVoi_symmetry_decrypt2 failed", at + 1))
        ++count;
    // Only the three cipher cases log this line; the others fail before the decipher step or after
    // it.
    EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace korvane::av
