#pragma once
// Streaming rate conversion of the echo unit's mono 16-bit paths (far end and capture down to the
// canceller's rate, the result up to the output rate): a polyphase FIR filter for the rational
// ratio out/in (1/3, 2/3, 3/2, 160/441, ...), a Kaiser-windowed sinc whose band edge sits at 0.375
// and whose stop band starts at 0.5 of the lower rate (about 80 dB down). Its delay is half the
// filter, under 2 ms at every supported rate, and every call gives exactly its length at the
// output rate when the length is a whole number of 10 ms.
// Plain data (the echo unit's state is zero-filled C memory): zero-filled means "not set up";
// EchoRateFree releases it.
#include <cstdint>

struct EchoRateConv {
    static constexpr int kMaxTaps = 256;  // taps per phase
    static constexpr int kChunk = 960;    // input samples filtered at a time
    float* coef;         // phases x taps, phase-major, taps oldest input first; null when not set up
    int32_t inRate, outRate;
    int32_t up, down;    // the ratio out/in in lowest terms
    int32_t taps;        // per phase
    int32_t next;        // input index (from the next call's first sample) of the next output
    int32_t phase;       // its phase, 0..up-1
    float work[kMaxTaps + kChunk];  // the last taps-1 inputs, then the chunk being filtered
};

// Sets the rates (Hz, 8000..48000) and clears the history; false for rates it cannot take.
bool EchoRateInit(EchoRateConv* c, int32_t inRate, int32_t outRate);
// How much later the output holds the input (half the filter), in microseconds; 0 for equal rates
// or a state that is not set up.
int32_t EchoRateDelayUs(const EchoRateConv* c);
// Releases the filter; the state is zero-filled afterwards.
void EchoRateFree(EchoRateConv* c);
// Converts n samples (a copy when the rates are equal; in may equal out then) into out, which has
// room for n * outRate / inRate + 1 samples; returns the count written (n * outRate / inRate for
// whole 10 ms), 0 when the state is not set up.
int32_t EchoRateProcess(EchoRateConv* c, const int16_t* in, int32_t n, int16_t* out);
