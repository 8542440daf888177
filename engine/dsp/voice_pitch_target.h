#pragma once
// Per-block pitch and tempo targets of the voice changer: the automatic pitch target that follows
// the speaker's own pitch, the melody of kind 40 and the random slow-motion bursts of kind 12.
#include <cstdint>

#include "engine/dsp/generator.h"

// Tracker state of the automatic pitch target; lags are samples at 8000 Hz.
struct VYX_AutoPitchDelta_channel_memory {
    int32_t lags[6];         // raw lags, newest last
    int32_t accepted[50];    // accepted lags (0 = rejected or unvoiced), newest last
    int32_t reject;          // set after a jump was rejected
    int32_t windowSum;       // S: sum of the newest W accepted lags
    int32_t run;             // voiced blocks in a row
    float targets[6];        // T1..T6, semitones
    float mean;              // m: mean lag of the window, 0 when not voiced long enough
    uint32_t meanCount;      // N
    float longMean;          // long-term mean lag
    int32_t P;               // high-voice counter
    int32_t U;               // low-voice counter
    int32_t ahead;           // look-ahead width (1)
    int32_t back;            // look-back width (1)
    int32_t W;               // window length, blocks
    int32_t R;               // minimum voiced run, blocks
    int32_t J1, J2, J3, J4;  // jump limits, samples
    int32_t kind;
};

// One melody note: start and end pitch in tenths of a semitone, length in 20 ms blocks.
struct VYX_SongNote {
    int16_t start;
    int16_t end;
    int16_t frames;
};
extern const VYX_SongNote VYX_songsheet40[8];

struct VYX_Melody_memory {
    int32_t note;     // index into the table
    int32_t frame;    // block within the note
    float slopes[8];  // tenths of a semitone per block
    const VYX_SongNote* table;
    int16_t count;  // 8
};

struct VYX_Burst_memory {
    VYX_Generator_memory source;  // uniform noise, amplitude 5000
    int32_t counter;              // blocks left in a burst while positive
};

// Sets the window, run and jump constants for the stored kind; other kinds keep theirs.
void PitchDeltaCalcu_API(VYX_AutoPitchDelta_channel_memory* m);

// Clears the histories and counters and restores the start targets; the constants stay.
void VYX_AutoPitchDeltaReset(VYX_AutoPitchDelta_channel_memory* m);

// Takes one block's lag (0 unvoiced) and answers the kind's shift in semitones, custom part excluded.
float VYX_AutoPitchDeltaRun(VYX_AutoPitchDelta_channel_memory* m, int lag);

// Derives the note slopes and attaches the table; the position restarts with the reset.
void VYX_MelodyCalcu(VYX_Melody_memory* m);
void VYX_MelodyReset(VYX_Melody_memory* m);
// The shift of the current block in semitones; advances to the next block.
float VYX_MelodyRun(VYX_Melody_memory* m);

// Configures the noise source for the given rate (seed 13579).
void VYX_BurstCalcu(VYX_Burst_memory* m, int rate);
// One block: lag 0 when unvoiced; answers the tempo change in percent (-27 in a burst, else 0.2).
float VYX_BurstRun(VYX_Burst_memory* m, int lag);
