#pragma once
// Delay lines on 16- and 32-bit samples and the read side of a re-framing buffer.
#include <cstdint>

inline constexpr int kVyxDelayHistory = 10560;
inline constexpr int kVyxReframeCapacity = 105600;

struct VYX_Delay_memory {
    int16_t history[kVyxDelayHistory];  // the last `length` samples, oldest first
    int32_t length;                     // delay in samples, 0..10560
};

struct VYX_DelayInt_memory {
    int32_t history[40];
    int32_t length;  // delay in samples, 0..40
};

struct VYX_Reframe_buffer {
    int16_t samples[kVyxReframeCapacity];
    int32_t count;  // samples buffered; producers append themselves
};

// Delays count int16 samples by the record's length (0: a plain copy); in may equal out.
// A length outside 0..10560 writes nothing.
void VYX_DelayRun_API(VYX_Delay_memory* m, const int16_t* in, int count, int16_t* out);

// The same on int32 samples, with a length of at most 40.
void VYX_DelayIntRun_API(VYX_DelayInt_memory* m, const int32_t* in, int count, int32_t* out);

// Takes count samples from the front: 1, or 0 leaving out untouched when fewer are buffered.
int VYX_putoutAPI_ForReframe(VYX_Reframe_buffer* b, int16_t* out, int count);

// Takes count samples from the front: 1, or 0 with out zero-filled when fewer are buffered.
int VYX_putoutAPI_ForReframe_0(VYX_Reframe_buffer* b, int16_t* out, int count);
