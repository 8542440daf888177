// Walks arbitrary bytes as TLV records of every tag width and length type, and checks that a failed
// read moves nothing.
#include <cstdint>
#include <cstdlib>

#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_pack.h"
#include "runtime/bin/bi_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::av;
    // The mode byte must exist, and size - 1 below would wrap on empty input.
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    CBIPack p;
    p.SetBufferIn(data + 1, uint32_t(size - 1), 1);
    for (int guard = 0; guard < 4096 && p.GetBufferByteLeft() > 0; ++guard) {
        uint32_t before = p.GetBufferByteLeft();
        // The reader is fixed by mode for the whole run, while the length type changes each round.
        // Mode 4 picks the 16-bit tag reader and goes through types 2, 3, 1 and round again. The
        // last two readers take no type.
        int type = 1 + (mode + guard) % 3;
        CBIBuffer buf;
        int ok = 0;
        switch ((mode >> 2) % 5) {
            case 0: {
                uint8_t tag = 0;
                ok = p.GetTLV(tag, buf, type, 1);
                break;
            }
            case 1: {
                uint16_t tag = 0;
                ok = p.GetTLV(tag, buf, type, 1);
                break;
            }
            case 2: {
                uint32_t tag = 0;
                uint8_t* out = nullptr;
                uint32_t len = 0;
                ok = p.GetTLV(tag, &out, len, type, 1);
                break;
            }
            case 3: {
                tag_bi_str s;
                ok = p.GetStrWordLenHead(s, 1);
                break;
            }
            default: {
                tag_bi_buf b;
                ok = p.GetBufWordLenHead(b, 1);
                break;
            }
        }
        if (!ok) {
            // A refused read must leave the count of remaining bytes as it was, even if it failed
            // partway through a record.
            if (p.GetBufferByteLeft() != before) abort();
            break;
        }
        // A read that succeeds without using up bytes ends the walk, since it could otherwise
        // repeat until the guard runs out.
        if (p.GetBufferByteLeft() >= before) break;
    }
    return 0;
}
