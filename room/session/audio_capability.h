#pragma once
// The engine's audio capability blob and its decoded form: a begin mark, a version, one fixed-size
// entry per codec (rates and capability flags) and an end mark, all big-endian. The client announces
// the blob itself to the server; decoding checks it and feeds the log.
#include <cstdint>

namespace korvane::av {

// Marks around the entries.
inline constexpr uint32_t kAudioCapBeginMark = 0x87654321;
inline constexpr uint32_t kAudioCapEndMark = 0x12345678;

struct TAudioCodecLimit {
    uint32_t codecType = 0;
    uint32_t minRate = 0;      // bit/s
    uint32_t maxRate = 0;      // bit/s
    uint32_t typicalRate = 0;  // bit/s, within min..max
    uint8_t dtx = 0;
    uint8_t rs = 0;  // Reed-Solomon loss protection
    uint8_t codecFec = 0;
    uint8_t complexity = 0;
    uint8_t fecMerge = 0;
    uint8_t energyReport = 0;
    uint8_t flagBit2 = 0;  // bit 2 of the flags byte, not used here
    uint8_t bandWidth = 0;
    uint8_t fecDouble = 0;    // version 2 only
    uint8_t bandWidthV2 = 0;  // version 2 only
    uint8_t autoRequest = 0;  // version 2 only
    uint8_t reserved = 0;
};

struct TAudioLimit {
    static constexpr int kMaxEntries = 16;

    uint32_t reserved1 = 0;
    uint32_t version = 0;
    uint32_t reserved2 = 0;
    int32_t count = 0;
    TAudioCodecLimit entries[kMaxEntries];
};

// Decodes blob (length bytes) into limit, which the caller zeroes first. False (with its log line)
// for missing arguments, a wrong mark or an unknown version. Entries past the sixteenth are logged
// and dropped; an entry is read only when it and the end mark both fit.
bool AudioCapabilityDec(const uint8_t* blob, int length, TAudioLimit* limit);

}  // namespace korvane::av
