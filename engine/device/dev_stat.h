#pragma once

#include <cstdint>

// Device-state block that the shared audio unit copies out for the statistics.
struct iOSDevStat_t {
    uint32_t nAU;              // audio unit kind
    uint32_t nMode;            // audio-session mode
    uint32_t nCategory;        // audio-session category
    uint32_t nCategoryOption;  // audio-session category option
    uint32_t nIOBuf;           // I/O buffer setting
    uint64_t nAudioSessionErrorCode;
    uint64_t nAudioUnitErrorCode;
    uint64_t nMediaServerErrorCode;
    uint32_t nMaxInPeak;  // largest input peak seen (TE::InDevMaxPeak)
};

// The statistics' name for the same block.
using DevStat_t = iOSDevStat_t;
