// Feeds arbitrary bytes to the voice-packet reader and to the DAvur decoder node's packet intake.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/nodes/qt_dec.h"
#include "engine/os/zoft_log.h"
#include "engine/packet/zoft_fmt.h"

namespace {

// One input drives two readers in turn: zoft_fmt_decode and its payload iterator on the raw bytes,
// then a decoder node on a copy held in a CDatBlk. Both loops trap when a returned range leaves
// the memory that was handed in. The node is static, so state it keeps can carry over from one
// input to the next.
void QuietLog(int, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        TE::CZOFTExtLog::SetLogMethodEx(QuietLog);
        return true;
    }();
    (void)quiet;
    const int len = static_cast<int>(size > 4096 ? 4096 : size);

    zoft_fmt_desc d;
    if (zoft_fmt_decode(data, len, &d) == 0) {
        const uint8_t* frame = nullptr;
        int n = 0;
        for (int i = 0; i < 1000 && zoft_fmt_payload(&d, &frame, &n) == 0; ++i) {
            if (n < 0 || frame < data || frame + n > data + len) __builtin_trap();
        }
    }

    static TE::CQTDec dec;
    TE::CRefPtr<TE::CDatBuf> buf = TE::MakeRefObj<TE::CDatBuf>();
    TE::CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
    // An empty input still gets a one-byte block, while m_nLength stays 0.
    blk->Alloc(len > 0 ? len : 1);
    if (len > 0) std::memcpy(blk->GetData(), data, static_cast<size_t>(len));
    buf->m_pBlk = blk;
    buf->m_nLength = len;
    // An odd first byte sets the uid flag and takes m_nUidLo from the last byte.
    if (len > 0 && (data[0] & 1)) {
        buf->m_nFlags = TE::DBF_UID_VALID;
        buf->m_nUidLo = data[len - 1];
    }
    dec.ProcessInput(0, buf);
    for (int i = 0; i < 1000; ++i) {
        TE::CRefPtr<TE::CDatBuf> out = TE::MakeRefObj<TE::CDatBuf>();
        if (dec.ProcessOutput(0, out) != TE::QT_S_MORE_ITEMS) break;
        const std::span<uint8_t> p = out->Payload();
        // The limit is len, not the allocated size.
        if (!p.empty() && (p.data() < blk->GetData() || p.data() + p.size() > blk->GetData() + len))
            __builtin_trap();
    }
    return 0;
}
