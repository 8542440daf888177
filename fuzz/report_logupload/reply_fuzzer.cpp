// The log service's replies as the reporters read them: the configuration reply, the user-triggered
// reply and the S3 variant's flat reply. The first byte picks the reader and the zone.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "report/logupload/log_report_common.h"

using namespace korvane::av;
using namespace korvane::av::logreport;

// The low two bits of the first byte pick the zone and the rest, modulo 3, the reader: 0x06 gives
// "<-05>5" and ParseInitiativeReply. Each reader has its own checks, and the masking runs after
// all of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // POSIX offsets count westward, so "<+08>-8" is eight hours ahead of UTC.
    static const char* zones[] = {"UTC0", "<+08>-8", "<-05>5", "<+1345>-13:45"};
    setenv("TZ", zones[data[0] & 3], 1);
    const std::span<const uint8_t> reply(data + 1, size - 1);
    // A fixed time keeps a run repeatable.
    const time_t now = 1600000000;
    switch ((data[0] >> 2) % 3) {
        case 0: {
            const ConfigReply r = ParseConfigReply(reply, now);
            for (const auto& u : r.uploads)
                if (!IsSafeName(u.seq)) abort();
            for (const auto& w : r.windows)
                if (!IsSafeName(w.seq) || !w.defaultLogLevel.empty()) abort();
            // Only a Proceed outcome may carry uploads or windows.
            if (r.outcome != ReplyOutcome::Proceed && (!r.uploads.empty() || !r.windows.empty())) abort();
            break;
        }
        case 1: {
            const InitiativeReply r = ParseInitiativeReply(reply, now);
            // An accepted entry spans exactly seven days, 7 * 86400 seconds.
            if (r.outcome == ReplyOutcome::Proceed &&
                (!IsSafeName(r.entry.seq) || r.entry.end - r.entry.start != 604800))
                abort();
            break;
        }
        default: {
            const S3Reply r = ParseS3Reply(reply, now);
            // The start must fit an unsigned 32-bit value.
            if (r.hasRecord &&
                (!IsSafeName(r.record.seq) || r.record.start < 0 || r.record.start > 0xFFFFFFFFLL))
                abort();
            break;
        }
    }
    MaskSecrets(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    return 0;
}
