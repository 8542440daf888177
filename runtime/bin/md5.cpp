/*
 * Computes MD5 through OpenSSL's EVP interface behind an Init, Update, Final sequence. The started
 * flag records whether a digest is running; Update with data and Final refuse to work without it.
 * Final starts the next digest itself, so a context can be reused without another Init.
 */
#include "runtime/bin/md5.h"

#include <openssl/evp.h>

#include <cstring>

namespace korvane::av {

void MD5state_st::Free::operator()(evp_md_ctx_st* p) const {
    EVP_MD_CTX_free(p);
}

MD5state_st::MD5state_st() : ctx(EVP_MD_CTX_new()) {}

MD5state_st::~MD5state_st() = default;

int MD5_Init(MD5state_st* ctx) {
    if (ctx == nullptr || !ctx->ctx) return 0;
    ctx->started = EVP_DigestInit_ex(ctx->ctx.get(), EVP_md5(), nullptr) == 1;
    return ctx->started ? 1 : 0;
}

int MD5_Update(MD5state_st* ctx, const void* data, uint32_t n) {
    // Zero bytes succeed even with null data or before MD5_Init.
    if (ctx == nullptr || n == 0) return 1;
    if (!ctx->started || data == nullptr) return 0;
    return EVP_DigestUpdate(ctx->ctx.get(), data, n) == 1 ? 1 : 0;
}

int MD5_Final(uint8_t digest[16], MD5state_st* ctx) {
    if (ctx == nullptr || digest == nullptr || !ctx->started) return 0;
    unsigned int len = 0;
    int ok = EVP_DigestFinal_ex(ctx->ctx.get(), digest, &len) == 1 && len == 16;
    // Ready for the next message, as a fresh Init would leave it.
    MD5_Init(ctx);
    // A failed digest is zeroed so that no partial result remains in the caller's buffer.
    if (!ok) std::memset(digest, 0, 16);
    return ok ? 1 : 0;
}

void Md5HashBuffer(uint8_t digest[16], const void* data, uint32_t n) {
    MD5state_st ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data, n);
    MD5_Final(digest, &ctx);
}

}  // namespace korvane::av
