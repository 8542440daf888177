/*
 * Builds SSO request packets and opens SSO answers. Encoding packs command, routing and payload
 * into the inner part, enciphers it under the settings key and places the result behind the plain
 * account in the outer frame. Decoding runs the other way: outer frame, decipher, inner part,
 * payload. Both write the output buffer as their last step, so a failure leaves its content alone.
 */
#include "cloud/sso_coder.h"

#include <vector>

#include "cloud/sso_codecs.h"
#include "platform/settings/settings.h"
#include "runtime/bin/tea.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = "SSoCoder";
// Room the cipher may add to the plaintext (bytes) and room left for deciphering.
constexpr uint32_t kEncryptSlack = 50;
constexpr uint32_t kDecryptSlack = 128;
// Bytes of the key slot that go into the inner head.
constexpr size_t kKeySlotBytes = 16;

// The position is the command index callers pass, so the order must not change; kCmdQualityReport
// is 3 and picks the fourth name.
const char* const kCommandNames[] = {
    "mivo_main.videoapp",      "mivo_sub.videoinfo",      "VideoCCSvc.opensdkhttp_emp",
    "AVQualityReportSvc.C2S",  "OpenPttTrans.PttTrans",   "OpenPttTrans.qualityReport",
    "CliLogSvc.UploadReq",     "openim.pbuseridtotinyid", "openim.pbtinyidtouserid",
    "QualityReport_c2s.pb2dc",
};

// The 16-byte key, fetched for each call and kept on the stack.
struct SsoKey {
    uint8_t bytes[16] = {};
    SsoKey() {
        const std::string key = vyx::settings::SsoKey();
        // A longer setting is cut at 16 bytes; a shorter one leaves the remaining bytes zero.
        for (size_t i = 0; i < sizeof bytes && i < key.size(); ++i) bytes[i] = static_cast<uint8_t>(key[i]);
    }
};

// Takes at most limit bytes: a 19-character key slot with limit 16 loses its last three.
void AssignText(tag_bi_buf& out, const std::string& text, size_t limit) {
    const size_t n = text.size() < limit ? text.size() : limit;
    out.assign(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(n));
}

}  // namespace

std::string SSoCoder::CommandName(uint32_t index) {
    return index < std::size(kCommandNames) ? kCommandNames[index] : std::string();
}

bool SSoCoder::EncodeSSoPacket(SSOCmdInfo& info, const uint8_t* payload, uint32_t length, CBIBuffer& out) {
    // A null payload is accepted only with length 0, which produces an empty payload block.
    if (length > 0 && payload == nullptr) return false;
    const std::string command = CommandName(info.cmdIndex);

    CScopePtr<SSoReqEncode> inner = MakeRecord<SSoReqEncode>();
    inner->dwSeq = info.seq;
    inner->dwRouteAppId = info.routeAppId;
    AssignText(inner->command, command, command.size());
    inner->cookie.assign(m_cookie.GetNativeBuf(), static_cast<int>(m_cookie.GetSize()));
    if (!info.keySlot.empty()) AssignText(inner->key, info.keySlot, kKeySlotBytes);
    inner->payload.assign(payload, static_cast<int>(length));

    VYX_LOGI(kTag, "sso cmd type: %s", command.c_str());

    SSoReqCodec innerCodec;
    CBIBuffer plain;
    // The plaintext size plus the slack must still fit a signed int, the type in which the cipher
    // takes its lengths.
    if (!innerCodec.CodeST(inner.get(), plain) || plain.GetSize() > 0x7FFFFFFF - kEncryptSlack) return false;
    std::vector<uint8_t> cipher(plain.GetSize() + kEncryptSlack);
    // Goes in as the room available and comes back as the number of bytes written; zero or less
    // counts as failure.
    int cipherLen = static_cast<int>(cipher.size());
    const SsoKey key;
    oi_symmetry_encrypt2(plain.GetNativeBuf(), static_cast<int>(plain.GetSize()), key.bytes, cipher.data(),
                         &cipherLen);
    if (cipherLen <= 0) return false;

    CScopePtr<SSoEncode> outer = MakeRecord<SSoEncode>();
    AssignText(outer->account, info.account, info.account.size());
    outer->cipher.assign(cipher.data(), cipherLen);
    SSoEncodec outerCodec;
    CBIBuffer packet;
    if (!outerCodec.CodeST(outer.get(), packet)) return false;
    out = packet;
    return true;
}

bool SSoCoder::DecodeSSoPacket(const uint8_t* data, uint32_t length, CBIBuffer& out) {
    if (data == nullptr || length == 0) return false;
    SSoEncodec outerCodec;
    SSoDecode* rawOuter = nullptr;
    const bool outerOk = outerCodec.DecodeBuffer(data, length, &rawOuter, nullptr);
    CScopePtr<SSoDecode> outer;
    // Attached before the result is checked, so a record handed back together with a failure is
    // still released.
    outer.Attach(rawOuter);
    if (!outerOk || !outer || outer->cipher.size == 0 || outer->cipher.size > 0x7FFFFFFF - kDecryptSlack)
        return false;

    std::vector<uint8_t> plain(outer->cipher.size + kDecryptSlack);
    int plainLen = static_cast<int>(plain.size());
    const SsoKey key;
    if (!oi_symmetry_decrypt2(outer->cipher.data, static_cast<int>(outer->cipher.size), key.bytes,
                              plain.data(), &plainLen)) {
        VYX_LOGE(kTag, "DecodeSSoPacket KEVoi_symmetry_decrypt2 failed");
        return false;
    }

    SSoReqCodec innerCodec;
    SSoReqDecode* rawInner = nullptr;
    const bool innerOk =
        innerCodec.DecodeBuffer(plain.data(), static_cast<uint32_t>(plainLen), &rawInner, nullptr);
    CScopePtr<SSoReqDecode> inner;
    inner.Attach(rawInner);
    // An empty payload is refused, so success means at least one byte in out.
    if (!innerOk || !inner || inner->payload.size == 0) return false;
    out.CopyFrom(inner->payload.data, inner->payload.size);
    return true;
}

}  // namespace korvane::av
