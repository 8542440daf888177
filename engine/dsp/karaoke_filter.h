#pragma once
// Second-order filter section of the karaoke effect: designer and in-place float processing.
// The exciter and the delay network's damping filters use it.

// b0..a2 with the previous two inputs and the negated previous two outputs.
struct ApeqFredivSection {
    float b0, b1, b2, a1, a2;
    float x1, x2;    // previous inputs
    float ny1, ny2;  // previous outputs, negated
};

// What ApeqFredivSet designs: type 1 high-pass, 2 band-pass, 3 band-stop, any other low-pass.
struct ApeqFredivConfig {
    int type;
    float f;     // cut-off, Hz (high- and low-pass)
    float rate;  // sample rate, Hz
    float fHi;   // upper edge, Hz (band types)
    float fLo;   // lower edge, Hz (band types)
};

// The half-band Butterworth low-pass a section starts as.
inline constexpr ApeqFredivSection kApeqHalfBandLowPass = {
    0.2928932f, 0.5857864f, 0.2928932f, 0.0f, 0.1715729f, 0, 0, 0, 0};

// Designs the section (Butterworth for high- and low-pass) and clears its states.
void ApeqFredivSet(ApeqFredivSection* s, const ApeqFredivConfig* cfg);

// Filters the first n samples of buf in place.
void ApeqFredivFbSioProc(int n, ApeqFredivSection* s, float* buf);

// Filters one sample.
inline float ApeqFredivTick(ApeqFredivSection* s, float x) {
    const float y = s->b0 * x + s->b1 * s->x1 + s->b2 * s->x2 + s->a1 * s->ny1 + s->a2 * s->ny2;
    s->x2 = s->x1;
    s->x1 = x;
    s->ny2 = s->ny1;
    s->ny1 = -y;
    return y;
}
