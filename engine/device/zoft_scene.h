#pragma once

#include <cstdint>

// Audio scene of the shared audio unit; valid scenes are 0..8.
enum EZOFTScene : int32_t {
    eZoftVoiceChat = 0,
    eZoftMediaPlayAndRecord = 1,
    eZoftMediaPlayback = 2,
    eZoftMediaPlayAndRecordHighQuality = 3,
    eZoftVoicePlayback = 4,
    eZoftGameHighQuality = 5,
    eZoftGameLangRengSha = 6,
    eZoftGamePlayback = 7,
    eZoftGameMoba = 8,
};

// Index of a row of the device layer's state table; the rows belong to the device layer.
using EDevState = int32_t;
