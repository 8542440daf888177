/*
 * Changes a voice block by block: noise suppression, then a pitch and tempo stage built on
 * SoundTouch, then a chain of effects. Create allocates the state, Reset clears histories and
 * creates the suppressors, and Calcu turns rate, channels, kind and environment into settings; all
 * three come before the first run. The tempo stage may yield more or fewer samples than it was
 * given, so its output passes through a reframing buffer that hands whole blocks to the effects.
 * What does not fill a block waits in the state for the next call.
 */
#include "engine/dsp/voice_changer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/noise_suppressor.h"
#include "engine/dsp/sample_math.h"

namespace {

using Stage = VYX_VYX_VoiceChangerByVYXZOFTVoice_channel_memory;

// Must agree with the choice of nsRate in VYX_VoiceChangerCaulc_API: a rate refused here is
// converted to 32000 Hz and back.
bool IsNsRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000;
}

// Kinds whose semitone shift is recomputed for each block from the tracked pitch lag.
bool IsAutoKind(int kind) {
    return (kind >= 1 && kind <= 6) || kind == 9 || kind == 10 || (kind >= 13 && kind <= 15) || kind == 1111;
}

// A packed kind (bits 29 and 30 differ) carries a custom shift in its low half (tenths of a
// semitone) and a tempo in percent in its high half.
void DecodeKind(VYX_vc_channel_memory* m) {
    const uint32_t K = static_cast<uint32_t>(m->kind);
    const uint32_t b29 = (K >> 29) & 1u, b30 = (K >> 30) & 1u, b31 = (K >> 31) & 1u;
    // Equal bits mean a plain kind. That includes -1, where both are set, so negative kinds are
    // not mistaken for packed ones.
    if (b29 == b30) {
        m->customSemitones = 0.0f;
        m->customTempo = 0.0f;
        m->effectiveKind = m->kind;
        return;
    }
    // Bits 29 and 30 served as the marker, so they are refilled with copies of the sign bit to
    // restore the high half. 0x4014FFE7 becomes 0x0014FFE7: the low half is -25, or -2.5
    // semitones, and the high half is a tempo of 20.
    uint32_t V = K & ~(3u << 29);
    if (b31 != 0) V |= 3u << 29;
    const int32_t v = static_cast<int32_t>(V);
    m->customSemitones = static_cast<float>(static_cast<int16_t>(V & 0xFFFFu)) / 10.0f;
    m->customTempo = static_cast<float>(v >> 16);
    // Bit 30 adds the custom shift to the pitch-driven one (1111); bit 29 alone applies it as a
    // fixed shift (0).
    m->effectiveKind = b30 != 0 ? 1111 : 0;
}

// Sets semitones, tempo, rate change and cascade per kind; answers false for kinds that keep them.
bool KindSettings(VYX_vc_channel_memory* m) {
    Stage& s = m->stage;
    const int k = m->effectiveKind;
    auto set = [&](float semis, float tempo, float rate, int cascade) {
        s.semitones = semis, s.tempo = tempo, s.rateChange = rate, s.cascade = cascade;
    };
    // Pitch-driven kinds start from a neutral or custom setting, and the run then moves the shift.
    // Kind 12 prepares three processors because its tempo varies while running.
    if (k == -1 || IsAutoKind(k) || k == 12 || k == 40) {
        set(k == 1111 ? m->customSemitones : 0.0f, k == 1111 ? m->customTempo : 0.0f, 0.0f, k == 12 ? 3 : 1);
    } else if (k == 0) {
        set(m->customSemitones, m->customTempo, 0.0f, 1);
    } else if (k == 7) {
        set(2.5f, 70.0f, 0.0f, 1);
    } else if (k == 8) {
        set(0.0f, -40.0f, 0.0f, 1);
    } else if (k == 9) {
        set(0.0f, 70.0f, 0.0f, 1);
    } else if (k == 11) {
        set(0.0f, -27.0f, 0.0f, 3);
    } else if (k == kVyxVcKindKeyShift) {
        // Semitones stay as they are, since for this kind the stage's own value is the requested
        // shift.
        s.tempo = 0.0f;
        s.cascade = 1;
    } else {
        // Kinds that end here are not staged by the run either, so the old settings left in place
        // do not reach their audio.
        return false;
    }
    return true;
}

void ConfigureResampler(VYX_Resample_memory* r, int in, int out, int channels, int method) {
    r->inRate = in;
    r->outRate = out;
    r->channels = channels;
    r->order = 12;
    r->method = method;
    VYX_ResampleCalcu_API(r);
}

// The delays are whole samples held as floats: 30 ms at 16000 Hz is 480, and 2.3 ms at 8000 Hz is
// 18.4, cut to 18. Longer combs get smaller gains so that level falls at an equal rate in time: in
// the first set 0.7079 is -3 dB over 30 ms and 0.6310 is -4 dB over 40 ms.
void SetReverb(VYX_vc_channel_memory* m, bool variantB, int combInputMode) {
    static constexpr float kCombMs[4] = {30, 35, 40, 45};
    static constexpr float kGainA[4] = {0.7079458f, 0.6683439f, 0.6309574f, 0.5956621f};
    static constexpr float kGainB[4] = {0.8526469f, 0.8302919f, 0.8085229f, 0.7873247f};
    VYX_Reverb_memory& r = m->reverb;
    const float rate = static_cast<float>(m->rate);
    for (int i = 0; i < 4; ++i) {
        r.combDelay[i] = std::trunc(rate * kCombMs[i] / 1000.0f);
        r.combGain[i] = variantB ? kGainB[i] : kGainA[i];
    }
    r.allpassDelayMs[0] = variantB ? 2.3f : 5.0f;
    r.allpassDelayMs[1] = variantB ? 1.2f : 1.7f;
    for (int i = 0; i < 2; ++i) {
        r.allpassDelay[i] = std::trunc(rate * r.allpassDelayMs[i] / 1000.0f);
        r.allpassGain[i] = 0.7f;
    }
    r.dry = variantB ? 0.38f : 0.0f;
    r.wet = variantB ? 0.09f : 0.4f;
    r.combInputMode = combInputMode;
    r.channels = m->channels;
    r.rate = m->rate;
}

// Channels and rate are copied from the state, and the derived values are computed last, once the
// fields are in place.
void SetEcho(VYX_vc_channel_memory* m, float ms, float wet, float feedback, float dry, float depthMs,
             float hz) {
    VYX_Echo_memory& e = m->echo;
    e.delayMs = ms, e.wet = wet, e.feedback = feedback, e.dry = dry, e.depthMs = depthMs, e.modFrequency = hz;
    e.channels = m->channels;
    e.rate = m->rate;
    VYX_EchoCalcu_API(&e);
}

// A unit sine multiplied onto the signal.
void SetRing(VYX_vc_channel_memory* m, VYX_Generator_memory* g) {
    g->kind = 8;
    g->level = -90.309f;
    g->frequency = 16.689342f;
    g->phaseOrDuration = 0.0f;
    g->rate = m->rate;
    g->channels = m->channels;
    g->mixMode = 1;
    VYX_GeneratorCalcu_API(g);
}

// Both channel states are prepared even for mono, so RunLpc can pick by channel count alone.
void SetLpc(VYX_vc_channel_memory* m, int mode) {
    for (LpcState& l : m->lpc) {
        l.rate = m->rate;
        // 40 ms of samples, rounded down to an even number: 441 at 11025 Hz becomes 440.
        l.frameLen = static_cast<int32_t>(0.04 * m->rate) & ~1;
        l.order = 12;
        l.mode = mode;
        l.emphasis = 0;
        VYX_LPCCalcu_API(&l);
    }
}

void ConfigureEnvironment(VYX_vc_channel_memory* m) {
    const int e = m->environment;
    if (e == 1) {
        SetReverb(m, true, 0);
    } else if (e == 2) {
        SetEcho(m, 230, 0.6f, 0.4f, 1.0f, 0, 0);
    } else if (e == 3) {
        SetEcho(m, 7.5f, 1.0f, 0, 0, 3, 7);
    } else if (e == 4) {
        // The echo's own generator is used here, so the chain for this environment needs the
        // separate step m.
        SetRing(m, &m->echo.modulator);
    } else if (e == 5) {
        SetEcho(m, 13, 1.0f, 0, 0, 11, 2.46f);
    } else if (e >= 6 && e <= 48) {
        // These environments set up reverb, echo and ring modulator alike, whether or not their
        // chain uses them; Chain decides which run and in what order. From 31 on, the combs switch
        // input mode.
        SetReverb(m, false, e >= 31 ? 1 : 0);
        // Environments 20 to 30 and 41 to 48 repeat chains of the other groups but with the 60 ms
        // echo. Environment 25, for example, runs reverb, ring and echo with that delay.
        const bool echoA = e <= 19 || (e >= 31 && e <= 40);
        if (echoA)
            SetEcho(m, 17, 1.0f, 0.78f, 0, 10, 0.01f);
        else
            SetEcho(m, 60, 1.0f, 0.5f, 0, 10, 0);
        SetRing(m, &m->generators[0]);
    } else if (e == 49) {
        SetEcho(m, 130, 0.7f, 0.3f, 1.0f, 0, 0);
    } else if (e == 50) {
        SetLpc(m, 1);
    } else if (e == 51) {
        // The meter needs the current rate before its fall can be derived, so a change of rate has
        // to pass through here again.
        m->vad.channels = m->channels;
        m->vad.meter.channels = m->channels;
        m->vad.meter.rate = m->rate;
        m->vad.meter.reserved = 0.5f;
        m->vad.meter.fallTime = 300.0f;
        VYX_LevelCalcu_API(&m->vad.meter);
    } else if (e == 52) {
        SetLpc(m, 3);
    } else if (e == 53 || e == 54) {
        SetReverb(m, false, 0);
        SetEcho(m, e == 53 ? 60 : 80, 1.0f, e == 53 ? 0.2f : 0.6f, 0, 10, 0);
        SetRing(m, &m->generators[0]);
    } else if (e == 55) {
        SetLpc(m, 6);
    }
}

// Effect steps of the environment chains: r reverb, e echo, g ring modulator.
const char* Chain(int e) {
    static const char* const k6to48[] = {
        "g",   "e",   "eg",  "ge",  "re",  "er",  "gr",  "rg",  "rge", "reg", "egr",
        "erg", "gre", "ger",                                                          // 6..19
        "e",   "eg",  "ge",  "re",  "er",  "rge", "reg", "egr", "erg", "gre", "ger",  // 20..30
        "re",  "er",  "gr",  "rg",  "rge", "reg", "egr", "erg", "gre", "ger",         // 31..40
        "re",  "er",  "rge", "reg", "egr", "erg", "gre", "ger"};                      // 41..48
    // The table is indexed by position, so entries must stay in environment order: 25 reads entry
    // 19, which is "rge".
    if (e >= 6 && e <= 48) return k6to48[e - 6];
    switch (e) {
        case 0:
        case 1:
            return "r";
        case 2:
        case 3:
        case 5:
        case 49:
        case 53:
        case 54:
            return "e";
        case 4:
            return "m";  // the echo record's head generator
        default:
            // An empty chain leaves the block unchanged.
            return "";
    }
}

void RunLpc(VYX_vc_channel_memory* m, int16_t* block, int n) {
    if (m->channels == 2) {
        // Each half buffer suffices because a block is at most kVyxVcMaxBlock samples over both
        // channels. The channels are split since each has its own predictor state.
        int16_t ch[2][kVyxVcMaxBlock / 2] = {};
        const int per = n / 2;
        for (int i = 0; i < per; ++i) ch[0][i] = block[2 * i], ch[1][i] = block[2 * i + 1];
        VYX_LPCRun_API(&m->lpc[0], ch[0], per, ch[0]);
        VYX_LPCRun_API(&m->lpc[1], ch[1], per, ch[1]);
        for (int i = 0; i < per; ++i) block[2 * i] = ch[0][i], block[2 * i + 1] = ch[1][i];
    } else {
        VYX_LPCRun_API(&m->lpc[0], block, n, block);
    }
}

// Applies the environment chain to one block in place; answers 0 when the block is to be dropped.
int RunEnvironment(VYX_vc_channel_memory* m, int16_t* block, int n) {
    const int e = m->environment;
    if (e == 50 || e == 52 || e == 55) {
        RunLpc(m, block, n);
        // The gain can leave the int16 range, as 20000 * 1.8 = 36000 shows, so the product goes
        // through Sat16.
        if (e == 50)
            for (int i = 0; i < n; ++i) block[i] = TE::dsp::Sat16(block[i] * 1.8f);
        return 1;
    }
    if (e == 51) {
        VYX_VADRun_API(&m->vad, block, n);
        // A block without speech is removed, not muted, so the output becomes shorter than the
        // input.
        return m->vad.decision != 0 ? 1 : 0;
    }
    // Steps run in string order, each on the result of the one before, so "re" and "er" sound
    // different.
    for (const char* c = Chain(e); *c != '\0'; ++c) {
        if (*c == 'r') VYX_ReverbRun_API(&m->reverb, block, n, block);
        if (*c == 'e') VYX_EchoRun_API(&m->echo, block, n, block);
        if (*c == 'g') VYX_GeneratorRun_API(&m->generators[0], block, n, block);
        if (*c == 'm') VYX_GeneratorRun_API(&m->echo.modulator, block, n, block);
    }
    return 1;
}

// Suppresses noise in place; the suppressors take 10 or 20 ms frames at 8000, 16000 or 32000 Hz,
// other block durations pass unchanged.
void SuppressNoise(VYX_vc_channel_memory* m, int16_t* in, int n) {
    const int ch = m->channels == 2 ? 2 : 1;
    if (m->rate <= 0) return;
    // Block duration in whole milliseconds per channel: 640 stereo samples at 32000 Hz give 640 *
    // 1000 / 2 / 32000 = 10.
    const int F = (n * 1000 / ch) / m->rate;
    // The suppressors are set up for one frame duration, so they are initialised again when it
    // changes. Doing so for each block would throw away what they have learned of the noise.
    if (F != m->nsFrameMs) {
        m->nsFrameMs = F;
        for (void* s : m->ns) VYX_ZOFT_Ns_Init(s, m->nsRate, F);
    }
    const bool convert = !IsNsRate(m->rate);
    int16_t wide[kVyxVcMaxBlock * 4];
    int16_t* x = in;
    int count = n;
    if (convert) {
        // Rates far below 32000 Hz would overflow the widened block; they pass unsuppressed.
        const VYX_Resample_memory& r = m->toNsRate;
        // L / M + 1 rounds the length ratio up to a safe bound: from 11025 to 32000 Hz the ratio
        // is about 2.9, the integer quotient 2 and the bound 3n. A null methodFunc means the
        // converter was not set up.
        if (r.methodFunc == nullptr || (r.L / r.M + 1) * n > kVyxVcMaxBlock * 4) return;
        VYX_ResampleRun_API(&m->toNsRate, in, n, wide, &count);
        x = wide;
    }
    if (ch == 2) {
        // The widened block holds at most four times kVyxVcMaxBlock, so half of that is enough per
        // channel.
        int16_t left[kVyxVcMaxBlock * 2], right[kVyxVcMaxBlock * 2];
        const int per = count / 2;
        for (int i = 0; i < per; ++i) left[i] = x[2 * i], right[i] = x[2 * i + 1];
        // The channels use separate handles, 0 and 2, because a suppressor carries state from
        // frame to frame.
        VYX_ZOFT_Ns_Process(m->ns[0], left, left, per);
        VYX_ZOFT_Ns_Process(m->ns[2], right, right, per);
        for (int i = 0; i < per; ++i) x[2 * i] = left[i], x[2 * i + 1] = right[i];
    } else {
        VYX_ZOFT_Ns_Process(m->ns[0], x, x, count);
    }
    if (convert) {
        int16_t back[kVyxVcMaxBlock * 4];
        int backCount = 0;
        VYX_ResampleRun_API(&m->fromNsRate, wide, count, back, &backCount);
        // The block must keep its length n. Surplus samples are cut, and if the converter returns
        // fewer, the tail keeps the input as it was.
        std::memcpy(in, back, sizeof(int16_t) * std::min(backCount, n));
    }
}

// Pitch lag (8000 Hz samples) of the block's left or only channel.
int TrackPitch(VYX_vc_channel_memory* m, const int16_t* in, int n) {
    const int ch = m->channels == 2 ? 2 : 1;
    const int per = std::min(n / ch, kVyxVcMaxBlock);
    int16_t mono[kVyxVcMaxBlock];
    // The stride of ch picks the left channel from interleaved stereo.
    for (int i = 0; i < per; ++i) mono[i] = in[i * ch];
    // Zeroed because the detector is given no length; samples the converter does not fill then
    // read as silence.
    int16_t narrow[kVyxVcMaxBlock * 2] = {};
    if (m->rate == 8000) {
        std::memcpy(narrow, mono, sizeof(int16_t) * per);
    } else {
        const VYX_Resample_memory& r = m->toPitchRate;
        // Lag 0 stands for no pitch, so a rate that cannot be converted behaves like an unvoiced
        // block.
        if (r.methodFunc == nullptr || (r.L / r.M + 1) * per > kVyxVcMaxBlock * 2) return 0;
        int count = 0;
        VYX_ResampleRun_API(&m->toPitchRate, mono, per, narrow, &count);
    }
    int lag = 0;
    float level = 0.0f;
    VYX_pitch_NCCRun_API(&m->pitch, narrow, &lag, &level);
    return lag;
}

// The early return spares the processor a new setting when the shift repeats. Only processor 0 is
// changed, as it alone does the work when the tempo is unchanged.
void SetSemitones(VYX_vc_channel_memory* m, float shift) {
    if (shift == m->stage.semitones) return;
    m->stage.semitones = shift;
    m->stage.processors[0].setPitchSemiTones(shift);
}

// Scales int16 to -1..1, so 16384 becomes 0.5. n counts samples over all channels, while
// SoundTouch counts frames, hence the division. scratch must have room for n floats.
void Feed(soundtouch::SoundTouch& p, float* scratch, const int16_t* in, int n, int channels) {
    for (int i = 0; i < n; ++i) scratch[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    p.putSamples(scratch, static_cast<unsigned>(n / channels));
}

// Clamping precedes the cast because converting an out-of-range float is undefined. 1.0 scales to
// 32768 and ends as 32767.
int16_t ToInt16(float v) {
    const float x = std::trunc(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(x, -32768.0f, 32767.0f));
}

// Receives what the processor has, in pieces of at most `frames`, into out (at most cap samples).
int Drain(soundtouch::SoundTouch& p, float* scratch, int frames, int channels, int16_t* out, int cap) {
    int written = 0;
    for (;;) {
        // Room is counted in frames so that a stereo pair is not split: 90 of 100 samples written
        // leaves 5 frames. When room runs out, the rest stays in the processor.
        const int room = std::min(frames, (cap - written) / channels);
        if (room <= 0) break;
        const int got = static_cast<int>(p.receiveSamples(scratch, static_cast<unsigned>(room)));
        if (got == 0) break;
        for (int i = 0; i < got * channels; ++i) out[written + i] = ToInt16(scratch[i]);
        written += got * channels;
    }
    return written;
}

}  // namespace

// The state owns the suppressor handles. They are null until Reset creates them, so a state that
// was never reset can be destroyed as well.
VYX_vc_channel_memory::~VYX_vc_channel_memory() {
    for (void*& s : ns) {
        if (s != nullptr) VYX_ZOFT_Ns_Free(s);
        s = nullptr;
    }
}

// Ownership passes to the caller, who gives it back through VYX_libVoiceChangerFree_API. The
// suppressors do not exist yet; Reset creates them.
int VYX_libVoiceChangerCreate_API(void** out) {
    *out = new VYX_vc_channel_memory();
    return 0;
}

void VYX_libVoiceChangerFree_API(void* state) {
    // The cast back to the real type is needed for the destructor to run; deleting null does
    // nothing.
    delete static_cast<VYX_vc_channel_memory*>(state);
}

int VYX_libVoiceChangerReset_API(void* state) {
    auto* m = static_cast<VYX_vc_channel_memory*>(state);
    // Samples waiting in the two buffers belong to the old stream and would otherwise be heard at
    // the start of the new one.
    m->stage.accumulatorFill = 0;
    m->reframeFill = 0;
    VYX_AutoPitchDeltaReset(&m->autoPitch);
    VYX_MelodyReset(&m->melody);
    m->burst.counter = 0;
    VYX_FilterReset_API(&m->pitch.filter1);
    VYX_FilterReset_API(&m->pitch.filter2);
    std::memset(m->pitch.prev, 0, sizeof(m->pitch.prev));
    std::memset(m->pitch.cur, 0, sizeof(m->pitch.cur));
    m->pitch.enabled = 1;
    std::memset(m->reverb.ch, 0, sizeof(m->reverb.ch));
    std::memset(m->echo.ch, 0, sizeof(m->echo.ch));
    // A fixed seed gives the generators the same start after each reset.
    m->echo.modulator.seed = 13579;
    m->burst.source.seed = 13579;
    m->generators[0].seed = 13579;
    VYX_VADReset_API(&m->vad);
    // The handles are freed before new ones are made, so repeated resets do not leak.
    for (void*& s : m->ns) {
        if (s != nullptr) VYX_ZOFT_Ns_Free(s);
        s = nullptr;
        VYX_ZOFT_Ns_Create(&s);
    }
    // No block duration equals -1, so the first block that reaches the suppressors initialises
    // them.
    m->nsFrameMs = -1;
    return 0;
}

int VYX_libVoiceChangerCalcu_API(void* state, int rate, int channels, int kind, int environment) {
    auto* m = static_cast<VYX_vc_channel_memory*>(state);
    m->rate = rate;
    m->channels = channels;
    m->kind = kind;
    m->environment = environment;
    m->reserved = 0;
    VYX_VoiceChangerCaulc_API(m);
    return 0;
}

void VYX_VoiceChangerCaulc_API(VYX_vc_channel_memory* m) {
    // Comes first because the settings below depend on effectiveKind and on the custom shift and
    // tempo decoded here.
    DecodeKind(m);
    VYX_PitchNccSetup(&m->pitch, 30.0f, 0.62f);
    Stage& s = m->stage;
    s.rate = m->rate;
    s.channels = m->channels;
    s.sequenceSet = 1;
    m->nsRate = IsNsRate(m->rate) ? m->rate : 32000;
    KindSettings(m);
    // SoundTouch is set up only for mono or stereo; VYXZOFTVoiceRun_API copies other channel
    // counts straight through.
    if (m->rate > 0 && (m->channels == 1 || m->channels == 2)) {
        // The three processors get equal settings, so a cascade applies the same change three
        // times.
        for (soundtouch::SoundTouch& p : s.processors) {
            p.setSampleRate(static_cast<unsigned>(m->rate));
            p.setChannels(static_cast<unsigned>(m->channels));
            p.setTempoChange(s.tempo);
            p.setPitchSemiTones(s.semitones);
            p.setRateChange(s.rateChange);
            p.setSetting(SETTING_USE_QUICKSEEK, 0);
            p.setSetting(SETTING_USE_AA_FILTER, 1);
            p.setSetting(SETTING_SEQUENCE_MS, 40);
            p.setSetting(SETTING_SEEKWINDOW_MS, 15);
            p.setSetting(SETTING_OVERLAP_MS, 8);
        }
    }
    const int rate = m->rate;
    // Method 0 is chosen when one rate is a whole multiple of the other and method 2 otherwise:
    // 48000 to 8000 Hz gives 0, 44100 to 8000 Hz gives 2. The pitch converter is mono, as
    // TrackPitch feeds it one channel.
    ConfigureResampler(&m->toPitchRate, rate, 8000, 1, rate >= 8000 && rate % 8000 == 0 ? 0 : 2);
    if (!IsNsRate(rate) && rate > 0) {
        const int ch = m->channels == 2 ? 2 : 1;
        ConfigureResampler(&m->toNsRate, rate, 32000, ch, rate >= 32000 && rate % 32000 == 0 ? 0 : 2);
        ConfigureResampler(&m->fromNsRate, 32000, rate, ch, rate <= 32000 && 32000 % rate == 0 ? 0 : 2);
    }
    // The kind must be stored before PitchDeltaCalcu_API derives its values.
    m->autoPitch.kind = m->effectiveKind;
    if (IsAutoKind(m->effectiveKind)) PitchDeltaCalcu_API(&m->autoPitch);
    if (m->effectiveKind == 12) VYX_BurstCalcu(&m->burst, rate);
    if (m->effectiveKind == 40) VYX_MelodyCalcu(&m->melody);
    ConfigureEnvironment(m);
}

void VYXZOFTVoiceRun_API(Stage* s, short* in, int n, short* out, int outCapacity, int* outCount) {
    const int ch = s->channels;
    if (ch != 1 && ch != 2) {
        const int k = std::min(n, outCapacity);
        std::memcpy(out, in, sizeof(int16_t) * k);
        *outCount = k;
        return;
    }
    n = std::min(n, kVyxVcMaxBlock);
    Feed(s->processors[0], s->scratch, in, n, ch);
    // A changed tempo alters the length, so whatever the processor has ready is returned and
    // outCount varies from call to call.
    if (s->tempo != 0.0f || s->rateChange != 0.0f) {
        int written = Drain(s->processors[0], s->scratch, n / ch, ch, out, outCapacity);
        if (s->cascade == 3) {
            // Output of one processor feeds the next, with out as both source and target. That
            // works because a pass is fed completely before draining overwrites it. Kind 11 slows
            // by 27 percent three times: 0.73^3 = 0.389, so speech lasts about 2.6 times as long.
            for (int k = 1; k < 3; ++k) {
                // Pieces of at most n samples keep the feed within what scratch held for the first
                // pass.
                for (int pos = 0; pos < written; pos += n) {
                    const int piece = std::min(n, written - pos);
                    Feed(s->processors[k], s->scratch, out + pos, piece, ch);
                }
                written = Drain(s->processors[k], s->scratch, n / ch, ch, out, outCapacity);
            }
        }
        *outCount = written;
        return;
    }
    // With pitch changes alone the length is kept overall, but SoundTouch delivers in bursts; the
    // accumulator evens these out to n samples per call.
    s->accumulatorFill += Drain(s->processors[0], s->scratch, n / ch, ch, s->accumulator + s->accumulatorFill,
                                kVyxVcBufferSamples - s->accumulatorFill);
    // Whatever the accumulator cannot take is drained and dropped.
    while (s->processors[0].receiveSamples(s->scratch, static_cast<unsigned>(n / ch)) > 0) {
    }
    const int k = std::min({n, s->accumulatorFill, outCapacity});
    std::memcpy(out, s->accumulator, sizeof(int16_t) * k);
    // While the processor is still filling, missing samples become silence: with n = 320 and 200
    // ready, 120 zeros follow.
    std::fill(out + k, out + std::min(n, outCapacity), int16_t{0});
    // Source and target overlap, so memmove is required.
    std::memmove(s->accumulator, s->accumulator + k, sizeof(int16_t) * (s->accumulatorFill - k));
    s->accumulatorFill -= k;
    *outCount = std::min(n, outCapacity);
}

void VYX_libVoiceChangerRun_API(void* state, short* in, int n, short* out, int outCapacity, int* outCount) {
    auto* m = static_cast<VYX_vc_channel_memory*>(state);
    // The limit protects the fixed buffers, which are sized from kVyxVcMaxBlock.
    if (n <= 0 || n > kVyxVcMaxBlock) {
        *outCount = 0;
        return;
    }
    // Only kind -1 together with environment -1 skips suppression. Otherwise the caller's input
    // buffer is overwritten with the suppressed signal.
    if (m->kind != -1 || m->environment != -1) SuppressNoise(m, in, n);
    *outCount = n;

    // Pitch/tempo stage.
    const int k = m->effectiveKind;
    const bool staged = k == 0 || k == 7 || k == 8 || k == 11 || k == 12 || k == 40 ||
                        k == kVyxVcKindKeyShift || IsAutoKind(k);
    int produced = 0;
    int16_t* stageOut = m->stageOut;
    // Limits the stage to what the reframing buffer can still take, so the copy below cannot
    // overrun it.
    const int room = kVyxVcBufferSamples - m->reframeFill;
    if (staged) {
        if (IsAutoKind(k)) {
            // customSemitones is 0 for plain kinds, so it matters only for packed ones.
            SetSemitones(m, VYX_AutoPitchDeltaRun(&m->autoPitch, TrackPitch(m, in, n)) + m->customSemitones);
        } else if (k == 12) {
            const float tempo = VYX_BurstRun(&m->burst, TrackPitch(m, in, n));
            // A new tempo goes to the three processors together, since with a nonzero tempo this
            // kind runs the full cascade.
            if (tempo != m->stage.tempo) {
                m->stage.tempo = tempo;
                for (soundtouch::SoundTouch& p : m->stage.processors) p.setTempoChange(tempo);
            }
        } else if (k == 40) {
            SetSemitones(m, VYX_MelodyRun(&m->melody));
        } else if (k == kVyxVcKindKeyShift) {
            // Passed on for each block, because SetSemitones would see the stage value equal to
            // itself and skip the call.
            m->stage.processors[0].setPitchSemiTones(m->stage.semitones);
        }
        VYXZOFTVoiceRun_API(&m->stage, in, n, stageOut, room, &produced);
    } else {
        produced = std::min(n, room);
        std::memcpy(stageOut, in, sizeof(int16_t) * produced);
    }

    // Reframing into whole blocks of n samples, as many as the output can hold.
    std::memcpy(m->reframe + m->reframeFill, stageOut, sizeof(int16_t) * produced);
    m->reframeFill += produced;
    int written = 0;
    int taken = 0;
    // Example with kind 8, n = 320 and ample room: tempo -40 yields about 533 samples per call.
    // The first call returns one block and keeps 213; the next has 746, returns two and keeps 106.
    // Blocks the output cannot hold also wait.
    while (m->reframeFill - taken >= n && written + n <= outCapacity) {
        int16_t* block = out + written;
        std::memcpy(block, m->reframe + taken, sizeof(int16_t) * n);
        taken += n;
        // A dropped block multiplies by 0, so written stays put and the next block overwrites it,
        // while taken still moves on.
        written += n * RunEnvironment(m, block, n);
    }
    // Moves the unfinished remainder to the front, where the next call appends to it.
    std::memmove(m->reframe, m->reframe + taken, sizeof(int16_t) * (m->reframeFill - taken));
    m->reframeFill -= taken;
    *outCount = written;
}
