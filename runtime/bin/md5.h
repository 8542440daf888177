#pragma once
// MD5 (RFC 1321): an incremental context and a one-shot digest of 16 binary bytes.
#include <cstdint>
#include <memory>

struct evp_md_ctx_st;

namespace korvane::av {

// Incremental MD5 state. The digest is computed by the system's crypto library.
struct MD5state_st {
    MD5state_st();
    ~MD5state_st();
    MD5state_st(const MD5state_st&) = delete;
    MD5state_st& operator=(const MD5state_st&) = delete;

    struct Free {
        void operator()(evp_md_ctx_st* p) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx;
    bool started = false;
};

// Starts a new digest; returns 1, 0 when the crypto library fails.
int MD5_Init(MD5state_st* ctx);
// Adds n bytes; n = 0 does nothing.
int MD5_Update(MD5state_st* ctx, const void* data, uint32_t n);
// Writes the 16-byte digest and resets the context for a new digest.
int MD5_Final(uint8_t digest[16], MD5state_st* ctx);
// One-shot digest of n bytes into 16 bytes.
void Md5HashBuffer(uint8_t digest[16], const void* data, uint32_t n);

}  // namespace korvane::av
