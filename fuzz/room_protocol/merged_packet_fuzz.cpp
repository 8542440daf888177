// Drives the merged-packet reassembly with arbitrary parts: each step is a control byte (0xFF ticks
// the expiry timer), then merge sequence, part count, part index and length (one byte each) and up to
// that many bytes. Every delivered frame must be made of bytes the parts brought, and the table of
// pending packets never holds more than the distinct sequences seen. The expiry timer's set-ups are freed
// on the shared task after a run ends, so LeakSanitizer rescans after every run; -detect_leaks=0 keeps
// long runs fast.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "room/protocol/sc_0x23_0x24.h"

using namespace korvane::av;

namespace {

class CountingSink : public Sc0x23_0x24::IMergePacketSink {
public:
    void OnNotify(const uint8_t*, uint32_t len) override { delivered += len; }
    uint64_t delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One use of the shared task for the whole run, so handlers do not start and stop it each time.
    static CXPTaskShared keepTask(XPTaskManager::kDefaultTask);
    AVScopePtr<Sc0x23_0x24::CScPushHandler> handler(ScopePtrNew);
    AVScopePtr<CountingSink> sink(ScopePtrNew);
    handler->SetSink(sink.get());
    std::set<uint8_t> sequences;
    uint64_t brought = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        if (control == 0xFF) {
            handler->OnTimer(0);
            continue;
        }
        if (at + 4 > size) break;
        const uint8_t seq = data[at], count = data[at + 1], index = data[at + 2];
        uint8_t length = data[at + 3];
        at += 4;
        if (length > size - at) length = static_cast<uint8_t>(size - at);
        uint8_t body[10 + 255] = {0, 0, 0, seq, 0, count, 0, index, 0, length};
        for (uint8_t i = 0; i < length; ++i) body[10 + i] = data[at + i];
        at += length;
        auto push = MakeRecord<tagScPushPacketRecv>();
        push->wCmd = 0x23;
        push->body.assign(body, 10 + length);
        handler->RecvScPush(push.get());
        sequences.insert(seq);
        brought += length;
        if (sink->delivered > brought) std::abort();
        if (handler->PendingCount() > sequences.size()) std::abort();
    }
    return 0;
}
