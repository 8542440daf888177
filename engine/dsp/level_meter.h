#pragma once
// Peak level meter in dB with a linear fall, the reading of a 40-bin level histogram, and the
// per-frame fade ramp.
#include <cstdint>

struct VYX_Level_memory {
    float level;       // dB re full scale, the last value produced
    float fall;        // dB per sample (derived)
    int32_t channels;  // 1, or 2 for interleaved stereo
    int32_t rate;      // Hz
    float reserved;    // free for the owner
    float fallTime;    // ms the level takes to fall 80 dB
};

// 20 log10(i / 32768) for i = 0..32768 (entry 0 is minus infinity); built by the first
// VYX_LevelCalcu_API and never changed afterwards.
extern float db_short[32769];
extern uint8_t db_shortcalcued;

struct VYX_LevelHistogram {
    uint32_t total;       // number of counted frames
    float producer[6];    // free for the producer
    float values[40];     // a level in dB per bin
    uint32_t counts[40];  // frames per bin
};

struct VYX_Ducker_memory {
    float gainDb;   // current gain, dB (decibel mode)
    float gainLin;  // current gain, linear (linear mode)
    float upStepLin;
    float upStepDb;
    float downStepLin;  // negative
    float downStepDb;   // negative
    float maxLin;
    float minLin;
    float maxDb;
    float minDb;
    float minTime;  // s
    float time;     // ramp duration, s
    int32_t frameMs;
    int32_t mode;        // 0 decibel ramp, 1 linear ramp
    int32_t logCounter;  // calls, for the users' periodic log
};

// fall = 80000 / (rate * fallTime) dB per sample; builds db_short on first use.
void VYX_LevelCalcu_API(VYX_Level_memory* m);

// One level (dB) per sample (mono) or per frame (stereo, louder channel) into levels.
void VYX_LevelRun_API(VYX_Level_memory* m, const int16_t* in, int count, float* levels);

// The same for at most 1056 levels, returning their mean in dB (0 for no levels).
float VYX_LevelRun_API_avgxdb(VYX_Level_memory* m, const int16_t* in, int count);

// The same on 32-bit samples; values above full scale read above 0 dB.
void VYX_LevelRun_API_intin(VYX_Level_memory* m, const int32_t* in, int count, float* levels);

// A representative level (dB) of a histogram; 1234.0 when it is empty, 12345.0 when no bin qualifies.
float VYX_Statistics_API(const VYX_LevelHistogram* h);

// One ramp step (rising or falling); returns the linear gain to apply.
float VYX_DuckerProcess(VYX_Ducker_memory* m, int rising);

// Sets up a linear fade of fadeMs milliseconds stepped once per 20 ms frame, between -30 dB
// and 0 dB: a fade-in starts at the floor, a fade-out at 1.0.
void VYX_DuckerFadeSetup(VYX_Ducker_memory* m, int fadeMs, bool fadeIn);
