#pragma once
// Packet-loss concealment of decoded frames: pitch replication (kind 0), reverberant ring-out
// (kind 1), or a hybrid (kind 2) that picks one by the background level.
#include <cstdint>

#include "engine/dsp/delay_line.h"
#include "engine/dsp/pitch_plc.h"
#include "engine/dsp/reverb_plc.h"

struct PlcState {
    int32_t channels;        // 1 or 2
    int32_t rate;            // Hz
    int32_t frame;           // samples per channel per call
    int32_t kind;            // 0 pitch, 1 reverberant, 2 hybrid
    int32_t state;           // hybrid state -2, -1, 0, 1; the owner sets -1 at creation
    int32_t goodRun;         // consecutive good frames, at most 100
    PitchPlcState pitch[4];  // left stage 1, left stage 2, right stage 1, right stage 2
    int32_t longLossCount;   // lost half-steps in a row
    ReverbPlcState reverb;
    VYX_Delay_memory outDelay;  // 2.5 ms, for the hybrid
};

// Configures from channels, rate, frame and kind; keeps histories and counters (a change of
// frame length simply re-runs it).
void VYX_PLCCalcu_API(PlcState* plc);

// Conceals (good = 0) or passes (good = 1) one frame of count samples (all channels, interleaved);
// in may equal out. Returns 1, or good where the reverberant path answers.
int VYX_PLCRun_API(PlcState* plc, const int16_t* in, int count, int16_t* out, int good);

// Pitch concealment of one half frame through both stages (the second takes over after six lost
// half-steps in a row).
void VYX_pitchPLCRun_API_longloss_halfstep(PlcState* plc, const int16_t* in, int count, int16_t* out,
                                           int good);
