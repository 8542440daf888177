/*
 * Hands the record's single rate to the echo-control unit, matcher, dither generator and level
 * meter, writing the settings of the last three before their set-up calls and skipping the first
 * two when their pointers are null.
 */
#include "engine/dsp/howling.h"

void VYX_HowlingCalcu_API(VYX_Howling_memory* h) {
    const int r = h->rate;
    if (h->instance != nullptr) Aecmaec_Init(h->instance, r, r, r, 0, 1);
    if (h->matcher != nullptr) {
        FPAUTHENTICATE* m = h->matcher;
        const bool one = h->nodeMode == 1;
        m->lowFreq = 0.0f;
        m->extMode = 1;
        m->refRate = m->obsRate = r;
        m->windowIdle = m->windowQuiet = m->windowMatched = one ? 25 : 45;
        m->strictFraction = m->acceptFraction = one ? 0.6f : 0.616f;
        m->activeLevel = m->minRefLevel = -50.0f;
        m->minActivity = one ? 0.25f : 0.4f;
        m->maxDelayMs = one ? 1700 : 1400;
        FPAUTHENTICATECalcu_API(m);
    }
    h->holdCounter = 165;
    h->dither.channels = 1;
    h->dither.rate = r;
    h->dither.kind = 1;
    h->dither.level = -85.0f;
    VYX_GeneratorCalcu_API(&h->dither);
    h->counter = 0;
    // The product is truncated: 16000 Hz gives 2880 samples and 48000 Hz gives 8640.
    h->length = static_cast<int32_t>(0.18 * r);
    h->level.reserved = 0.5f;
    h->level.fallTime = 300.0f;
    h->level.rate = r;
    h->level.channels = 1;
    VYX_LevelCalcu_API(&h->level);
}
