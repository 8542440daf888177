#pragma once
// CBIPack: the packer and unpacker of binary fields. Integers are big-endian when the order flag is 1,
// host order when it is 0. One instance packs or unpacks, never both until Reset.
#include <cstdint>

namespace korvane::av {

class CBIBuffer;
struct tag_bi_buf;
struct tag_bi_str;
struct tag_bi_stru16;
namespace xp {
class strutf16;
}

namespace xp {
// Kind of length prefix of a variable block: 1 one byte, 2 16 bits, 3 32 bits, other none.
enum BIPackDataType : int { BIPACK_LEN_BYTE = 1, BIPACK_LEN_WORD = 2, BIPACK_LEN_DWORD = 3 };
}  // namespace xp

class CBIPack {
public:
    enum RunMode : int { RUN_IDLE = 0, RUN_PACK = 1, RUN_UNPACK = 2 };

    CBIPack() = default;
    CBIPack(const CBIPack&) = delete;
    CBIPack& operator=(const CBIPack&) = delete;
    virtual ~CBIPack();

    RunMode GetRunMode() const { return run_mode_; }
    // In idle sets the mode and returns 1; otherwise whether the mode equals mode.
    int CheckRunMode(RunMode mode);
    // Output growth step in bytes (0 taken as 1).
    void SetGrowLen(uint32_t n);
    // Hands the packed block to the buffer (or record) and starts a new output block.
    int GetBufferOut(CBIBuffer& out);
    int GetBufferOut(tag_bi_buf& out);
    // Copies the packed bytes to dst (room for GetBufferOutLen() bytes); len gets the count.
    int CopyBufferOut(uint8_t* dst, uint32_t& len);
    int CopyBufferOut(CBIBuffer& out);
    // Copies the whole input (whatever the read position) to dst; len gets the count.
    int CopyDecodeBufferOut(uint8_t* dst, uint32_t& len);
    // Bytes packed so far.
    uint32_t GetBufferOutLen() const { return out_len_; }
    // Frees everything and returns to idle with the default growth step.
    void Reset();

    // Puts (pack mode); a failed put leaves the output unchanged.
    int Adduint8(uint8_t v);
    int Adduint16(uint16_t v, uint8_t order = 1);
    int Adduint32(uint32_t v, uint8_t order = 1);
    int Adduint64(uint64_t v, uint8_t order = 1);
    // Overwrites 2 bytes already packed at offset (bytes).
    int Setuint16(uint16_t v, uint32_t offset, uint8_t order = 1);
    int AddBuf(const uint8_t* src, uint32_t n);
    int AddBuf(const CBIBuffer& buf);
    // Appends the other packer's packed bytes.
    int AddPack(const CBIPack& other);
    // Length-prefixed blocks; a size beyond the prefix's range is refused.
    int AddBufLenByte(const CBIBuffer& buf);
    int AddBufLenWord(const CBIBuffer& buf, uint8_t order = 1);
    int AddBufLenDWord(const CBIBuffer& buf, uint8_t order = 1);
    // Strings up to their terminator (not written).
    int AddStr(const char* s);
    int AddStrEndChar(const char* s, char c);
    int AddStrLenByte(const char* s);
    int AddStrLenWord(const char* s, uint8_t order = 1);
    int AddStrLenDWord(const char* s, uint8_t order = 1);
    // A 16-bit byte length (units x 2), then the units in host order.
    int AddStrLenWord(const tag_bi_stru16& s, uint8_t order = 1);
    // Tag (big-endian for 16/32 bits), then AddVBuf.
    int AddTLV(uint8_t tag, const CBIBuffer& buf, int type);
    int AddTLV(uint16_t tag, const CBIBuffer& buf, int type);
    int AddTLV(uint32_t tag, const CBIBuffer& buf, int type);
    // A big-endian length prefix of the type, then the bytes; other types write nothing.
    int AddVBuf(const CBIBuffer& buf, int type);

    // Sets the input (unpack mode): attach 1 keeps the caller's memory, 0 copies it.
    int SetBufferIn(const uint8_t* src, uint32_t n, uint8_t attach = 1);
    int SetBufferIn(const CBIBuffer& buf, uint8_t attach = 1);

    // Gets (unpack mode). A read never goes past the input; one that would fails and moves nothing.
    // With advance 1 the read position moves past what was read.
    int Getuint8(uint8_t* v, uint8_t advance = 1);
    int Getuint16(uint16_t* v, uint8_t order = 1, uint8_t advance = 1);
    int Getuint32(uint32_t* v, uint8_t order = 1, uint8_t advance = 1);
    int Getuint64(uint64_t* v, uint8_t order = 1, uint8_t advance = 1);
    // Copies n bytes.
    int GetBuf(uint8_t* dst, int n, uint8_t advance = 1);
    // Points *out at the next n input bytes (attached input only).
    int GetBuf(uint8_t** out, int n, uint8_t advance = 1);
    // n bytes converted from UTF-8 (utf8 1) or GBK into the string (attached input only).
    int GetString(xp::strutf16& out, int n, uint8_t utf8 = 1, uint8_t advance = 1);
    // Copies n bytes, no terminator added (attached input only).
    int GetString(char* dst, int n, uint8_t utf8 = 1, uint8_t advance = 1);
    // A big-endian 16-bit length, then the text / UTF-8 text / bytes into the record.
    int GetStrWordLenHead(tag_bi_str& out, uint8_t advance = 1);
    int GetStrWordLenHead(tag_bi_stru16& out, uint8_t advance = 1);
    int GetBufWordLenHead(tag_bi_buf& out, uint8_t advance = 1);
    // Tag then GetVBuf; with flag 1 the inverse of AddTLV.
    int GetTLV(uint8_t& tag, CBIBuffer& buf, int type, uint8_t flag = 1);
    int GetTLV(uint16_t& tag, CBIBuffer& buf, int type, uint8_t flag = 1);
    int GetTLV(uint32_t& tag, CBIBuffer& buf, int type, uint8_t flag = 1);
    int GetTLV(uint8_t& tag, uint8_t** out, uint32_t& len, int type, uint8_t flag = 1);
    int GetTLV(uint16_t& tag, uint8_t** out, uint32_t& len, int type, uint8_t flag = 1);
    int GetTLV(uint32_t& tag, uint8_t** out, uint32_t& len, int type, uint8_t flag = 1);
    // A length prefix of the type, then the payload; the length is checked against the input first.
    int GetVBuf(CBIBuffer& buf, int type, uint8_t flag = 1);
    // The same by pointer; for a type without prefix the length is taken from len as passed in.
    int GetVBuf(uint8_t** out, uint32_t& len, int type, uint8_t flag = 1);

    int JumpByte();
    int JumpWord();
    int JumpDWord();
    int JumpBuf(int n);
    // Bytes left to read (unpack mode), else 0.
    uint32_t GetBufferByteLeft() const;
    // Distance to the first byte c, or the bytes left when there is none; -1 when nothing is left.
    int CheckBufEndChar(uint8_t c) const;
    // True when n more bytes can be read.
    bool CheckOutOverflow(uint32_t n) const;

private:
    int EnsurePack();
    int EnsureUnpack();
    int CheckBuffer(uint32_t n);
    int GrowBuffer(uint32_t size);
    int Put(const void* src, uint32_t n);
    int PutLen(uint32_t len, int type, uint8_t order);
    int Peek(void* dst, uint32_t n, uint8_t advance);
    int ReadLen(int type, uint8_t flag, uint32_t& len, bool& read);
    void FreeInput();
    template <typename Tag>
    int GetTag(Tag& tag, uint8_t flag);
    // Reads a tag, then the value through readValue; the position is restored when either fails.
    template <typename Tag, typename ReadValue>
    int GetTagged(Tag& tag, uint8_t flag, ReadValue readValue);
    // Reads a 16-bit big-endian length and that many bytes into a new malloc block (null for
    // length 0), with a zero byte after them when terminate; the position goes back unless the
    // read succeeded and advance is set.
    int GetWordLenBlock(uint8_t advance, bool terminate, uint8_t*& block, uint16_t& len);

    uint32_t out_len_ = 0;
    uint32_t out_capacity_ = 0;
    uint8_t* out_buf_ = nullptr;
    const uint8_t* in_buf_ = nullptr;
    uint32_t in_pos_ = 0;
    uint32_t in_len_ = 0;
    uint32_t grow_step_ = 512;
    uint8_t attached_ = 0;
    RunMode run_mode_ = RUN_IDLE;
};

// Returns 1 and records that the host is little-endian.
int IsLittleEndian();
// Whether IsLittleEndian has recorded a little-endian host.
extern bool g_bIsLittleEndian;
// Logs the broken-codec banner five times through the runtime log (module "bimess").
void BrokenCodec_debug();

}  // namespace korvane::av
