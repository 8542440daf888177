// Feeds a stream of packets to the FEC decoder node: each packet is a 2-byte big-endian length and
// its bytes. Rebuilt and forwarded packets are drained after every packet.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/fec/fec_dec_parser.h"
#include "engine/fec/fec_test_util.h"
#include "engine/os/zoft_log.h"

namespace {

void QuietLog(int, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        TE::CZOFTExtLog::SetLogMethodEx(QuietLog);
        return true;
    }();
    (void)quiet;
    TE::fectest::PoolNotify notify;
    auto dec = std::make_unique<TE::CFECDecParser>();
    dec->SetParserNotify(&notify);
    dec->StartParser();
    dec->EnableZoftArq(true);
    size_t pos = 0;
    for (int packets = 0; pos + 2 <= size && packets < 256; ++packets) {
        const size_t len =
            std::min<size_t>(static_cast<size_t>(data[pos] << 8 | data[pos + 1]), size - pos - 2);
        pos += 2;
        TE::fectest::Bytes bytes(data + pos, data + pos + len);
        pos += len;
        TE::CRefPtr<TE::CDatBuf> buf = TE::fectest::Buf(bytes, 2560);
        buf->m_nFlags = TE::DBF_NET_ENTRY;
        buf->m_nAux11 = static_cast<uint32_t>(packets);
        dec->ProcessInput(0, buf);
        for (int i = 0; i < 64; ++i) {
            TE::CRefPtr<TE::CDatBuf> out = TE::MakeRefObj<TE::CDatBuf>();
            const int rc = dec->ProcessOutput(0, out);
            if (rc != TE::QT_S_MORE_ITEMS && rc != TE::QT_S_NO_MORE_ITEM) break;
        }
    }
    return 0;
}
