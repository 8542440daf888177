#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "report/avg_quality_statistics.h"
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
        // The engine's text fills its buffer: it is cut one byte short, never read past; the figures
        // of this system follow on a line of their own.
        const size_t at = tips.find("audio custom:========\n");
        const size_t figures = tips.find("\nfigures:[");
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(figures, std::string::npos);
        EXPECT_EQ(figures - at - std::strlen("audio custom:========\n"), 4095u);
    }
}

// The net line reads as it always has, the transport's hold and the packet length the engine packs
// on their own line (the hold only while the transport is on); the qos line's PackMS is the room's
// parameter.
TEST_F(QualityTest, TheTipsLinesHoldTheirOwnFiguresAndNewOnesGoOnALineOfTheirOwn) {
    logic->paras.udtRecvHoldMs = 37;
    logic->paras.recvQueue = 4;
    logic->paras.recvMode = 2;
    struct Case {
        uint8_t udt;
        const char* figures;
    };
    for (const Case c :
         {Case{0, "\nfigures:[udt_hold=0, packed_ms="}, Case{1, "\nfigures:[udt_hold=37, packed_ms="}}) {
        SCOPED_TRACE(int{c.udt});
        logic->paras.udtEnable = c.udt;
        const std::string tips = room->GetQualityTips();
        EXPECT_TRUE(Has(tips, " recvq=4 mode=2]\n network[clientIP=")) << tips.substr(0, 600);
        EXPECT_TRUE(Has(tips, c.figures));
        EXPECT_TRUE(Has(tips, ",PackMS=0,FEC NM=")) << "the room's parameter, not the engine's default";
        EXPECT_EQ(tips.find("udt_hold"), tips.find("\nfigures:[") + std::strlen("\nfigures:["));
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

// The receive loss rate counts the packets expected that did not arrive; the engine's member reports
// (each sender's loss of its own voice packets, which the quality event weighs) do not change it.
TEST_F(QualityTest, ReceiveLossRateIsTheConnectionsCountWhateverTheMembersReport) {
    struct Case {
        uint32_t expected, received;
        std::vector<uint32_t> memberLosses;
        uint32_t rate;
    };
    const Case cases[] = {
        {100, 100, {2000}, 0},
        {100, 100, {2000, 1000}, 0},
        {100, 70, {2000}, 30},
        {100, 90, {0}, 10},
    };
    for (const Case& c : cases) {
        Stat().expected = c.expected;
        Stat().received = c.received;
        Stat().reportCount = static_cast<uint32_t>(c.memberLosses.size());
        for (size_t i = 0; i < c.memberLosses.size(); ++i) {
            Stat().reports[i] = MEReportDef();
            Stat().reports[i].dwKeyLow = static_cast<uint32_t>(i + 5);
            Stat().reports[i].rrRest[0] = c.memberLosses[i];
        }
        RoomStatParam p;
        ASSERT_TRUE(room->GetQualityParam(&p));
        EXPECT_EQ(p.recvAudioLossRate, c.rate) << c.received << " of " << c.expected;
    }
    Stat().reportCount = 0;
}

TEST_F(QualityTest, StatisticsFiguresComeFromTheQualityStatisticsAndArePlausibilityChecked) {
    AVGQualityStatistics* raw = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&raw));
    AVScopePtr<AVGQualityStatistics> stats;
    stats.Attach(raw);
    // The collector's content as the session and the report fill it: the audio shares with their
    // evaluation in 1/256 (the quality pair's high byte), the video shares and evaluation as they are.
    const auto fill = [&](uint32_t audioShare, uint32_t audioEva, uint32_t videoShare, uint32_t videoEva,
                          uint32_t further0, uint32_t further1) {
        stats->Reset();
        stats->WithContent([&](AVGReportContent::tagAVGAllReportContent& c) {
            uint64_t first = audioEva;
            for (int byte = 1; byte <= 6; ++byte) first |= uint64_t{audioShare} << (8 * byte);
            c.audioQuality.audioQualityRate.SetAAudioQuality(first, 0x01010101010101ull);
            for (size_t i = 0; i < 6; ++i) c.videoQuality.audioQualityInAV.dwRange[i] = videoShare;
            c.videoQuality.audioQualityInAV.dwRange[6] = videoEva;
            c.connectInfo.dwConnItem40 = further0;
            c.connectInfo.dwConnItem41 = further1;
        });
    };

    // Both evaluations out of range: refused, the output untouched.
    fill(7, 51, 8, 51, 0, 0);
    StatisticsParam out;
    out.audio[0] = 99;
    EXPECT_FALSE(room->GetStatisticsParam(out));
    EXPECT_EQ(out.audio[0], 99u);

    struct Case {
        uint32_t audioEva, videoEva, further0, further1;
        uint32_t audio, video, outFurther0, outFurther1;
    };
    for (const Case c : {Case{0, 20, 100001, 100000, 0, 8, 0, 100000}, Case{50, 51, 3, 4, 7, 0, 3, 4},
                         Case{1, 1, 0, 0, 7, 8, 0, 0}}) {
        SCOPED_TRACE(c.audioEva);
        fill(7, c.audioEva, 8, c.videoEva, c.further0, c.further1);
        ASSERT_TRUE(room->GetStatisticsParam(out));
        for (uint32_t v : out.audio) EXPECT_EQ(v, c.audio);
        for (uint32_t v : out.video) EXPECT_EQ(v, c.video);
        EXPECT_EQ(out.audioQualityEva, c.audioEva);
        EXPECT_EQ(out.videoQualityEva, c.videoEva);
        EXPECT_EQ(out.further[0], c.outFurther0);
        EXPECT_EQ(out.further[1], c.outFurther1);
    }
    stats->Reset();
}

}  // namespace
}  // namespace korvane::av
