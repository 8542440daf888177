/*
 * Applies a reverberator and then an equaliser to interleaved 16-bit voice, with a separate state
 * for each channel. Create supplies only the working buffers; Parser must build the channel states
 * before Proc accepts the handle. Proc then takes one channel at a time through the two shared
 * float buffers and writes it back into its own interleaved slots.
 */
#include "engine/dsp/karaoke.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include "engine/os/zoft_log.h"

namespace {

// Returns null if a unit cannot be created. Type 0 yields a state with both flags 0 and no units,
// which Proc treats as a plain copy.
std::unique_ptr<KaraokeChannelState> MakeChannel(int rate, int type) {
    auto s = std::unique_ptr<KaraokeChannelState>(new (std::nothrow) KaraokeChannelState());
    if (!s) return nullptr;
    const KaraokePresets p = KaraokeTypePresets(type);
    const int on = type == 0 ? 0 : 1;
    s->reverbOn = on;
    s->eqOn = on;
    if (!on) return s;
    s->reverb = KaraokeReverbCreate(p.reverb, rate);
    if (!s->reverb) return nullptr;
    s->eq.reset(libApeqXbandCreate());
    if (!s->eq) return nullptr;
    ApeqXbandSet(s->eq.get(), p.eq, rate);
    return s;
}

}  // namespace

KaraokePresets KaraokeTypePresets(int type) {
    static constexpr KaraokePresets kTable[10] = {{0, 0}, {2, 1}, {3, 3}, {1, 2}, {2, 5},
                                                  {4, 4}, {5, 6}, {6, 7}, {7, 8}, {1, 2}};
    // Out-of-range types use entry 9, whose presets equal those of type 3.
    if (type < 0 || type > 9) type = 9;
    return kTable[type];
}

int libWrapKaraokeCreate(KaraokeHandle** out) {
    if (!out) return -1;
    auto h = std::unique_ptr<KaraokeHandle>(new (std::nothrow) KaraokeHandle());
    if (!h) return -1;
    // The trailing () zero-fills the buffers. *out is written only once both exist, so a failure
    // leaves it untouched.
    h->bufin.reset(new (std::nothrow) float[kKaraokeBufferSamples]());
    h->bufout.reset(new (std::nothrow) float[kKaraokeBufferSamples]());
    if (!h->bufin || !h->bufout) return -1;
    *out = h.release();
    return 0;
}

int libWrapKaraokeParser(KaraokeHandle* h, int rate, int channels, int type, int /*frame*/) {
    if (!h || rate < 1 || rate > 48000 || channels < 1 || channels > 2) return -1;
    // The type is compared as passed: going from 9 to 12 rebuilds the states although both pick
    // the same presets. A null ch1 forces a build after a failed attempt.
    if (h->ch1 && rate == h->rate && channels == h->channels && type == h->type) return 0;

    // The old states go first, so a failure below leaves the handle unconfigured and Proc returns
    // -1 until a later call succeeds.
    libKaraokeFree(h->ch1.release());
    libKaraokeFree(h->ch2.release());
    h->rate = h->channels = h->type = 0;
    auto c1 = MakeChannel(rate, type);
    auto c2 = channels == 2 ? MakeChannel(rate, type) : nullptr;
    if (!c1 || (channels == 2 && !c2)) return -1;
    h->ch1 = std::move(c1);
    h->ch2 = std::move(c2);
    h->rate = rate;
    h->channels = channels;
    h->type = type;
    return 0;
}

int libWrapKaraokeProc(KaraokeHandle* h, const short* in, short* out, int n) {
    if (!h || !in || !out || n < 0 || n > kKaraokeMaxSamples || !h->ch1) return -1;
    const int channels = h->channels;
    // n counts samples over both channels: a stereo n of 960 is 480 per channel.
    const int m = n / channels;
    float* bufin = h->bufin.get();
    float* bufout = h->bufout.get();
    int rc = 0;
    for (int c = 0; c < channels; ++c) {
        KaraokeChannelState* s = c == 0 ? h->ch1.get() : h->ch2.get();
        // A channel is read completely before it is written, and only to its own slots, which is
        // what lets in equal out.
        for (int i = 0; i < m; ++i) bufin[i] = static_cast<float>(in[i * channels + c]) / 32768.0f;
        if (s->reverbOn) {
            if (KaraokeReverbProc(s->reverb.get(), bufin, bufout, m) != 0) rc = -1;
        } else {
            std::copy_n(bufin, m, bufout);
        }
        if (s->eqOn) ApeqXbandFbProc(s->eq.get(), bufout, m);
        // With the effect off, dividing and multiplying by 32768 is exact, so samples come back
        // unchanged.
        for (int i = 0; i < m; ++i) out[i * channels + c] = static_cast<short>(bufout[i] * 32768.0f);
    }
    return rc;
}

int libWrapKaraokeFree(KaraokeHandle* h) {
    if (!h) return -1;
    libKaraokeFree(h->ch1.release());
    libKaraokeFree(h->ch2.release());
    delete h;
    return 0;
}

// The reverberator's inner object is closed before the delete; the equaliser goes with its own
// deleter. Null is accepted, which mono handles rely on for ch2.
void libKaraokeFree(KaraokeChannelState* s) {
    if (!s) return;
    if (s->reverbOn && !s->reverb) ZoftLogPrintf(0, __FILE__, __LINE__, "VoiceReverbFree error");
    if (s->reverb) LibIReverbClose(std::move(s->reverb->gverb));
    delete s;
}
