/*
 * Writes and reads the two layers of an SSO packet field by field in wire order. The encoding
 * methods add up their lengths in 64 bits first, so an oversized record fails before any byte is
 * put. The decoding methods fill the reply record and stop at a bad block length.
 */
#include "cloud/sso_codecs.h"

namespace korvane::av {
namespace {

// Bytes of a long block's length field and of a short block's.
constexpr uint64_t kLongHead = 4;
constexpr uint64_t kShortHead = 2;

}  // namespace

void SSoEncodec::SetCodeStruct() {
    const SSoEncode& r = *m_pSendRecord;
    // 18 = 4 + 4 + 1 + 4 + 1 + 4: total, version, two single bytes and two block lengths. The
    // cipher has no length of its own; after a 5-byte account it starts at byte 23.
    const uint64_t total = 18ull + r.firstBlock.size + r.account.size + r.cipher.size;
    if (total > 0xFFFFFFFFull) return Fail();
    PutU32(static_cast<uint32_t>(total));
    PutU32(r.dwVersion);
    PutU8(r.cFirst);
    PutU32(static_cast<uint32_t>(kLongHead + r.firstBlock.size));
    PutBuf(r.firstBlock);
    PutU8(r.cSecond);
    PutU32(static_cast<uint32_t>(kLongHead + r.account.size));
    PutBuf(r.account);
    PutBuf(r.cipher);
}

void SSoEncodec::SetDecodeStruct(SSoEncode*) {
    SSoDecode& r = *m_pReplyRecord;
    GetU32(r.dwTotalLen);
    GetU32(r.dwVersion);
    GetU8(r.cFirst);
    GetU8(r.cSecond);
    uint32_t len = 0;
    if (!GetU32(len)) return;
    // The length counts its own 4 bytes, so a smaller value would wrap around in the subtraction
    // below.
    if (len < kLongHead) return Fail();
    GetBytes(r.account, len - kLongHead);
    GetBytes(r.cipher, Left());
}

void SSoReqCodec::SetCodeStruct() {
    const SSoReqEncode& r = *m_pSendRecord;
    // The 50 fixed bytes are 4 for this length, 8 for sequence and zero word, 16 for routing, 20
    // for five long block lengths and 2 for the short one.
    const uint64_t head = 34ull + 16 + r.command.size + r.cookie.size + r.key.size;
    if (head > 0xFFFFFFFFull || kLongHead + r.payload.size > 0xFFFFFFFFull) return Fail();
    PutU32(static_cast<uint32_t>(head));
    PutU32(r.dwSeq);
    PutU32(0);
    PutU32(r.dwRouteAppId);
    // Fills the routing field up to 16 bytes after the 4-byte id.
    const uint8_t zeros[12] = {};
    PutBytes(zeros, sizeof zeros);
    PutU32(kLongHead);
    PutU32(static_cast<uint32_t>(kLongHead + r.command.size));
    PutBuf(r.command);
    PutU32(static_cast<uint32_t>(kLongHead + r.cookie.size));
    PutBuf(r.cookie);
    PutU32(static_cast<uint32_t>(kLongHead + r.key.size));
    PutBuf(r.key);
    PutU32(kLongHead);
    PutU16(kShortHead);
    PutU32(static_cast<uint32_t>(kLongHead + r.payload.size));
    PutBuf(r.payload);
}

void SSoReqCodec::SetDecodeStruct(SSoReqEncode*) {
    SSoReqDecode& r = *m_pReplyRecord;
    GetU32(r.dwHeadLen);
    GetU32(r.dwSeq);
    GetU32(r.dwResult);
    for (tag_bi_buf* block : {&r.first, &r.command, &r.cookie}) {
        uint32_t len = 0;
        if (!GetU32(len)) return;
        if (len < kLongHead) return Fail();
        if (!GetBytes(*block, len - kLongHead)) return;
    }
    GetU32(r.dwFlag);
    uint32_t len = 0;
    if (!GetU32(len)) return;
    if (len < kLongHead) return Fail();
    GetBytes(r.payload, len - kLongHead);
}

}  // namespace korvane::av
