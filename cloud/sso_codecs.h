#pragma once
// The two layers of an SSO packet as field codecs: SSoEncodec packs the plain outer frame (which
// carries the account) and reads the answer's outer frame; SSoReqCodec packs the inner part that is
// enciphered (head, command name, payload) and reads the deciphered answer. All integers big-endian.
// A long block is a 32-bit length counting its own 4 bytes, then the bytes; a short block the same
// with a 16-bit length.

#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::av {

// The request's outer frame.
struct SSoEncode : public tag_st_obj {
    uint32_t dwVersion = 2000;
    uint8_t cFirst = 2;
    tag_bi_buf firstBlock;  // always empty
    uint8_t cSecond = 30;
    tag_bi_buf account;  // the caller's identifier, no terminator
    tag_bi_buf cipher;   // the enciphered inner part, runs to the end
};

// The answer's outer frame (no block between its two single bytes).
struct SSoDecode : public tag_st_obj {
    uint32_t dwTotalLen = 0;
    uint32_t dwVersion = 0;
    uint8_t cFirst = 0;
    uint8_t cSecond = 0;
    tag_bi_buf account;
    tag_bi_buf cipher;  // every byte after the account block
};

// The request's inner part before enciphering.
struct SSoReqEncode : public tag_st_obj {
    uint32_t dwSeq = 0;
    uint32_t dwRouteAppId = 0;  // first 4 bytes of the 16-byte routing field
    tag_bi_buf command;         // the service command name
    tag_bi_buf cookie;
    tag_bi_buf key;  // at most 16 bytes
    tag_bi_buf payload;
};

// The answer's inner part after deciphering.
struct SSoReqDecode : public tag_st_obj {
    uint32_t dwHeadLen = 0;
    uint32_t dwSeq = 0;
    uint32_t dwResult = 0;
    tag_bi_buf first;
    tag_bi_buf command;
    tag_bi_buf cookie;
    uint32_t dwFlag = 0;
    tag_bi_buf payload;
};

class SSoEncodec : public CBICmdCodecBase<SSoEncode, SSoDecode> {
protected:
    // Writes the total length (18 + account + cipher bytes) and the frame; fails past 32 bits.
    void SetCodeStruct() override;
    void SetDecodeStruct(SSoEncode* send) override;
};

class SSoReqCodec : public CBICmdCodecBase<SSoReqEncode, SSoReqDecode> {
protected:
    // Writes the head length (everything before the payload block, bytes), the head and the payload.
    void SetCodeStruct() override;
    void SetDecodeStruct(SSoReqEncode* send) override;
};

}  // namespace korvane::av
