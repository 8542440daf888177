#pragma once
// Howling (acoustic feedback) set-up of the capture pre-processing node: a second echo-control
// unit in fingerprint mode, a matcher comparing the node's own output with the microphone, a
// dither generator and a level meter.
#include <cstdint>

#include "engine/dsp/aecmaec.h"
#include "engine/dsp/fingerprint.h"
#include "engine/dsp/generator.h"
#include "engine/dsp/level_meter.h"

struct VYX_Howling_memory {
    AecmaecState* instance;       // created with mode 1 by the node
    FPAUTHENTICATE* matcher;      // reset by the node when it creates the record
    VYX_Generator_memory dither;  // seeded 13579
    VYX_Level_memory level;       // preset to -150 dB
    int32_t rate;                 // capture rate r, Hz
    int32_t nodeMode;             // h: the node's mode flag
    int32_t holdCounter;          // 165 after set-up, used by the node
    int32_t counter;              // cleared by set-up
    int32_t length;               // trunc(0.18 r) samples
};

// Configures the unit (all rates r, quality off, fingerprint delay), the matcher's settings for
// the node's mode, the dither generator and the level meter.
void VYX_HowlingCalcu_API(VYX_Howling_memory* howling);
