/*
 * Hides the nature mix's memory struct behind a void pointer and a few plain calls. The order is
 * create, reset, configure with MIXCalcu_API, then run block by block; configuring again does not
 * reset the level and look-ahead history.
 */
#include "engine/convert/mix_api.h"

#include <cstring>
#include <new>

#include "engine/dsp/nature_mix.h"

namespace {

constexpr int kMaxInputs = 19;

VYX_NatureMix_memory* State(void* state) {
    return static_cast<VYX_NatureMix_memory*>(state);
}

}  // namespace

int MIXCreate_API(void** state) {
    if (state == nullptr) return -1;
    *state = new (std::nothrow) VYX_NatureMix_memory{};
    return *state == nullptr ? -1 : 0;
}

int MIXFree_API(void* state) {
    if (state == nullptr) return -1;
    delete State(state);
    return 0;
}

// Clears only what carries over between blocks; the configured rate, inputs and weights stay.
int MIXReset_API(void* state) {
    if (state == nullptr) return -1;
    VYX_NatureMix_memory* m = State(state);
    m->level.level = -150.0f;
    m->dynamic.smoothed = 1.0f;
    m->dynamic.lastTarget = 1.0f;
    std::memset(m->lookAheadLine.history, 0, sizeof(m->lookAheadLine.history));
    return 0;
}

int MIXCalcu_API(void* state, int sampleRate, int channels, int count, const float* weights) {
    // Both checks come before the first write, so a refused call leaves the earlier configuration
    // in force.
    if (sampleRate < 1 || sampleRate > 48000) return -1;
    if (count < 1 || count > kMaxInputs) return -3;
    VYX_NatureMix_memory* m = State(state);
    m->channels = channels;
    m->rate = sampleRate;
    m->inputs = count;
    m->bypass = 0;
    m->lookAhead = 0;
    m->preset = 1;
    for (int i = 0; i < count; ++i) {
        m->gains[i] = weights[i];
        // Weights {1.5, 1.0} select mode 2; a single 1.5, or several of exactly 1.0, stay in mode
        // 1.
        if (count > 1 && weights[i] > 1.0f) m->preset = 2;
    }
    // Receives only the state, so the fields above must be set first.
    VYX_NatureMixCalcu_API(m);
    return 0;
}

int MIXRun_API(void* state, const int16_t* const* inputs, int samples, int16_t* out) {
    VYX_NatureMixRun_API(State(state), inputs, samples, out, nullptr);
    return 0;
}
