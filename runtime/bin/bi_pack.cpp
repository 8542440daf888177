/*
 * Packs binary fields into a growing heap block, or reads them back from an input block; the first
 * operation on an idle object decides which. Appends go through Put, which checks the mode, makes
 * room and copies, while composite writes hold a PutGuard so a half-written field is taken back.
 * Reads test the remaining input in Peek or in the pointer form of GetBuf, and composite reads
 * save in_pos_ to return to it on failure. Reset frees both blocks and is the only way back to
 * idle. Swap settles byte order for both directions.
 */
#include "runtime/bin/bi_pack.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/base/strutf16.h"
#include "runtime/base/xp_syslog.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_record_utils.h"
#include "runtime/bin/bi_records.h"

namespace korvane::av {

// Swap tests std::endian::native and not this flag, so the byte order of packed fields does not
// depend on it.
bool g_bIsLittleEndian = false;

namespace {

// Limit for one put and for the length already packed: two values at the limit add up to
// 0x7FFFFFFE, so out_len_ + n cannot wrap in 32 bits.
constexpr uint32_t kMaxPut = 0x3FFFFFFF;

// Swapping is its own inverse, so puts and gets share this function. On a little-endian host
// 0x1234 with order 1 becomes 0x3412, which lies in memory as 12 34.
template <typename T>
T Swap(T v, uint8_t order) {
    if (!order || std::endian::native == std::endian::big) return v;
    if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(v));
    if constexpr (sizeof(T) == 4) return T(__builtin_bswap32(v));
    if constexpr (sizeof(T) == 8) return T(__builtin_bswap64(v));
    return v;
}

// Largest length a prefix of the type can carry.
uint64_t MaxLenOf(int type) {
    switch (type) {
        case xp::BIPACK_LEN_BYTE:
            return 0xFF;
        case xp::BIPACK_LEN_WORD:
            return 0xFFFF;
        case xp::BIPACK_LEN_DWORD:
            return 0xFFFFFFFF;
        // Zero marks a type without a prefix; AddVBuf tests for it, and PutLen refuses such a type
        // even for length 0.
        default:
            return 0;
    }
}

}  // namespace

CBIPack::~CBIPack() {
    FreeInput();
    std::free(out_buf_);
}

// Attached input belongs to the caller and is only forgotten here. attached_ keeps its value, so a
// caller that goes on using the object must set it again after this call, not before, or the wrong
// block would be freed or leaked.
void CBIPack::FreeInput() {
    if (!attached_) std::free(const_cast<uint8_t*>(in_buf_));
    in_buf_ = nullptr;
    in_pos_ = 0;
    in_len_ = 0;
}

// The mode sticks from the first attempt, even one that then fails: a get on an idle object with
// no input returns 0 but leaves it in unpack mode, and later puts are refused until Reset.
int CBIPack::CheckRunMode(RunMode mode) {
    if (run_mode_ == RUN_IDLE) {
        run_mode_ = mode;
        return 1;
    }
    return run_mode_ == mode ? 1 : 0;
}

int CBIPack::EnsurePack() {
    return CheckRunMode(RUN_PACK);
}
int CBIPack::EnsureUnpack() {
    return CheckRunMode(RUN_UNPACK);
}

// CheckBuffer divides by the step, so it must never be 0.
void CBIPack::SetGrowLen(uint32_t n) {
    grow_step_ = n == 0 ? 1 : n;
}

// Ownership of the block moves to the buffer, so the pointer, length and capacity are cleared
// together; otherwise the destructor would free it a second time. The mode stays RUN_PACK, and the
// next put allocates a new block.
int CBIPack::GetBufferOut(CBIBuffer& out) {
    if (!EnsurePack() || out_buf_ == nullptr || out_len_ == 0) return 0;
    out.Attach(out_buf_, out_len_);
    out_buf_ = nullptr;
    out_len_ = out_capacity_ = 0;
    return 1;
}

int CBIPack::GetBufferOut(tag_bi_buf& out) {
    if (!EnsurePack() || out_buf_ == nullptr || out_len_ == 0) return 0;
    out.empty();
    out.data = out_buf_;
    out.size = out_len_;
    out_buf_ = nullptr;
    out_len_ = out_capacity_ = 0;
    return 1;
}

// len is output only: its incoming value is not taken as the size of dst, so the caller must size
// dst from GetBufferOutLen first.
int CBIPack::CopyBufferOut(uint8_t* dst, uint32_t& len) {
    if (run_mode_ != RUN_PACK || out_buf_ == nullptr || out_len_ == 0 || dst == nullptr) {
        len = 0;
        return 0;
    }
    std::memcpy(dst, out_buf_, out_len_);
    len = out_len_;
    return 1;
}

int CBIPack::CopyBufferOut(CBIBuffer& out) {
    if (run_mode_ != RUN_PACK) return 0;
    out.Empty();
    return out.CopyFrom(out_buf_, out_len_);
}

int CBIPack::CopyDecodeBufferOut(uint8_t* dst, uint32_t& len) {
    if (run_mode_ != RUN_UNPACK || in_buf_ == nullptr || in_len_ == 0 || dst == nullptr) {
        len = 0;
        return 0;
    }
    std::memcpy(dst, in_buf_, in_len_);
    len = in_len_;
    return 1;
}

// The pointers are cleared after the frees because the object stays usable; attached_ is cleared
// only after FreeInput has used it to decide who owns the input.
void CBIPack::Reset() {
    FreeInput();
    std::free(out_buf_);
    out_buf_ = nullptr;
    out_len_ = out_capacity_ = 0;
    grow_step_ = 512;
    attached_ = 0;
    run_mode_ = RUN_IDLE;
}

// size is the new total capacity, not an increment. The old block is freed only after the new one
// is filled, so a failed allocation leaves the packed bytes intact.
int CBIPack::GrowBuffer(uint32_t size) {
    if (out_capacity_ >= size) return 1;
    auto* block = static_cast<uint8_t*>(std::calloc(size, 1));
    if (block == nullptr) return 0;
    if (out_buf_ != nullptr && out_len_ != 0) std::memcpy(block, out_buf_, out_len_);
    std::free(out_buf_);
    out_buf_ = block;
    out_capacity_ = size;
    return 1;
}

// Makes room for n more bytes. When the capacity covers the shortfall it doubles, otherwise it
// grows by whole steps. With step 512, an empty packer taking 1000 bytes gets 512 * (1000 / 512 +
// 1) = 1024; another 100 bytes fall 76 short, so the capacity becomes 2048.
int CBIPack::CheckBuffer(uint32_t n) {
    if (n > kMaxPut || out_len_ > kMaxPut) return 0;
    int64_t room = int64_t(out_capacity_) - out_len_ - n;
    if (room >= 0) return 1;
    uint64_t shortfall = uint64_t(-room);
    uint64_t size = out_capacity_ >= shortfall
                        ? uint64_t(out_capacity_) * 2
                        : out_capacity_ + uint64_t(grow_step_) * (shortfall / grow_step_ + 1);
    // The sizes above are computed in 64 bits so that this test sees the true value before the
    // cast to 32 bits.
    if (size > UINT32_MAX) return 0;
    return GrowBuffer(uint32_t(size));
}

// The mode is checked before the length, so an empty put still claims an idle object for packing.
// Zero bytes succeed even with a null source.
int CBIPack::Put(const void* src, uint32_t n) {
    if (!EnsurePack()) return 0;
    if (n == 0) return 1;
    if (src == nullptr || !CheckBuffer(n)) return 0;
    std::memcpy(out_buf_ + out_len_, src, n);
    out_len_ += n;
    return 1;
}

int CBIPack::Adduint8(uint8_t v) {
    return Put(&v, 1);
}

int CBIPack::Adduint16(uint16_t v, uint8_t order) {
    v = Swap(v, order);
    return Put(&v, 2);
}

int CBIPack::Adduint32(uint32_t v, uint8_t order) {
    v = Swap(v, order);
    return Put(&v, 4);
}

int CBIPack::Adduint64(uint64_t v, uint8_t order) {
    v = Swap(v, order);
    return Put(&v, 8);
}

// Works only inside bytes already packed and never extends them. Testing out_len_ < 2 first keeps
// out_len_ - 2 from wrapping; with 16 bytes packed the last valid offset is 14.
int CBIPack::Setuint16(uint16_t v, uint32_t offset, uint8_t order) {
    if (out_buf_ == nullptr || out_len_ < 2 || offset > out_len_ - 2) return 0;
    v = Swap(v, order);
    std::memcpy(out_buf_ + offset, &v, 2);
    return 1;
}

int CBIPack::AddBuf(const uint8_t* src, uint32_t n) {
    return Put(src, n);
}

int CBIPack::AddBuf(const CBIBuffer& buf) {
    return Put(buf.GetNativeBuf(), buf.GetSize());
}

int CBIPack::AddPack(const CBIPack& other) {
    // Appending a packer to itself is refused because growing would free the very block Put is
    // about to copy from.
    if (&other == this) return 0;
    return Put(other.out_buf_, other.out_len_);
}

// Writes a length prefix of the type; refuses a length the prefix cannot carry.
int CBIPack::PutLen(uint32_t len, int type, uint8_t order) {
    if (len > MaxLenOf(type)) return 0;
    switch (type) {
        case xp::BIPACK_LEN_BYTE:
            return Adduint8(uint8_t(len));
        case xp::BIPACK_LEN_WORD:
            return Adduint16(uint16_t(len), order);
        case xp::BIPACK_LEN_DWORD:
            return Adduint32(len, order);
        default:
            return 0;
    }
}

namespace {
// Restores the output length unless the composite put succeeded.
struct PutGuard {
    uint32_t& len;
    uint32_t saved;
    bool ok = false;
    ~PutGuard() {
        if (!ok) len = saved;
    }
    // Must wrap the final result of the composite; a return that bypasses it counts as failure and
    // restores the length.
    int Done(int r) {
        ok = r != 0;
        return r;
    }
};
}  // namespace

// The prefix goes first, and && skips the payload when the length is refused. If the payload then
// fails, the guard removes the prefix, so no length is left without its bytes.
int CBIPack::AddBufLenByte(const CBIBuffer& buf) {
    PutGuard g{out_len_, out_len_};
    return g.Done(PutLen(buf.GetSize(), xp::BIPACK_LEN_BYTE, 1) && AddBuf(buf));
}

int CBIPack::AddBufLenWord(const CBIBuffer& buf, uint8_t order) {
    PutGuard g{out_len_, out_len_};
    return g.Done(PutLen(buf.GetSize(), xp::BIPACK_LEN_WORD, order) && AddBuf(buf));
}

int CBIPack::AddBufLenDWord(const CBIBuffer& buf, uint8_t order) {
    PutGuard g{out_len_, out_len_};
    return g.Done(PutLen(buf.GetSize(), xp::BIPACK_LEN_DWORD, order) && AddBuf(buf));
}

int CBIPack::AddStr(const char* s) {
    if (s == nullptr) return 0;
    return Put(s, uint32_t(std::strlen(s)));
}

int CBIPack::AddStrEndChar(const char* s, char c) {
    if (s == nullptr) return 0;
    PutGuard g{out_len_, out_len_};
    return g.Done(AddStr(s) && Adduint8(uint8_t(c)));
}

int CBIPack::AddStrLenByte(const char* s) {
    if (s == nullptr) return 0;
    PutGuard g{out_len_, out_len_};
    uint32_t n = uint32_t(std::strlen(s));
    return g.Done(PutLen(n, xp::BIPACK_LEN_BYTE, 1) && Put(s, n));
}

int CBIPack::AddStrLenWord(const char* s, uint8_t order) {
    if (s == nullptr) return 0;
    PutGuard g{out_len_, out_len_};
    uint32_t n = uint32_t(std::strlen(s));
    return g.Done(PutLen(n, xp::BIPACK_LEN_WORD, order) && Put(s, n));
}

int CBIPack::AddStrLenDWord(const char* s, uint8_t order) {
    if (s == nullptr) return 0;
    PutGuard g{out_len_, out_len_};
    uint32_t n = uint32_t(std::strlen(s));
    return g.Done(PutLen(n, xp::BIPACK_LEN_DWORD, order) && Put(s, n));
}

int CBIPack::AddStrLenWord(const tag_bi_stru16& s, uint8_t order) {
    PutGuard g{out_len_, out_len_};
    // The byte count is formed in 64 bits and tested before it is narrowed: 32767 units give 65534
    // bytes and fit, 32768 give 65536 and are refused. Null data counts as an empty string.
    uint64_t bytes = uint64_t(s.data == nullptr ? 0 : s.count) * 2;
    if (bytes > 0xFFFF) return 0;
    return g.Done(PutLen(uint32_t(bytes), xp::BIPACK_LEN_WORD, order) && Put(s.data, uint32_t(bytes)));
}

int CBIPack::AddVBuf(const CBIBuffer& buf, int type) {
    // Checked here because a type without a prefix returns 1 without reaching Put, which would
    // otherwise report success on an unpacking object.
    if (!EnsurePack()) return 0;
    if (MaxLenOf(type) == 0) return 1;
    PutGuard g{out_len_, out_len_};
    return g.Done(PutLen(buf.GetSize(), type, 1) && AddBuf(buf));
}

// Two guards nest here: the one in AddVBuf goes back to just after the tag, and this one removes
// the tag too. A type without a prefix leaves the tag alone in the output.
int CBIPack::AddTLV(uint8_t tag, const CBIBuffer& buf, int type) {
    PutGuard g{out_len_, out_len_};
    return g.Done(Adduint8(tag) && AddVBuf(buf, type));
}

int CBIPack::AddTLV(uint16_t tag, const CBIBuffer& buf, int type) {
    PutGuard g{out_len_, out_len_};
    return g.Done(Adduint16(tag, 1) && AddVBuf(buf, type));
}

int CBIPack::AddTLV(uint32_t tag, const CBIBuffer& buf, int type) {
    PutGuard g{out_len_, out_len_};
    return g.Done(Adduint32(tag, 1) && AddVBuf(buf, type));
}

// The previous input is released before the new one is looked at, so a failed copy leaves no input
// at all. Null or empty input succeeds and leaves nothing to read. Attached memory must outlive
// the reads, because only its address is kept.
int CBIPack::SetBufferIn(const uint8_t* src, uint32_t n, uint8_t attach) {
    if (!EnsureUnpack()) return 0;
    FreeInput();
    attached_ = 0;
    if (src == nullptr || n == 0) return 1;
    if (attach) {
        in_buf_ = src;
        attached_ = 1;
    } else {
        auto* copy = static_cast<uint8_t*>(std::malloc(n));
        if (copy == nullptr) return 0;
        std::memcpy(copy, src, n);
        in_buf_ = copy;
    }
    in_len_ = n;
    return 1;
}

int CBIPack::SetBufferIn(const CBIBuffer& buf, uint8_t attach) {
    return SetBufferIn(buf.GetNativeBuf(), buf.GetSize(), attach);
}

// True means the bytes fit, despite the name. The sum is 64-bit because lengths can come from the
// input: position 4 plus 0xFFFFFFFF would wrap to 3 in 32 bits and pass.
bool CBIPack::CheckOutOverflow(uint32_t n) const {
    return uint64_t(in_pos_) + n <= in_len_;
}

// The subtraction cannot wrap, since in_pos_ moves only after a bounds check and so stays at or
// below in_len_.
uint32_t CBIPack::GetBufferByteLeft() const {
    return run_mode_ == RUN_UNPACK ? in_len_ - in_pos_ : 0;
}

int CBIPack::Peek(void* dst, uint32_t n, uint8_t advance) {
    if (!EnsureUnpack() || !CheckOutOverflow(n)) return 0;
    // For zero bytes the copy is skipped, as in_buf_ may be null when the input is empty.
    if (n != 0) std::memcpy(dst, in_buf_ + in_pos_, n);
    if (advance) in_pos_ += n;
    return 1;
}

int CBIPack::Getuint8(uint8_t* v, uint8_t advance) {
    if (v == nullptr) return 0;
    return Peek(v, 1, advance);
}

int CBIPack::Getuint16(uint16_t* v, uint8_t order, uint8_t advance) {
    if (v == nullptr || !Peek(v, 2, advance)) return 0;
    *v = Swap(*v, order);
    return 1;
}

int CBIPack::Getuint32(uint32_t* v, uint8_t order, uint8_t advance) {
    if (v == nullptr || !Peek(v, 4, advance)) return 0;
    *v = Swap(*v, order);
    return 1;
}

int CBIPack::Getuint64(uint64_t* v, uint8_t order, uint8_t advance) {
    if (v == nullptr || !Peek(v, 8, advance)) return 0;
    *v = Swap(*v, order);
    return 1;
}

int CBIPack::GetBuf(uint8_t* dst, int n, uint8_t advance) {
    if (dst == nullptr || n < 0) return 0;
    return Peek(dst, uint32_t(n), advance);
}

// The result points into the caller's own memory, so it remains valid after Reset for as long as
// the caller keeps that memory. A private copy would be freed there, which is why unattached input
// is refused. Empty input counts as unattached, so even n = 0 fails on it.
int CBIPack::GetBuf(uint8_t** out, int n, uint8_t advance) {
    if (out == nullptr || n < 0 || !EnsureUnpack() || !attached_) return 0;
    if (!CheckOutOverflow(uint32_t(n))) return 0;
    *out = const_cast<uint8_t*>(in_buf_) + in_pos_;
    if (advance) in_pos_ += uint32_t(n);
    return 1;
}

int CBIPack::GetString(xp::strutf16& out, int n, uint8_t utf8, uint8_t advance) {
    uint32_t start = in_pos_;
    uint8_t* p = nullptr;
    if (!GetBuf(&p, n, advance)) return 0;
    tag_bi_stru16 units;
    auto text = reinterpret_cast<const char*>(p);
    int ok =
        n == 0 || (utf8 ? bi_utf82utf16(text, uint32_t(n), units) : bi_gbk2utf16(text, uint32_t(n), units));
    // GetBuf may already have moved past the text, so a failed conversion has to put the position
    // back.
    if (!ok) {
        in_pos_ = start;
        return 0;
    }
    out.assign(units.data, units.count);
    return 1;
}

int CBIPack::GetString(char* dst, int n, uint8_t /*utf8*/, uint8_t advance) {
    if (dst == nullptr) return 0;
    uint8_t* p = nullptr;
    if (!GetBuf(&p, n, advance)) return 0;
    if (n > 0) std::memcpy(dst, p, size_t(n));
    return 1;
}

// Reads with advance 1 throughout, since the payload lies behind the length, and settles the final
// position once at the end. The caller owns the block and must free it with free. The terminating
// zero is not counted in len.
int CBIPack::GetWordLenBlock(uint8_t advance, bool terminate, uint8_t*& block, uint16_t& len) {
    uint32_t start = in_pos_;
    block = nullptr;
    len = 0;
    if (!Getuint16(&len, 1, 1)) return 0;
    int ok = 1;
    if (len != 0) {
        block = static_cast<uint8_t*>(std::malloc(size_t(len) + (terminate ? 1 : 0)));
        ok = block != nullptr && GetBuf(block, len, 1);
        if (ok) {
            if (terminate) block[len] = 0;
        } else {
            std::free(block);
            block = nullptr;
        }
    }
    if (!ok || !advance) in_pos_ = start;
    return ok;
}

int CBIPack::GetStrWordLenHead(tag_bi_str& out, uint8_t advance) {
    out.empty();
    uint8_t* block = nullptr;
    uint16_t len = 0;
    int ok = GetWordLenBlock(advance, true, block, len);
    // A length of 0 succeeds with no block, so the record stays empty; callers tell this from a
    // failure by the return value.
    if (block != nullptr) {
        out.data = reinterpret_cast<char*>(block);
        out.len = len;
    }
    return ok;
}

// Takes the UTF-8 bytes by pointer instead of through GetWordLenBlock, so unlike the other two
// record readers it works only on attached input.
int CBIPack::GetStrWordLenHead(tag_bi_stru16& out, uint8_t advance) {
    uint32_t start = in_pos_;
    uint16_t len = 0;
    uint8_t* p = nullptr;
    out.empty();
    int ok = Getuint16(&len, 1, 1) && GetBuf(&p, len, 1);
    if (ok && len != 0) ok = bi_utf82utf16(reinterpret_cast<const char*>(p), len, out);
    if (!ok || !advance) in_pos_ = start;
    if (!ok) out.empty();
    return ok;
}

int CBIPack::GetBufWordLenHead(tag_bi_buf& out, uint8_t advance) {
    out.empty();
    uint8_t* block = nullptr;
    uint16_t len = 0;
    int ok = GetWordLenBlock(advance, false, block, len);
    if (block != nullptr) {
        out.data = block;
        out.size = len;
    }
    return ok;
}

// Reads the length prefix of the type: 16/32-bit lengths are always consumed, a one-byte length only with
// flag 1.
int CBIPack::ReadLen(int type, uint8_t flag, uint32_t& len, bool& read) {
    read = false;
    switch (type) {
        case xp::BIPACK_LEN_BYTE: {
            uint8_t v = 0;
            if (!Getuint8(&v, flag)) return 0;
            len = v;
            break;
        }
        case xp::BIPACK_LEN_WORD: {
            uint16_t v = 0;
            if (!Getuint16(&v, flag, 1)) return 0;
            len = v;
            break;
        }
        case xp::BIPACK_LEN_DWORD: {
            if (!Getuint32(&len, flag, 1)) return 0;
            break;
        }
        default:
            // Without a prefix nothing is read and len keeps the caller's value; only the mode is
            // checked, and read stays false to tell the caller so.
            return EnsureUnpack();
    }
    read = true;
    return 1;
}

int CBIPack::GetVBuf(CBIBuffer& buf, int type, uint8_t flag) {
    uint32_t start = in_pos_;
    uint32_t len = 0;
    bool read = false;
    if (!ReadLen(type, flag, len, read)) return 0;
    // The length comes from the input: check it against what remains before sizing the buffer.
    if (read && !CheckOutOverflow(len)) {
        in_pos_ = start;
        return 0;
    }
    // Also reached for a type without a prefix, where len is still 0: the buffer is emptied and
    // the call succeeds.
    if (len == 0) {
        buf.Empty();
        return 1;
    }
    if (buf.Resize(len) == nullptr) {
        in_pos_ = start;
        return 0;
    }
    return GetBuf(buf.GetNativeBuf(), int(len), flag);
}

// len is both input and output. It is replaced only on success, so a failed read leaves the
// caller's value as it was.
int CBIPack::GetVBuf(uint8_t** out, uint32_t& len, int type, uint8_t flag) {
    if (out == nullptr) return 0;
    uint32_t start = in_pos_;
    uint32_t n = len;
    bool read = false;
    if (!ReadLen(type, flag, n, read)) return 0;
    // A length above 0x7FFFFFFF would turn negative as an int, so it is refused before the cast.
    if (n > 0x7FFFFFFF || !GetBuf(out, int(n), flag)) {
        in_pos_ = start;
        return 0;
    }
    len = n;
    return 1;
}

template <typename Tag>
int CBIPack::GetTag(Tag& tag, uint8_t flag) {
    if constexpr (sizeof(Tag) == 1) {
        return Getuint8(&tag, flag);
    } else if constexpr (sizeof(Tag) == 2) {
        return Getuint16(&tag, flag, 1);
    } else {
        return Getuint32(&tag, flag, 1);
    }
}

// Only the position is rolled back: when the value fails, tag already holds what was read. The
// templates can be defined here because their callers, the GetTLV overloads, are in the same
// source file.
template <typename Tag, typename ReadValue>
int CBIPack::GetTagged(Tag& tag, uint8_t flag, ReadValue readValue) {
    uint32_t start = in_pos_;
    if (GetTag(tag, flag) && readValue()) return 1;
    in_pos_ = start;
    return 0;
}

int CBIPack::GetTLV(uint8_t& tag, CBIBuffer& buf, int type, uint8_t flag) {
    return GetTagged(tag, flag, [&] { return GetVBuf(buf, type, flag); });
}

int CBIPack::GetTLV(uint16_t& tag, CBIBuffer& buf, int type, uint8_t flag) {
    return GetTagged(tag, flag, [&] { return GetVBuf(buf, type, flag); });
}

int CBIPack::GetTLV(uint32_t& tag, CBIBuffer& buf, int type, uint8_t flag) {
    return GetTagged(tag, flag, [&] { return GetVBuf(buf, type, flag); });
}

int CBIPack::GetTLV(uint8_t& tag, uint8_t** out, uint32_t& len, int type, uint8_t flag) {
    return GetTagged(tag, flag, [&] { return GetVBuf(out, len, type, flag); });
}

int CBIPack::GetTLV(uint16_t& tag, uint8_t** out, uint32_t& len, int type, uint8_t flag) {
    return GetTagged(tag, flag, [&] { return GetVBuf(out, len, type, flag); });
}

int CBIPack::GetTLV(uint32_t& tag, uint8_t** out, uint32_t& len, int type, uint8_t flag) {
    return GetTagged(tag, flag, [&] { return GetVBuf(out, len, type, flag); });
}

int CBIPack::JumpBuf(int n) {
    // A negative n is refused before the cast, which would otherwise turn -1 into 4294967295; the
    // position never moves backwards.
    if (n < 0 || !EnsureUnpack() || !CheckOutOverflow(uint32_t(n))) return 0;
    in_pos_ += uint32_t(n);
    return 1;
}

int CBIPack::JumpByte() {
    return JumpBuf(1);
}
int CBIPack::JumpWord() {
    return JumpBuf(2);
}
int CBIPack::JumpDWord() {
    return JumpBuf(4);
}

// Searches from the read position without moving it. A hit is at most the bytes left minus 1, so a
// result equal to the bytes left means the byte was not found.
int CBIPack::CheckBufEndChar(uint8_t c) const {
    if (in_buf_ == nullptr || in_pos_ >= in_len_) return -1;
    const void* hit = std::memchr(in_buf_ + in_pos_, c, in_len_ - in_pos_);
    if (hit == nullptr) return int(in_len_ - in_pos_);
    return int(static_cast<const uint8_t*>(hit) - (in_buf_ + in_pos_));
}

int IsLittleEndian() {
    g_bIsLittleEndian = true;
    return 1;
}

void BrokenCodec_debug() {
    // The five records differ only in the third argument, which runs from 420 to 424.
    for (int i = 0; i < 5; ++i) xpsyslog(1, "bimess", 420 + i, "===== -> BrokenCodec Fail! <- =====");
}

}  // namespace korvane::av
