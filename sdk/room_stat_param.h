#pragma once
// The room's quality records: the statistics record the quality tips are made from (kept by the room
// logic) and the sixteen figures of the quality statistics.
#include <cstdint>

#include "room/session/room_stat_param.h"

namespace korvane::av {

// Six audio figures, the audio quality evaluation, six video figures, the video quality evaluation and
// two further figures.
struct StatisticsParam {
    uint32_t audio[6] = {};
    uint32_t audioQualityEva = 0;
    uint32_t video[6] = {};
    uint32_t videoQualityEva = 0;
    uint32_t further[2] = {};
};

}  // namespace korvane::av
