/*
 * Drives the karaoke effect through its C interface: create a handle, configure it with the parser
 * call, process 16-bit samples, free it. Small helpers wrap that order and cut long signals into
 * frames, and most tests then compare two runs sample by sample. This works because equal
 * configuration and equal input give equal output, while a handle carries filter and reverb
 * history from call to call. Runs that are to be compared therefore each get a handle of their
 * own. Counts passed to the calls are interleaved samples, not samples per channel.
 */
#include "engine/dsp/karaoke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "testing/signals.h"

namespace {

// Lets unique_ptr free the handle through the library call, also when an ASSERT leaves a test
// early.
struct HandleDeleter {
    void operator()(KaraokeHandle* h) const { libWrapKaraokeFree(h); }
};
using Handle = std::unique_ptr<KaraokeHandle, HandleDeleter>;

// The frame size is fixed at 960 samples per channel, whatever the rate. Tests still process other
// sizes on such a handle, since that figure does not limit a call.
Handle Make(int rate, int channels, int type) {
    KaraokeHandle* h = nullptr;
    EXPECT_EQ(libWrapKaraokeCreate(&h), 0);
    EXPECT_EQ(libWrapKaraokeParser(h, rate, channels, type, 960 * channels), 0);
    return Handle(h);
}

// Runs the input through in frames of `frame` interleaved samples, in place.
std::vector<int16_t> Process(KaraokeHandle* h, std::vector<int16_t> pcm, int frame) {
    // The vector is taken by value, so the caller's signal stays intact although processing is in
    // place. The last frame may be shorter. frame must be positive or the loop never ends, and
    // even for stereo so that each call starts on a left sample.
    for (size_t pos = 0; pos < pcm.size(); pos += frame) {
        const int n = static_cast<int>(std::min<size_t>(frame, pcm.size() - pos));
        EXPECT_EQ(libWrapKaraokeProc(h, pcm.data() + pos, pcm.data() + pos, n), 0);
    }
    return pcm;
}

std::vector<int16_t> Voice(int rate, size_t samples) {
    std::vector<int16_t> v = vyx::testing::SpeechLike(rate, samples);
    // 3 * s is computed as int, so it cannot wrap before the clamp: 12000 becomes 36000 and then
    // 32767.
    for (auto& s : v) s = static_cast<int16_t>(std::clamp(3 * s, -32768, 32767));  // a loud singer
    return v;
}

TEST(Karaoke, ArgumentChecks) {
    EXPECT_EQ(libWrapKaraokeCreate(nullptr), -1);
    EXPECT_EQ(libWrapKaraokeFree(nullptr), -1);
    EXPECT_EQ(libWrapKaraokeParser(nullptr, 48000, 1, 1, 960), -1);

    KaraokeHandle* raw = nullptr;
    ASSERT_EQ(libWrapKaraokeCreate(&raw), 0);
    Handle h(raw);
    int16_t pcm[4] = {1, 2, 3, 4};
    EXPECT_EQ(libWrapKaraokeProc(h.get(), pcm, pcm, 4), -1);  // not configured yet
    struct Case {
        int rate, channels;
    };
    // Each case breaks one limit only: a rate above 48000, at zero or below it, or a channel count
    // other than 1 or 2.
    for (const Case c :
         {Case{48001, 1}, Case{48000, 3}, Case{48000, 0}, Case{48000, -1}, Case{0, 1}, Case{-8000, 2}}) {
        EXPECT_EQ(libWrapKaraokeParser(h.get(), c.rate, c.channels, 1, 960), -1)
            << c.rate << "/" << c.channels;
    }
    // None of the rejected configurations may leave the handle half configured, so processing must
    // still fail.
    EXPECT_EQ(libWrapKaraokeProc(h.get(), pcm, pcm, 4), -1);
    EXPECT_EQ(libWrapKaraokeParser(h.get(), 48000, 2, 1, 960), 0);
    // A rejected reconfiguration keeps the working one.
    EXPECT_EQ(libWrapKaraokeParser(h.get(), 96000, 2, 1, 960), -1);
    EXPECT_EQ(libWrapKaraokeProc(h.get(), pcm, pcm, 4), 0);
    EXPECT_EQ(libWrapKaraokeProc(nullptr, pcm, pcm, 4), -1);
    EXPECT_EQ(libWrapKaraokeProc(h.get(), nullptr, pcm, 4), -1);
    // The handle is in stereo here, and -2 is a whole number of pairs, so it can only be refused
    // for its sign.
    EXPECT_EQ(libWrapKaraokeProc(h.get(), pcm, pcm, -2), -1);
}

TEST(Karaoke, TypeZeroPassesEverySampleValue) {
    std::vector<int16_t> all;
    // All 65536 values are covered, an even count, so the stereo run also ends on a whole pair.
    for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<int16_t>(v));
    for (int channels : {1, 2}) {
        auto h = Make(44100, channels, 0);
        std::vector<int16_t> out(all.size());
        // 48000 samples is the longest call accepted, so the signal goes through in two calls of
        // 48000 and 17536.
        for (size_t pos = 0; pos < all.size(); pos += 48000) {
            const int n = static_cast<int>(std::min<size_t>(48000, all.size() - pos));
            ASSERT_EQ(libWrapKaraokeProc(h.get(), all.data() + pos, out.data() + pos, n), 0);
        }
        EXPECT_EQ(out, all) << channels;
    }
}

TEST(Karaoke, TypesOutsideTheTableActAsNine) {
    const std::vector<int16_t> voice = Voice(48000, 48000);
    auto nine = Make(48000, 1, 9);
    const std::vector<int16_t> ref = Process(nine.get(), voice, 960);
    // Without this check the comparisons below would also pass if these types simply copied their
    // input.
    EXPECT_NE(ref, voice);
    // Type 3 lies within 1 to 9 and yet behaves as type 9, so the fallback is not just a range
    // check.
    for (int type : {3, 10, 11, 1000, -1, -9}) {
        auto h = Make(48000, 1, type);
        EXPECT_EQ(Process(h.get(), voice, 960), ref) << type;
    }
    auto one = Make(48000, 1, 1);
    EXPECT_NE(Process(one.get(), voice, 960), ref);
}

TEST(Karaoke, LongestCallAndOneBeyond) {
    // Configured for 20 ms frames; a call may still carry up to 48000 samples, with either
    // reverberator and either channel count.
    for (int channels : {1, 2}) {
        for (int type : {1, 5}) {
            auto h = Make(48000, channels, type);
            // 123 marks untouched output. A refused call must leave all of it, and the accepted
            // one must write up to index 47999 and leave index 48000 alone.
            std::vector<int16_t> in = Voice(48000, 48001), out(48001, 123);
            EXPECT_EQ(libWrapKaraokeProc(h.get(), in.data(), out.data(), 48001), -1);
            EXPECT_EQ(out, std::vector<int16_t>(48001, 123));
            EXPECT_EQ(libWrapKaraokeProc(h.get(), in.data(), out.data(), 48000), 0);
            EXPECT_NE(out[47999], 123);
            EXPECT_EQ(out[48000], 123);
        }
    }
}

TEST(Karaoke, RepeatedConfigurationKeepsTheHistories) {
    const std::vector<int16_t> voice = Voice(48000, 2 * 24000);
    for (int type : {1, 5}) {  // a GVerb and a network preset
        auto whole = Make(48000, 2, type);
        // This reference runs in 25 equal frames of 1920. The split run below uses 12 such frames,
        // one of 960 and then five of 4800, so equality also shows that the result does not depend
        // on how the signal is cut.
        const std::vector<int16_t> ref = Process(whole.get(), voice, 1920);

        // The same run with a second configuration half-way, at a different frame size.
        auto h = Make(48000, 2, type);
        std::vector<int16_t> a(voice.begin(), voice.begin() + 24000), b(voice.begin() + 24000, voice.end());
        a = Process(h.get(), a, 1920);
        // Only the frame size changes here. Rate, channels and type stay the same, which is the
        // condition for keeping the histories.
        ASSERT_EQ(libWrapKaraokeParser(h.get(), 48000, 2, type, 4800), 0);
        b = Process(h.get(), b, 4800);
        a.insert(a.end(), b.begin(), b.end());
        EXPECT_EQ(a, ref) << type;

        // A change of type and back starts from zero again: the second half differs.
        auto r = Make(48000, 2, type);
        std::vector<int16_t> c(voice.begin(), voice.begin() + 24000), d(voice.begin() + 24000, voice.end());
        c = Process(r.get(), c, 1920);
        // Passing through type 0 is enough to drop the histories, even though no samples are
        // processed while it is set.
        ASSERT_EQ(libWrapKaraokeParser(r.get(), 48000, 2, 0, 1920), 0);
        ASSERT_EQ(libWrapKaraokeParser(r.get(), 48000, 2, type, 1920), 0);
        d = Process(r.get(), d, 1920);
        EXPECT_NE(d, std::vector<int16_t>(ref.begin() + 24000, ref.end())) << type;
        // ... and equals a fresh handle on that half alone.
        auto fresh = Make(48000, 2, type);
        EXPECT_EQ(d, Process(fresh.get(), std::vector<int16_t>(voice.begin() + 24000, voice.end()), 1920))
            << type;
    }
}

TEST(Karaoke, StereoChannelsStayApart) {
    const int rate = 32000;
    const std::vector<int16_t> left = Voice(rate, rate / 2);
    std::vector<int16_t> right = vyx::testing::Tone(rate, 440.0, rate / 2, 12000.0);
    // The two channels carry different signals, so any leak from one to the other would show up
    // against the mono runs.
    std::vector<int16_t> stereo(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    for (int type = 1; type <= 9; ++type) {
        auto s = Make(rate, 2, type);
        // 2 * 640 interleaved samples hold as many per channel as the mono frames of 640, so both
        // runs cut the signal at the same instants.
        const std::vector<int16_t> both = Process(s.get(), stereo, 2 * 640);
        auto l = Make(rate, 1, type);
        auto r = Make(rate, 1, type);
        const std::vector<int16_t> lo = Process(l.get(), left, 640), ro = Process(r.get(), right, 640);
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(both[2 * i], lo[i]) << "type " << type << " at " << i;
            ASSERT_EQ(both[2 * i + 1], ro[i]) << "type " << type << " at " << i;
        }
    }
}

// Every type at every rate gives a coloured voice of sane level, in each quarter of a second (a
// runaway filter ends in values that convert to nonsense, often to 0).
TEST(Karaoke, EveryTypeAndRateStaysBounded) {
    for (int rate : {8000, 16000, 44100, 48000}) {
        const int frame = rate / 50;
        // Measuring each quarter on its own keeps a filter that breaks down late from hiding
        // behind a normal start.
        const size_t quarter = static_cast<size_t>(rate / 4);
        const std::vector<int16_t> voice = Voice(rate, 4 * quarter);
        for (int type = 1; type <= 9; ++type) {
            auto h = Make(rate, 1, type);
            const std::vector<int16_t> out = Process(h.get(), voice, frame);
            EXPECT_NE(out, voice);
            for (size_t q = 0; q < 4; ++q) {
                const std::span<const int16_t> in(voice.data() + q * quarter, quarter),
                    y(out.data() + q * quarter, quarter);
                // Silent output gives minus infinity here and so fails the lower bound.
                const double ratioDb = 20 * std::log10(vyx::testing::Rms(y) / vyx::testing::Rms(in));
                EXPECT_GT(ratioDb, -12) << "type " << type << " at " << rate << ", quarter " << q;
                EXPECT_LT(ratioDb, 20) << "type " << type << " at " << rate << ", quarter " << q;
                // A runaway filter held by the compressor would sit near -6 dBFS; the voice stays well below.
                EXPECT_LT(vyx::testing::Rms(y), 0.35 * 32768) << "type " << type << " at " << rate;
            }
        }
    }
}

TEST(Karaoke, SilenceAfterTheVoiceBecomesExactSilence) {
    const int rate = 32000;
    const std::vector<int16_t> voice = Voice(rate, rate / 2);
    for (int type = 1; type <= 9; ++type) {
        auto h = Make(rate, 1, type);
        // The output is dropped: this call only fills the filters and the reverb, so that there is
        // a tail to die away.
        Process(h.get(), voice, 320);
        // Twelve seconds let the longest tail fade. The last second must then be exactly zero,
        // which needs the tail to end rather than circulate as tiny values.
        std::vector<int16_t> silence(rate * 12, 0);
        silence = Process(h.get(), silence, 640);
        const std::vector<int16_t> lastSecond(silence.end() - rate, silence.end());
        EXPECT_EQ(lastSecond, std::vector<int16_t>(rate, 0)) << type;
    }
}

// Handles share nothing: two processing at once give what each gives alone.
TEST(Karaoke, HandlesProcessConcurrently) {
    const std::vector<int16_t> voice = Voice(48000, 48000);
    // The references use handles of their own, since a handle that has already run would start the
    // threaded part with history.
    auto refA = Make(48000, 1, 1), refB = Make(48000, 1, 6);
    const std::vector<int16_t> wantA = Process(refA.get(), voice, 960),
                               wantB = Process(refB.get(), voice, 960);
    auto a = Make(48000, 1, 1), b = Make(48000, 1, 6);
    std::vector<int16_t> gotA, gotB;
    // Each thread works on its own handle and result; they share only the constant input, which
    // Process copies.
    std::thread ta([&] { gotA = Process(a.get(), voice, 960); });
    std::thread tb([&] { gotB = Process(b.get(), voice, 960); });
    // Both threads must be joined before the results are read, and before the handles go out of
    // scope.
    ta.join();
    tb.join();
    EXPECT_EQ(gotA, wantA);
    EXPECT_EQ(gotB, wantB);
}

}  // namespace
