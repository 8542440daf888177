#pragma once
// The room's audio parameter record as the audio logic hands it to the engine bridge: packed, so the
// bridge compares it with its stored copy and clears it as one block.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane::av {

#pragma pack(push, 1)
struct tagMEAudParam {
    uint32_t sampleRate = 0;        // 1: Hz
    uint32_t codecType = 0;         // 2: engine codec id
    uint32_t channels = 0;          // 3
    uint32_t bitRate = 0;           // 4: bit/s
    uint32_t packetSpan = 0;        // 5: ms
    uint32_t packetRedundance = 0;  // 6
    uint32_t rsFirst = 0;           // 7
    uint32_t rsSecond = 0;          // 8
    uint32_t rateControlType = 0;   // 9
    uint32_t audioMtu = 0;          // 10: bytes
    uint8_t aec = 0;                // 11: 1 on
    uint8_t agc = 0;                // 12: 1 on
    uint8_t ns = 0;                 // 13: 1 on
    uint8_t dtx = 0;                // 14: 1 on
    uint8_t vad = 0;                // 15: 1 on
    uint8_t rrStatistics = 0;       // 16: 1 on
    uint32_t dspWord = 0;           // 17: bits 24-31 gain "dy", 16-23 VAD kind, 0-15 max gain volume (1/1000)
    uint32_t jitterMax1 = 0;        // 18
    uint32_t jitterMax2 = 0;        // 19
    uint32_t jitterMax3 = 0;        // 20
    uint32_t jitterMinDelay = 0;    // 21: ms
    uint8_t fecMergeMode = 0;       // 22: 1 on
    uint32_t field23 = 0;           // 23: compared only
    uint32_t kalmanThreshold = 0;   // 24
    uint8_t arqOn = 0;              // 25
    uint8_t arqMode = 0;            // 26
    uint32_t field27 = 0;           // 27
    uint32_t arq[8] = {2500, 100, 5, 2000,
                       20,   15,  0, 2000};  // 28-35: Var Avg Factor ArqDl ReqCnt HoldFactor Gap JDel

    // Whether fields 1-16 and 18-23 differ (the DSP word, Kalman threshold and ARQ fields are not looked at).
    bool operator!=(const tagMEAudParam& o) const {
        return std::memcmp(this, &o, offsetof(tagMEAudParam, dspWord)) != 0 ||
               std::memcmp(&jitterMax1, &o.jitterMax1,
                           offsetof(tagMEAudParam, kalmanThreshold) - offsetof(tagMEAudParam, jitterMax1)) !=
                   0;
    }
    // Byte-for-byte equality of the whole record.
    bool SameBytes(const tagMEAudParam& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
    // Zeroes every byte.
    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
#pragma pack(pop)

}  // namespace korvane::av
