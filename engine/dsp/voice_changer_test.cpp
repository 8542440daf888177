/*
 * Drives the voice changer through its public calls on synthetic signals and reads results
 * straight from the record's fields. All tests but the last build Changer objects, which create,
 * reset and configure one state and free it at scope end; those that process audio feed it 20 ms
 * blocks. Effects and buffers carry history between calls, so blocks have to go in in order. The
 * last test runs the pitch/tempo stage alone, without the surrounding record.
 */
#include "engine/dsp/voice_changer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "testing/signals.h"

namespace {

struct Changer {
    void* state = nullptr;
    Changer(int rate, int channels, int kind, int environment) {
        VYX_libVoiceChangerCreate_API(&state);
        VYX_libVoiceChangerReset_API(state);
        VYX_libVoiceChangerCalcu_API(state, rate, channels, kind, environment);
    }
    ~Changer() { VYX_libVoiceChangerFree_API(state); }
    VYX_vc_channel_memory* m() const { return static_cast<VYX_vc_channel_memory*>(state); }
    // Runs one block; answers what came out.
    std::vector<int16_t> Run(std::vector<int16_t> block, int capacity = 40000) {
        std::vector<int16_t> out(capacity);
        // Starts at -1 so that a call that did not write the count shows up: resize would get a
        // huge size and throw.
        int count = -1;
        // block is a by-value copy, since suppression writes into its input; callers can still
        // compare with their own vector or feed it to a second changer.
        VYX_libVoiceChangerRun_API(state, block.data(), static_cast<int>(block.size()), out.data(), capacity,
                                   &count);
        out.resize(count);
        return out;
    }
};

std::vector<int16_t> Slice(const std::vector<int16_t>& v, size_t pos, size_t n) {
    return {v.begin() + static_cast<long>(pos), v.begin() + static_cast<long>(pos + n)};
}

// The expected shifts are the low 16 bits read as signed tenths of a semitone: 0xFFF1 is -15,
// giving -1.5, and 0x001E is 30, giving 3.0. The tempo sits above them in percent: 0x14 is 20, and
// 0xEC as a signed byte is -20. The rows 0x60000005 and 8 must stay as they are, with both custom
// parts zero.
TEST(VoiceChanger, PackedKindsCarryCustomShiftAndTempo) {
    struct Case {
        uint32_t kind;
        int effective;
        float semitones, tempo;
    };
    for (Case c : {Case{0x2000FFF1u, 0, -1.5f, 0.0f}, Case{0x4014001Eu, 1111, 3.0f, 20.0f},
                   Case{0xDFECFFF6u, 1111, -1.0f, -20.0f}, Case{0x60000005u, 0x60000005, 0.0f, 0.0f},
                   Case{8u, 8, 0.0f, 0.0f}}) {
        Changer v(16000, 1, static_cast<int>(c.kind), -1);
        EXPECT_EQ(v.m()->effectiveKind, c.effective) << std::hex << c.kind;
        EXPECT_FLOAT_EQ(v.m()->customSemitones, c.semitones) << std::hex << c.kind;
        EXPECT_FLOAT_EQ(v.m()->customTempo, c.tempo) << std::hex << c.kind;
    }
    Changer packed(16000, 1, 0x4014001E, -1);
    EXPECT_FLOAT_EQ(packed.m()->stage.tempo, 20.0f);
    Changer shift(16000, 1, 0x2000FFF1, -1);
    EXPECT_FLOAT_EQ(shift.m()->stage.semitones, -1.5f);
    EXPECT_FLOAT_EQ(shift.m()->stage.tempo, 0.0f);
}

TEST(VoiceChanger, NoKindNoEnvironmentAndUnknownEnvironmentsCopy) {
    auto speech = vyx::testing::SpeechLike(16000, 320 * 20);
    for (int environment : {-1, 56, 1000}) {
        Changer v(16000, 1, -1, environment);
        for (size_t pos = 0; pos < speech.size(); pos += 320) {
            const auto block = Slice(speech, pos, 320);
            // Kind -1 with environment -1 skips suppression too; otherwise the suppressor changes the
            // block before it is copied.
            if (environment == -1) {
                ASSERT_EQ(v.Run(block), block);
            } else {
                ASSERT_EQ(v.Run(block).size(), 320u);
            }
        }
    }
}

TEST(VoiceChanger, PitchOnlyKindsGiveExactlyNWithLeadingZeros) {
    // A packed shift, the melody and the caller's own shift change the pitch but not the tempo, so
    // each block in must give one block out.
    for (int kind : {0x2000FFF1, 40, 2222}) {
        Changer v(48000, 2, kind, -1);
        if (kind == 2222) {
            // This kind number carries no shift, so the value is written into the stage and the
            // settings are derived again from the fields.
            v.m()->stage.semitones = 4.0f;
            VYX_VoiceChangerCaulc_API(v.m());
        }
        auto tone = vyx::testing::SpeechLike(48000, 1920 * 30);
        std::vector<int16_t> stereo(tone.size());
        for (size_t i = 0; i < tone.size() / 2; ++i) stereo[2 * i] = stereo[2 * i + 1] = tone[i];
        std::vector<int16_t> all;
        for (size_t pos = 0; pos + 1920 <= stereo.size(); pos += 1920) {
            auto out = v.Run(Slice(stereo, pos, 1920));
            ASSERT_EQ(out.size(), 1920u) << "kind " << kind;
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(all.front(), 0);
        const auto first = std::find_if(all.begin(), all.end(), [](int16_t s) { return s != 0; });
        // The stage delays the signal but still has to return full blocks, so the stream opens
        // with zeros.
        EXPECT_GT(first - all.begin(), 100) << "kind " << kind;
        // Measured over the second half, so the silent start does not pull the level down.
        EXPECT_GT(vyx::testing::Rms(std::span(all).subspan(all.size() / 2)), 0.2 * vyx::testing::Rms(tone))
            << "kind " << kind;
    }
}

TEST(VoiceChanger, RatesOutsideTheSuppressorsGoThroughTheWideningResamplers) {
    struct Case {
        int rate, channels;
    };
    for (Case c : {Case{44100, 1}, Case{22050, 2}, Case{11025, 1}, Case{96000, 1}, Case{4000, 1}}) {
        Changer v(c.rate, c.channels, 0x2000FFF1, 2);
        // One 20 ms block over all channels: 22050 / 50 * 2 is 882, and 11025 / 50 truncates to
        // 220. The largest, 1920 at 96000 Hz, stays under the 2112 limit of a call.
        const int n = c.rate / 50 * c.channels;
        auto speech = vyx::testing::SpeechLike(c.rate, static_cast<size_t>(n) * 20);
        double energy = 0;
        for (size_t pos = 0; pos + static_cast<size_t>(n) <= speech.size(); pos += static_cast<size_t>(n)) {
            auto out = v.Run(Slice(speech, pos, static_cast<size_t>(n)));
            ASSERT_EQ(out.size(), static_cast<size_t>(n)) << c.rate;
            energy += vyx::testing::Rms(out);
        }
        EXPECT_GT(energy, 0.0) << c.rate;
    }
}

TEST(VoiceChanger, SlowerTempoGivesMoreBlocksAndASmallOutputLosesNothing) {
    auto speech = vyx::testing::SpeechLike(16000, 320 * 100);
    for (int kind : {8, 11}) {
        Changer wide(16000, 1, kind, -1);
        Changer narrow(16000, 1, kind, -1);
        std::vector<int16_t> a, b;
        for (size_t pos = 0; pos < speech.size(); pos += 320) {
            auto block = Slice(speech, pos, 320);
            auto x = wide.Run(block);
            auto y = narrow.Run(block, 320);
            ASSERT_EQ(x.size() % 320, 0u);
            ASSERT_LE(y.size(), 320u);
            a.insert(a.end(), x.begin(), x.end());
            b.insert(b.end(), y.begin(), y.end());
        }
        // 32000 samples went in, so kind 8 must give more than 48000 and kind 11 more than 64000.
        EXPECT_GT(a.size(), speech.size() * (kind == 8 ? 15 : 20) / 10) << "kind " << kind;
        // The small output got the same samples, the rest waits in the reframing buffer.
        ASSERT_LE(b.size(), a.size());
        EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin()));
        // Samples delivered plus samples still buffered must agree on both sides, so a full output
        // dropped nothing.
        EXPECT_EQ(b.size() + static_cast<size_t>(narrow.m()->reframeFill),
                  a.size() + static_cast<size_t>(wide.m()->reframeFill));
    }
}

TEST(VoiceChanger, SpeechGateDropsUnvoicedBlocks) {
    Changer v(16000, 1, -1, 51);
    std::vector<int16_t> quiet(320);
    int quietOut = 0;
    for (int i = 0; i < 200; ++i) {
        for (size_t k = 0; k < quiet.size(); ++k) quiet[k] = static_cast<int16_t>((k * 7919 + i) % 61) - 30;
        quietOut += static_cast<int>(v.Run(quiet).size());
    }
    // After 200 quiet blocks the gate must be shut; until then, fewer than 40 blocks' worth may
    // have slipped through while it settled.
    EXPECT_EQ(v.Run(quiet).size(), 0u);
    EXPECT_LT(quietOut, 320 * 40);
    auto tone = vyx::testing::Tone(16000, 300, 320 * 10, 8000);
    size_t loud = 0;
    for (size_t pos = 0; pos < tone.size(); pos += 320) loud += v.Run(Slice(tone, pos, 320)).size();
    // Ten blocks of tone went in; two may be lost until the gate opens.
    EXPECT_GE(loud, 320u * 8);
}

TEST(VoiceChanger, EnvironmentsChangeTheBlockAndKeepItsLength) {
    auto speech = vyx::testing::SpeechLike(16000, 320 * 30);
    for (int environment : {0, 1, 2, 3, 4, 5, 8, 14, 25, 36, 44, 49, 50, 52, 53, 54, 55}) {
        Changer v(16000, 1, -1, environment);
        Changer plain(16000, 1, -1, 1000);  // the same suppression, then a copy
        bool differs = false;
        for (size_t pos = 0; pos < speech.size(); pos += 320) {
            auto x = v.Run(Slice(speech, pos, 320));
            auto y = plain.Run(Slice(speech, pos, 320));
            ASSERT_EQ(x.size(), 320u) << "environment " << environment;
            differs = differs || x != y;
        }
        // Environment 0 runs a reverb that was never configured, which leaves the block as it is.
        EXPECT_EQ(differs, environment != 0) << "environment " << environment;
    }
}

TEST(VoiceChanger, AutomaticKindFollowsTheSpeakersPitch) {
    // A 222 Hz voice at 8000 Hz has a lag of 36 samples: kind 4 settles at (36 + 25) / 8 semitones,
    // and the packed kind 1111 adds its custom 3 semitones.
    for (auto [kind, expected] : {std::pair{4, 7.625f}, std::pair{0x4000001E, 7.625f + 3.0f}}) {
        Changer v(8000, 1, kind, -1);
        auto tone = vyx::testing::Tone(8000, 8000.0 / 36, 160 * 200, 12000);
        // 200 blocks let the target settle, as each block with a valid mean lag removes a tenth of
        // the remaining distance.
        for (size_t pos = 0; pos < tone.size(); pos += 160) v.Run(Slice(tone, pos, 160));
        EXPECT_NEAR(v.m()->stage.semitones, expected, 0.05f);
        // Silence keeps the shift.
        for (int i = 0; i < 20; ++i) v.Run(std::vector<int16_t>(160));
        EXPECT_NEAR(v.m()->stage.semitones, expected, 0.05f);
    }
}

TEST(VoiceChanger, StageCopiesOtherChannelCounts) {
    // On the heap because the record holds about 240 kB of buffers.
    auto s = std::make_unique<VYX_VYX_VoiceChangerByVYXZOFTVoice_channel_memory>();
    // Neither 1 nor 2, so the stage has to copy its input. No other setting is filled in, so this
    // path must not depend on one.
    s->channels = 3;
    std::vector<int16_t> in = vyx::testing::Tone(16000, 500, 960);
    std::vector<int16_t> out(960);
    int count = 0;
    VYXZOFTVoiceRun_API(s.get(), in.data(), 960, out.data(), 960, &count);
    EXPECT_EQ(count, 960);
    EXPECT_EQ(out, in);
}

}  // namespace
