/*
 * Checks the type table and the block-wise run against a double that logs its calls; a last test,
 * outside the fixture, sends a tone through and looks at the resulting samples. The fixture
 * installs the double and empties the log before each of its tests, but the selection and the
 * changer instance live as long as the process, so a test selects the type it needs before it runs
 * the changer.
 */
#include "ptt/ptt_voice_change.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vyx::ptt {
namespace {

// A voice changer double that records its calls and negates the samples it processes.
struct ChangerLog {
    int creates = 0;
    int resets = 0;
    std::vector<std::vector<int>> calcu;
    std::vector<int> runs;  // block lengths
} g_log;

// The address of a static object is enough as an instance: it is not null, so setVoiceType does
// not create another, and the double's functions never read through it.
int Create(void** instance) {
    ++g_log.creates;
    static int instanceTag;
    *instance = &instanceTag;
    return 0;
}
void Reset(void*) {
    ++g_log.resets;
}
void Calcu(void*, int rate, int channels, int kind, int environment) {
    g_log.calcu.push_back({rate, channels, kind, environment});
}
void RunBlock(void*, const int16_t* in, int count, int16_t* out, int* outCount) {
    g_log.runs.push_back(count);
    // Negation makes a run visible in the samples and undoes itself after two runs, which the
    // in-place test relies on.
    for (int i = 0; i < count; ++i) out[i] = static_cast<int16_t>(-in[i]);
    *outCount = count;
}

class PttVoiceChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = {};
        SetPttVoiceChangerApi({&Create, &Reset, &Calcu, &RunBlock});
    }
};

TEST_F(PttVoiceChangeTest, TypeTable) {
    struct Row {
        int type, kind, environment;
    };
    // 536936433 is 0x2000FFF1 in decimal. The last two rows lie just outside 0..12 and must give
    // -1 and -1 like type 0.
    const Row rows[] = {{0, -1, -1}, {1, 4, -1},  {2, 5, -1},         {3, -1, 2},   {4, 13, -1},
                        {5, -1, 9},  {6, -1, 5},  {7, 536936433, 50}, {8, 13, 1},   {9, 10, 20},
                        {10, 10, 4}, {11, 6, -1}, {12, 15, -1},       {13, -1, -1}, {-1, -1, -1}};
    for (const Row& r : rows) {
        EXPECT_EQ(CaluVoiceType(r.type), r.kind) << r.type;
        EXPECT_EQ(PttVoiceKind(), r.kind);
        EXPECT_EQ(PttVoiceEnvironment(), r.environment) << r.type;
    }
}

TEST_F(PttVoiceChangeTest, SelectionConfiguresOneChangerAndRunsIn20MsBlocks) {
    // 960 samples are three blocks of 320 at 16000 Hz, so two passes give six runs and a count of
    // 1920.
    std::vector<int16_t> pcm(960, 100);
    int outCount = 0;
    for (int type : {13, -1}) {
        setVoiceType(type, 16000, 1);
        EXPECT_EQ(g_log.calcu.back(), (std::vector<int>{16000, 1, -1, -1}));
        VYX_PTT_VoiceChangerRun(pcm.data(), 960, pcm.data(), &outCount);
    }
    EXPECT_EQ(g_log.creates, 1) << "one changer for the process";
    EXPECT_EQ(g_log.resets, 2);
    EXPECT_EQ(g_log.runs, std::vector<int>(6, 320)) << "an unknown type still runs the changer";
    EXPECT_EQ(outCount, 1920) << "output counts add up and are not reset";
    EXPECT_EQ(pcm.front(), 100) << "negated twice";

    // At 8000 Hz a block shrinks to 160 samples, so 320 samples make two runs.
    setVoiceType(9, 8000, 1);
    EXPECT_EQ(g_log.calcu.back(), (std::vector<int>{8000, 1, 10, 20}));
    g_log.runs.clear();
    VYX_PTT_VoiceChangerRun(pcm.data(), 320, pcm.data(), &outCount);
    EXPECT_EQ(g_log.runs, (std::vector<int>{160, 160}));

    setVoiceType(0, 16000, 1);
    g_log.runs.clear();
    VYX_PTT_VoiceChangerRun(pcm.data(), 960, pcm.data(), &outCount);
    EXPECT_TRUE(g_log.runs.empty()) << "type 0 never calls the changer";
    EXPECT_EQ(PttVoiceType(), 0);
}

}  // namespace
}  // namespace vyx::ptt

namespace vyx::ptt {
namespace {

// Without a double the engine's own changer does the work: a pitch change keeps the length and
// changes the samples.
TEST(PttEngineVoiceChangeTest, EngineChangerIsInstalledByDefault) {
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 16000));
    }
    setVoiceType(11, 16000, 1);  // a pitch-only kind
    std::vector<int16_t> out(tone.size());
    int outCount = 0;
    VYX_PTT_VoiceChangerRun(tone.data(), static_cast<int>(tone.size()), out.data(), &outCount);
    EXPECT_EQ(outCount, static_cast<int>(tone.size()));
    EXPECT_NE(std::vector<int16_t>(out.begin() + 8000, out.end()),
              std::vector<int16_t>(tone.begin() + 8000, tone.end()));
    // Mean square over the last 8000 samples: the limit of 1e5 corresponds to an RMS of about 316,
    // far below the input tone's 8000 / sqrt(2), about 5657.
    double energy = 0;
    for (size_t i = 8000; i < out.size(); ++i) energy += static_cast<double>(out[i]) * out[i];
    EXPECT_GT(energy / 8000, 1e5);  // the changed voice is not silence
}

}  // namespace
}  // namespace vyx::ptt
