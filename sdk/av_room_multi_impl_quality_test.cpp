#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "sdk/room_ext_test_util.h"

namespace korvane::av {
namespace {

using testing::ExtRoomTest;
using testing::PollMain;

// An audio logic whose engine fills the whole statistics buffer with text and no terminator.
class FullEngineStatAudio : public testing::FakeAudioLogic {
public:
    bool GetEngineStat(char* text, int size) override {
        std::memset(text, 'e', static_cast<size_t>(size));
        return true;
    }
};

class QualityTest : public ExtRoomTest {
public:
    void SetUp() override {
        ExtRoomTest::SetUp();
        scripted->audio.Attach(new FullEngineStatAudio);
        Enter();
    }
    tagMEAudioStatDef& Stat() { return scripted->audio->stat; }
    static bool Has(const std::string& text, const char* part) {
        return text.find(part) != std::string::npos;
    }
};

TEST_F(QualityTest, DecoderSectionsFollowTheDecoderCount) {
    struct Case {
        uint32_t count;
        bool sections;
    };
    for (const Case c : {Case{0, false}, Case{7, false}, Case{2, true}}) {
        SCOPED_TRACE(c.count);
        Stat().engineEntryCount = c.count;
        Stat().engineArrays[0][0] = 4;
        Stat().engineArrays[1][0] = 48000;
        Stat().arqWord80 = 9;  // requests, with no receipts
        RoomStatParam p;
        ASSERT_TRUE(room->GetQualityParam(&p));
        EXPECT_EQ(p.decoderCount, c.sections ? c.count : 0u);
        EXPECT_EQ(p.decoders.size(), c.sections ? c.count : 0u);
        const std::string tips = room->GetQualityTips();
        ASSERT_TRUE(Has(tips, "basic info:[tick_count:"));
        ASSERT_TRUE(Has(tips, "audio:========"));
        EXPECT_EQ(Has(tips, "\nrecv:["), c.sections);
        EXPECT_EQ(Has(tips, " arq:["), c.sections);
        EXPECT_EQ(Has(tips, "decodec:"), c.sections);
        if (c.sections) {
            EXPECT_TRUE(Has(tips, "Ratio=0]"));
            EXPECT_TRUE(Has(tips, "[DecodeType=4, SampleRate=48000, ChannelCount=0]"));
        }
        // The engine's text fills its buffer: it is cut one byte short, never read past.
        const size_t at = tips.find("audio custom:========\n");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(tips.size() - at - std::strlen("audio custom:========\n"), 4095u);
    }
}

TEST_F(QualityTest, ReceiveLossRateIsWholePercentOfExpected) {
    struct Case {
        uint32_t expected, received, rate;
    };
    for (const Case c : {Case{200, 150, 25}, Case{0, 0, 0}, Case{10, 12, 0}, Case{3, 2, 33}}) {
        Stat().expected = c.expected;
        Stat().received = c.received;
        RoomStatParam p;
        ASSERT_TRUE(room->GetQualityParam(&p));
        EXPECT_EQ(p.recvAudioLossRate, c.rate) << c.expected << "/" << c.received;
    }
    EXPECT_FALSE(room->GetQualityParam(nullptr));
    std::string offMain = "x";
    std::thread([&] { offMain = room->GetQualityTips(); }).join();
    EXPECT_EQ(offMain, "");
}

TEST_F(QualityTest, StatisticsFiguresArePlausibilityChecked) {
    StatisticsParam& cache = room->StatisticsCache();
    for (uint32_t& v : cache.audio) v = 7;
    for (uint32_t& v : cache.video) v = 8;
    StatisticsParam out;
    out.audio[0] = 99;
    cache.audioQualityEva = 51;
    cache.videoQualityEva = 51;
    EXPECT_FALSE(room->GetStatisticsParam(out));
    EXPECT_EQ(out.audio[0], 99u);  // untouched

    cache.audioQualityEva = 0;
    cache.videoQualityEva = 20;
    cache.further[0] = 100001;
    cache.further[1] = 100000;
    ASSERT_TRUE(room->GetStatisticsParam(out));
    for (uint32_t v : out.audio) EXPECT_EQ(v, 0u);
    for (uint32_t v : out.video) EXPECT_EQ(v, 8u);
    EXPECT_EQ(out.further[0], 0u);
    EXPECT_EQ(out.further[1], 100000u);

    cache.audioQualityEva = 50;
    cache.videoQualityEva = 51;
    ASSERT_TRUE(room->GetStatisticsParam(out));
    for (uint32_t v : out.audio) EXPECT_EQ(v, 7u);
    for (uint32_t v : out.video) EXPECT_EQ(v, 0u);
}

}  // namespace
}  // namespace korvane::av
