/*
 * Keeps one voice change selection for the process and runs it over 16-bit samples. setVoiceType
 * looks up the kind and environment of a type, creates the changer when there is none and
 * configures it; VYX_PTT_VoiceChangerRun then feeds it the samples in 20 ms blocks. The functions
 * share the one state behind State(), so a new selection holds from the next run on, and without a
 * changer the samples pass unchanged.
 */
#include "ptt/ptt_voice_change.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/voice_changer.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

// The engine's voice changer; tests may install a double instead.
PttVoiceChangerApi EngineVoiceChanger() {
    PttVoiceChangerApi api;
    api.create = [](void** instance) { return VYX_libVoiceChangerCreate_API(instance); };
    api.reset = [](void* instance) { VYX_libVoiceChangerReset_API(instance); };
    api.calcu = [](void* instance, int rate, int channels, int kind, int environment) {
        VYX_libVoiceChangerCalcu_API(instance, rate, channels, kind, environment);
    };
    api.run = [](void* instance, const int16_t* in, int count, int16_t* out, int* outCount) {
        // In place is allowed: the changer reads each block before it writes the output.
        VYX_libVoiceChangerRun_API(instance, const_cast<short*>(in), count, out, count, outCount);
    };
    return api;
}

struct VoiceChangeState {
    PttVoiceChangerApi api = EngineVoiceChanger();
    void* changer = nullptr;  // created on first use, never freed
    int type = 0;
    int kind = -1;
    int environment = -1;
    int sampleRate = 16000;  // Hz
    int channels = 1;
};

VoiceChangeState& State() {
    static VoiceChangeState state;
    return state;
}

struct VoiceTypeRow {
    int kind;
    int environment;
};

// The position of a row is its type: type 9 is {10, 20}. A row inserted in the middle would shift
// the types after it.
constexpr VoiceTypeRow kVoiceTypes[] = {
    {-1, -1},         {4, -1}, {5, -1},  {-1, 2}, {13, -1}, {-1, 9},  {-1, 5},
    {0x2000FFF1, 50}, {13, 1}, {10, 20}, {10, 4}, {6, -1},  {15, -1},
};

}  // namespace

void SetPttVoiceChangerApi(const PttVoiceChangerApi& api) {
    State().api = api;
}

int CaluVoiceType(int type) {
    VoiceChangeState& s = State();
    const bool known = type >= 0 && type < static_cast<int>(std::size(kVoiceTypes));
    const VoiceTypeRow row = known ? kVoiceTypes[type] : VoiceTypeRow{-1, -1};
    s.kind = row.kind;
    s.environment = row.environment;
    return s.kind;
}

void setVoiceType(int type, int sampleRate, int channels) {
    VoiceChangeState& s = State();
    s.channels = channels;
    s.sampleRate = sampleRate;
    // The instance is kept across selections, so later calls only reset and configure it; while it
    // is null, each call tries again.
    if (!s.changer && s.api.create) s.api.create(&s.changer);
    if (!s.changer) VYX_LOGE("VYX", "setVoiceType: no voice changer, audio passes unchanged");
    s.type = type;
    CaluVoiceType(type);
    if (s.changer && s.api.reset) s.api.reset(s.changer);
    if (s.changer && s.api.calcu) s.api.calcu(s.changer, s.sampleRate, s.channels, s.kind, s.environment);
}

void VYX_PTT_VoiceChangerRun(const int16_t* in, int count, int16_t* out, int* outCount) {
    VoiceChangeState& s = State();
    if (!in || !out || count <= 0) return;
    // 16000 Hz with 1 channel gives 320 samples, with 2 channels 640. A rate or channel count of 0
    // gives 0, which the next test catches before the loop below could run without end.
    const int block = static_cast<int>(std::trunc(s.sampleRate * (s.channels * 0.02)));
    // The test is on type, not kind: an unknown type such as 13 still runs the changer, with -1
    // and -1. On this path *outCount stays as it was.
    if (s.type == 0 || !s.changer || !s.api.run || block <= 0) {
        if (in != out) std::memmove(out, in, static_cast<size_t>(count) * sizeof(int16_t));
        return;
    }
    int done = 0;
    for (; done + block <= count; done += block) {
        int n = 0;
        s.api.run(s.changer, in + done, block, out + done, &n);
        if (outCount) *outCount += n;
    }
    if (done < count && in != out)
        std::memmove(out + done, in + done, static_cast<size_t>(count - done) * sizeof(int16_t));
}

int PttVoiceType() {
    return State().type;
}
int PttVoiceKind() {
    return State().kind;
}
int PttVoiceEnvironment() {
    return State().environment;
}

}  // namespace vyx::ptt
