#pragma once
// bi_serialize: a byte stream over one memory block that the typed-bundle documents are written to and
// read from. All 32-bit values are in host byte order.
#include <cstdint>

namespace korvane::av {

class bi_serialize {
public:
    virtual ~bi_serialize() = default;
    // Copies what fits and always advances by n bytes (a stream without memory only counts).
    virtual bool write(const void* data, uint32_t n) = 0;
    // Copies n bytes when they are all there; otherwise false and the position stays.
    virtual bool read(void* out, uint32_t n) = 0;
    // Writes a 32-bit signature.
    virtual bool putsig(uint32_t sig) = 0;
    // Reads a signature and compares; the position moves only when it matched and consume is set.
    virtual bool checksig(uint32_t sig, bool consume) = 0;
    // Writes a 32-bit length followed by the bytes.
    virtual bool put(const void* data, uint32_t n) = 0;
    // Reads a 32-bit length and points *out at that many following bytes (position left after the length).
    virtual bool get(const uint8_t** out, uint32_t* n) = 0;
    // The block and the position; with take the caller receives the block (malloc) and the stream empties.
    virtual bool getallout(uint8_t** out, uint32_t* n, bool take) = 0;
    // The position in bytes.
    virtual uint32_t tell() const = 0;
    // Moves to offset from the start (0), the position (1) or the end of the block (2).
    virtual bool seek(int origin, int64_t offset) = 0;
};

// The memory implementation: owns its block unless it reads a caller's block.
class bi_serialize_impl : public bi_serialize {
public:
    // A stream without memory, which only counts positions.
    bi_serialize_impl() = default;
    // A stream over a new zeroed block of capacity bytes that it owns.
    explicit bi_serialize_impl(uint32_t capacity);
    // A stream reading the caller's block (not owned).
    bi_serialize_impl(const uint8_t* data, uint32_t n);
    bi_serialize_impl(const bi_serialize_impl&) = delete;
    bi_serialize_impl& operator=(const bi_serialize_impl&) = delete;
    ~bi_serialize_impl() override;

    bool write(const void* data, uint32_t n) override;
    bool read(void* out, uint32_t n) override;
    bool putsig(uint32_t sig) override;
    bool checksig(uint32_t sig, bool consume) override;
    bool put(const void* data, uint32_t n) override;
    bool get(const uint8_t** out, uint32_t* n) override;
    bool getallout(uint8_t** out, uint32_t* n, bool take) override;
    uint32_t tell() const override { return pos_; }
    bool seek(int origin, int64_t offset) override;
    // Bytes between the position and the end of the block.
    uint32_t left() const { return pos_ < cap_ ? cap_ - pos_ : 0; }

private:
    uint8_t* buf_ = nullptr;
    uint32_t pos_ = 0;
    uint32_t cap_ = 0;
    bool owned_ = false;
};

}  // namespace korvane::av
