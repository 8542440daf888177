// The quality statistics collector: the report message it builds from its content, the device facts,
// what DoReport sends and keeps, and Reset.
#include "report/avg_quality_statistics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/im_channel.h"
#include "report/proto/protoc_decode_test_util.h"
#include "report/recording_im_channel_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "testing/build_tree.h"

namespace korvane::av {
namespace {

namespace qr = korvane::av::quality::report;
using Content = AVGReportContent::tagAVGAllReportContent;

using RecordingChannel = testing::RecordingIMChannel;

// Gives each test a free-standing collector and a recording channel in place of the real
// signalling channel, so counts, levels and content start fresh and what DoReport sends can be
// read back from channel_->sent.
class QualityStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Attach takes over the reference that new creates without adding one, so the fixture's
        // pointer is the owner and no extra Release is needed.
        channel_.Attach(new RecordingChannel);
        // DoReport finds its channel through this static, so it has to be set before a test sends
        // anything.
        IMChannel::_channel = channel_.get();
        AVGQualityStatistics* created = nullptr;
        ASSERT_TRUE(AVGQualityStatistics::CreateInstance(&created));
        stats_.Attach(created);
    }
    // The static outlives the fixture; clearing it here keeps a later test from sending to this
    // test's channel.
    void TearDown() override { IMChannel::_channel = nullptr; }

    // The message the collector builds from its content now.
    qr::AllReportContent Report() {
        // Filling a fresh message straight from the content skips DoReport, so nothing is sent and
        // the device facts and report mark are not completed first.
        qr::AllReportContent message;
        stats_->WithContent([&](Content& c) { c.FillPB(&message); });
        return message;
    }
    // The bytes of the last report sent, parsed back.
    qr::AllReportContent LastSent() {
        qr::AllReportContent message;
        // An EXPECT is used because ASSERT macros need a function returning void. The check below
        // then keeps back() from being called on an empty list, and the caller gets a default
        // message.
        EXPECT_FALSE(channel_->sent.empty());
        if (!channel_->sent.empty()) {
            EXPECT_TRUE(message.ParseFromString(channel_->sent.back().bytes));
        }
        return message;
    }

    AVScopePtr<RecordingChannel> channel_;
    AVScopePtr<AVGQualityStatistics> stats_;
};

TEST_F(QualityStatisticsTest, DefaultContentStillCarriesEveryAlwaysSetField) {
    const qr::AllReportContent m = Report();
    // The has_ calls test presence, not value: a field written as 0 or as an empty text counts as
    // present, while one never written does not.
    EXPECT_TRUE(m.has_dwreportmark());
    EXPECT_TRUE(m.has_basicinfo() && m.has_connectinfo() && m.has_audioquality() &&
                m.has_audiovideoquality() && m.has_videoquality() && m.has_intserverdelay() &&
                m.has_jxcpuusagrate() && m.has_syscpuusagerate() && m.has_roommembercount());
    const qr::BasicInfo& b = m.basicinfo();
    EXPECT_TRUE(b.has_sdevicename() && b.has_dwdevicetype() && b.has_dwcpucount() &&
                b.has_dwlogiccpucount() && b.has_scpufreq() && b.has_dwcpuarch() && b.has_dwcpufeatures() &&
                b.has_sostype() && b.has_sapn() && b.has_dwnettype() && b.has_sappidat3rd() &&
                b.has_sidentifier() && b.has_ddwtinyid() && b.has_dwappinfotag1() && b.has_dwappinfotag2() &&
                b.has_dwappid() && b.has_dwsdkversion() && b.has_dwenteranswervalue());
    // A repeated field has no presence flag, so an empty address set shows as size 0.
    EXPECT_EQ(b.dwclientip_size(), 0);
    // ConnectInfo: all but 16, 18, 34 and 35, by field number on the wire.
    const std::string connect = m.connectinfo().SerializeAsString();
    std::vector<int> numbers;
    // Walks the encoded fields. A key is a varint whose low 3 bits give the wire type and whose
    // remaining bits give the field number. Field 17 as a varint has key 17 * 8 = 136, stored as
    // 0x88 0x01: 0x08 plus 1 << 7 gives 136, and 136 >> 3 is 17.
    for (size_t at = 0; at < connect.size();) {
        uint64_t key = 0;
        int shift = 0;
        while (at < connect.size()) {
            const auto byte = static_cast<uint8_t>(connect[at++]);
            key |= uint64_t{byte & 0x7Fu} << shift;
            shift += 7;
            if (!(byte & 0x80)) break;
        }
        numbers.push_back(static_cast<int>(key >> 3));
        // Wire type 2 is length-delimited. The length is read as a single byte, which holds for a
        // text under 128 bytes; the added 1 steps over the length byte itself.
        if ((key & 7) == 2) {  // the one text: its length then its bytes
            at += static_cast<uint8_t>(connect[at]) + 1;
        } else {
            // Skips a varint value: the condition itself moves on and stops after the first byte
            // without the high bit, so the body stays empty. Fixed-width wire types would not be
            // skipped correctly here.
            while (at < connect.size() && (static_cast<uint8_t>(connect[at++]) & 0x80)) {
            }
        }
    }
    std::vector<int> expected;
    // Leaves 38 numbers in ascending order. The vectors are compared in order, so a missing,
    // extra, repeated or misplaced field fails the test.
    for (int n = 1; n <= 42; ++n)
        if (n != 16 && n != 18 && n != 34 && n != 35) expected.push_back(n);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(m.connectinfo().ddwerrcode(), 10001u);
    // Histograms never filled are present and empty.
    EXPECT_EQ(m.intserverdelay().ByteSizeLong(), 0u);
    EXPECT_EQ(m.audioquality().audiojitter().ByteSizeLong(), 0u);
    // A sampled average is left out while its count is 0, whereas the plain items beside it are
    // written even when they are 0.
    EXPECT_FALSE(m.audioquality().audiobasicinfo().has_dwavgsendloss());
    EXPECT_TRUE(m.audioquality().audiobasicinfo().has_dwaudioitem5());
    EXPECT_TRUE(m.audioquality().audioqualityrate().has_dwqualitypair7());
}

// A share is count * 200 / total in whole numbers, so a full bucket reads 200, not 100.
TEST_F(QualityStatisticsTest, HistogramsReportTwiceThePercentageAndCountAValueAtALimitLow) {
    stats_->WithContent([](Content& c) {
        c.intServerDelay.AddValue(50);    // = limit 1: bucket 1
        c.intServerDelay.AddValue(51);    // bucket 2
        c.intServerDelay.AddValue(5000);  // above every limit: bucket 8
        c.audioQuality.audioJitter.AddValue(0);
        c.audioQuality.audioJitter.AddValue(301);
        c.audioQuality.audioJitter.AddValue(301);
        c.audioQuality.audioJitter.AddValue(301);
        // The array counts from 0 and the message fields from 1, so index 2 comes out as dwCount3.
        // The total is set by hand because AddValue is bypassed.
        c.videoQuality.cameraVFRenderInteval.dwRange[2] = 5;  // raw counts, not shares
        c.videoQuality.cameraVFRenderInteval.dwTotal = 5;
    });
    const qr::AllReportContent m = Report();
    const qr::IntServerDelay& d = m.intserverdelay();
    // One value of three: 1 * 200 / 3 = 66, with the remainder dropped, so the three shares add up
    // to 198.
    EXPECT_EQ(d.dwrange1(), 66u);
    EXPECT_EQ(d.dwrange2(), 66u);
    EXPECT_EQ(d.dwrange8(), 66u);
    // Once a histogram holds a value, its empty buckets are written as 0 instead of being left
    // out.
    EXPECT_TRUE(d.has_dwrange3());
    EXPECT_EQ(d.dwrange3(), 0u);
    // One value of four gives 50, and the three values of 301 in bucket 4 give 150.
    EXPECT_EQ(m.audioquality().audiojitter().dwrange1(), 50u);
    EXPECT_EQ(m.audioquality().audiojitter().dwrange4(), 150u);
    // As a share, 5 of 5 would read 200; the plain 5 shows that this record sends its counts
    // unscaled.
    EXPECT_EQ(m.videoquality().cameravfrenderinteval().dwcount3(), 5u);
    EXPECT_TRUE(m.videoquality().cameravfrenderinteval().has_dwcount8());
}

TEST_F(QualityStatisticsTest, CopiedSharesReplaceTheRecordOnlyWhenTheySumAboveZero) {
    stats_->WithContent([](Content& c) {
        // The reference matters: a copy would take the changes and leave the content untouched.
        auto& loss = c.audioVideoQuality.audioVideoSendLossPackRate;
        loss.AddValue(0);
        loss.CopyShares(0, 0);  // all zero: what AddValue gathered stays
        EXPECT_EQ(loss.dwTotal, 1u);
        EXPECT_EQ(loss.dwRange[0], 1u);
        // Bucket 1 in the top byte of word 0, bucket 8 in the low byte of word 1.
        c.audioQuality.audioSendBitRate.CopyShares((191u << 24) | (63u << 16), 1u);
    });
    // Copied by value because Report() returns a temporary that is gone at the end of this
    // statement.
    const qr::AudioSendBitRate m = Report().audioquality().audiosendbitrate();
    // The shares 191, 63 and 1 add up to 255, which serves as the total. Bucket 1 becomes 191 *
    // 200 / 255 = 149, bucket 2 becomes 49, and bucket 8 rounds down to 0.
    EXPECT_EQ(m.dwrange1(), 191u * 200 / 255);
    EXPECT_EQ(m.dwrange2(), 63u * 200 / 255);
    EXPECT_EQ(m.dwrange8(), 200u / 255);
    // The one value added before the all-zero copy still fills bucket 1: 1 of 1 gives 200.
    EXPECT_EQ(Report().audiovideoquality().audiovideosendlosspackrate().dwrange1(), 200u);
}

TEST_F(QualityStatisticsTest, AveragesAppearOnlyOnceSampled) {
    stats_->WithContent([](Content& c) {
        // In the content the dwAvg fields hold running sums; the division by the sample count
        // happens when the message is filled.
        c.connectInfo.dwAvgRoomLoss = 10;
        c.connectInfo.dwAvgHelloRtt = 301;
        c.connectInfo.dwRoomStatCount = 3;
        c.audioQuality.audioBasicInfo.dwAvgSendLoss = 9;
        c.audioQuality.audioBasicInfo.dwAudioStatCount = 2;
        c.audioQuality.audioQualityRate.SetAAudioQuality(0x0001020304050607ull, 0x00F0E0D0C0B0A090ull);
    });
    const qr::AllReportContent m = Report();
    // 10 / 3 gives 3 and 301 / 3 gives 100; fractions are dropped.
    EXPECT_EQ(m.connectinfo().dwavgroomloss(), 3u);
    EXPECT_EQ(m.connectinfo().dwavghellortt(), 100u);
    EXPECT_EQ(m.audioquality().audiobasicinfo().dwavgsendloss(), 4u);
    // With a sample count above 0, an average whose sum is 0 is reported as 0.
    EXPECT_EQ(m.audioquality().audiobasicinfo().dwavgrecvloss(), 0u);
    const qr::AudioQualityRate& q = m.audioquality().audioqualityrate();
    // Each pair puts a byte of the first word above the same byte of the second: 0x01 and 0xF0
    // make 0x01F0. The pairs run downwards from byte 6, so pair 7 takes byte 0.
    EXPECT_EQ(q.dwqualitypair1(), 0x01F0u);  // byte 6 of each word
    EXPECT_EQ(q.dwqualitypair7(), 0x0790u);  // byte 0 of each word
}

TEST_F(QualityStatisticsTest, DoReportSendsTypeOneWithoutCallbackAfterMendingTheContent) {
    // The addresses are added as 5 then 3 but expected as 3 then 5: the set reports them in
    // ascending order, whatever the order of arrival.
    stats_->AddClientIP(5);
    stats_->AddClientIP(3);
    stats_->SetBasicServerValue(0x1FF);
    stats_->WithContent([](Content& c) {
        // The two values sit on either side of the limit: 100001 is sent as 0, while 100000 goes
        // through unchanged.
        c.connectInfo.dwConnItem40 = 100001;
        c.connectInfo.dwConnItem41 = 100000;
    });
    stats_->DoReport();
    // An ASSERT, since the lines below index sent[0] and must not run on an empty list.
    ASSERT_EQ(channel_->sent.size(), 1u);
    EXPECT_EQ(channel_->sent[0].type, 1);
    EXPECT_FALSE(channel_->sent[0].withCallback);
    const qr::AllReportContent m = LastSent();
    EXPECT_EQ(m.dwreportmark(), 2u);
    ASSERT_EQ(m.basicinfo().dwclientip_size(), 2);
    EXPECT_EQ(m.basicinfo().dwclientip(0), 3u);
    EXPECT_EQ(m.basicinfo().dwclientip(1), 5u);
    EXPECT_EQ(m.basicinfo().dwenteranswervalue(), 0xFFu);
    EXPECT_EQ(m.connectinfo().dwconnitem40(), 0u);
    EXPECT_EQ(m.connectinfo().dwconnitem41(), 100000u);
    EXPECT_EQ(m.connectinfo().dwdevinfoconst(), 5000u);
    EXPECT_EQ(m.connectinfo().ddwerrcode(), 10001u);
    // The machine's facts: this machine names itself x86_64.
    CMacDevInfo dev;
    // Compared with a second reading of the same machine, so the test holds on whatever host runs
    // it.
    EXPECT_EQ(m.basicinfo().sdevicename(), dev.getDevName());
    EXPECT_EQ(m.basicinfo().dwdevicetype(), AVGQualityStatistics::DeviceTypeOf(dev.getDevName()));
#if defined(__x86_64__)
    EXPECT_EQ(m.basicinfo().dwdevicetype(), 5u) << "a Linux PC reports the desktop kind";
#endif
    EXPECT_EQ(m.basicinfo().scpufreq(), dev.getCpuFreq() + "MHz");
    // The count is reported in its low 8 bits: 300 logical processors would read 44.
    EXPECT_EQ(m.basicinfo().dwlogiccpucount(), dev.getLogicCpuCnt() & 0xFF);
    EXPECT_EQ(m.basicinfo().sapn(), "AP_WIFI");
}

TEST_F(QualityStatisticsTest, DeviceTypeTakesTheFirstMatchingRow) {
    const struct {
        const char* model;
        uint32_t type;
    } rows[] = {{"iPhone12,1", 2},  {"iPod7,1", 4},     {"iTouch", 4},     {"iPad8,1", 3}, {"x86_64", 5},
                {"iPad-iPhone", 2}, {"iPod x86_64", 4}, {"MacBookPro", 0}, {"", 0},        {"aarch64", 0}};
    for (const auto& row : rows)
        EXPECT_EQ(AVGQualityStatistics::DeviceTypeOf(row.model), row.type) << row.model;
}

TEST_F(QualityStatisticsTest, DebugLevelKeepsExactlyTheBytesSentAndReleaseKeepsNone) {
    // Must exist before the path is built and before the first saved report, because the collector
    // takes its directory from the log writer at that point.
    testing::SdkLogCapture log;  // the log directory is the report directory
    const std::string path =
        LogWriter::GetInstance()->GetLogFileDir() + "/" + AVGQualityStatistics::kReportFileName;
    // The collector starts at the release level, so this report is sent but leaves no file.
    stats_->DoReport();
    EXPECT_FALSE(std::filesystem::exists(path));
    stats_->SetReportLevel(REPORT_LEVEL_DEBUG);
    stats_->WithContent([](Content& c) { c.basicInfo.sIdentifier = "alice"; });
    stats_->DoReport();
    // Both reports went out: the level decides about the local copy, not about sending.
    ASSERT_EQ(channel_->sent.size(), 2u);
    std::ifstream in(path, std::ios::binary);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), channel_->sent.back().bytes);
    // Protobuf stores text as plain bytes, so the name can be found directly; this also rules out
    // a match between two empty strings.
    EXPECT_NE(kept.str().find("alice"), std::string::npos);
}

TEST_F(QualityStatisticsTest, ResetStartsAFreshRoomButKeepsLevelReporterAndVersion) {
    AVScopePtr<IAVGQualityStatisticsReporter> reporter;
    reporter.Attach(new IAVGQualityStatisticsReporter);
    EXPECT_TRUE(stats_->SetReporter(reporter.get()));
    // One reference is the test's and one is the collector's.
    EXPECT_EQ(reporter->GetRefCount(), 2);
    stats_->SetReportLevel(REPORT_LEVEL_DEBUG);
    stats_->SetAppVersion("2.1");
    // The audio figures are taken separately: 10 is added and counted, while -3 is neither added
    // nor counted.
    stats_->AddAudioSample(10, -3);
    // Video figures are added without a sign check, so -1 becomes the largest 64-bit value, and
    // the pair counts as one sample.
    stats_->AddVideoSample(-1, 4, true);
    // The meaning of the value depends on the operation: the voice change is counted as one use
    // despite the 0, while the beauty parameter stores its 7 and also sets the enable flag.
    stats_->UpdateTimes(AVGReportContent::kOpChangeVoice, 0);
    stats_->UpdateTimes(AVGReportContent::kOpBeautyParam, 7);
    stats_->SetManagerRoomID(1, 2);
    stats_->AddClientIP(9);
    {
        // The maps are public, so the caller takes their lock. The inner scope releases it before
        // the later calls, as a std::mutex must not be locked again by the thread that holds it.
        std::lock_guard<std::mutex> guard(stats_->m_mapsLock);
        stats_->m_audioSyncMap[1] = 2;
    }
    const auto acc = stats_->GetAccumulators();
    EXPECT_EQ(acc.audioSendSum, 10u);
    EXPECT_EQ(acc.audioSendCount, 1u);
    EXPECT_EQ(acc.audioRecvCount, 0u);
    EXPECT_EQ(acc.m_subVideoAvgSendBitrate, ~uint64_t{0});  // sign-extended
    EXPECT_EQ(acc.m_subVideoCount, 1u);
    stats_->WithManagerReport([](AVGReportContent::tagAVGManagerReportInfo& r) {
        EXPECT_EQ(r.dwChangeVoiceTimes, 1u);
        EXPECT_EQ(r.nBeautyParam, 7u);
        EXPECT_EQ(r.dwisEnableBeauty, 1u);
        EXPECT_EQ(r.ddwRoomIDEx, 2u);
    });
    // Gives the collector a filled message and a set report mark, so that Reset has something to
    // clear.
    stats_->DoReport();

    stats_->Reset();
    EXPECT_EQ(stats_->GetReportLevel(), REPORT_LEVEL_DEBUG);
    EXPECT_EQ(stats_->GetAppVersion(), "2.1");
    EXPECT_EQ(reporter->GetRefCount(), 2);
    EXPECT_EQ(stats_->GetAccumulators().audioSendSum, 0u);
    EXPECT_TRUE(stats_->m_audioSyncMap.empty());
    stats_->WithManagerReport([](AVGReportContent::tagAVGManagerReportInfo& r) {
        EXPECT_EQ(r.dwChangeVoiceTimes, 0u);
        EXPECT_EQ(r.ddwRoomIDEx, 0u);
    });
    // The message starts empty again: the old client address and report mark are gone.
    const qr::AllReportContent m = Report();
    EXPECT_EQ(m.basicinfo().dwclientip_size(), 0);
    EXPECT_EQ(m.dwreportmark(), 0u);
    // Passing null gives back the collector's reference, which brings the count down to 1.
    EXPECT_TRUE(stats_->SetReporter(nullptr));
    EXPECT_EQ(reporter->GetRefCount(), 1);
}

TEST_F(QualityStatisticsTest, DebuggingTextAndFileCarryTheFactsAndAverages) {
    testing::SdkLogCapture log;
    stats_->AddCpuSample(30, 50);  // level 1: not taken
    stats_->SetReportLevel(REPORT_LEVEL_DEBUG);
    stats_->AddCpuSample(30, 0);  // one figure missing: not taken
    stats_->AddCpuSample(30, 50);
    // The two accepted samples sum to 70 and 120, which the file below turns into averages of 35
    // and 60.
    stats_->AddCpuSample(40, 70);
    stats_->AddFrameRateSample(15, 12, false);
    // The received figure of 0 is not counted, so its average is written as 0 although there is no
    // sample to divide by.
    stats_->AddAudioSample(4000, 0);
    const auto acc = stats_->GetAccumulators();
    EXPECT_EQ(acc.cpuCount, 2u);
    EXPECT_EQ(acc.appCpuSum, 70u);
    EXPECT_EQ(acc.encodeFrameRateCount, 1u);

    stats_->SetAppVersion("3.0");
    stats_->SetManagerRoomID(4242, 424243);
    stats_->UpdateTimes(AVGReportContent::kOpScreenShare, 0);
    stats_->WithContent([](Content& c) {
        c.basicInfo.ddwTinyID = 1001;
        c.basicInfo.dwAppID = 1400000001;
        c.connectInfo.dwEndResult = 121;
    });
    // Position matters here: the application and user ids are values 5 and 6, the version is 13,
    // the room ids are 15 and 16, the result codes are 21 and 22, and the screen share count is
    // last. Unset texts keep their place as empty values between the bars.
    EXPECT_EQ(stats_->GetReportData(),
              "0|0|0|0|1400000001|1001|0|0|0||||3.0|1.0|4242|424243|0|0|0|0|10001|121|0|0|0|0|0|1");

    stats_->WriteDataToFile();
    stats_->WriteDataToFile();
    EXPECT_EQ(stats_->GetReportCount(), 2);
    const std::string dir = LogWriter::GetInstance()->GetLogFileDir();
    std::string text;
    // The file name contains the day, so the test searches by prefix and suffix instead of working
    // out the date itself.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The size check comes before the subtraction: size() is unsigned, and a name shorter than
        // the 11-character suffix would wrap round and make substr throw.
        if (name.rfind("KEVSDK_", 0) == 0 && name.size() > 11 &&
            name.substr(name.size() - 11) == "_report.log") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
        }
    }
    // Two lines in one file show that the second call appends and does not replace the first.
    EXPECT_EQ(testing::SdkLogCapture::CountOf(text, "\nReportTime:"), 2) << text;
    EXPECT_NE(text.find("\tAppCpu:35\tSysCpu:60\tEncodeFps:15\tDecodeFps:12\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tAudioSend:4000\tAudioRecv:0"), std::string::npos) << text;
}

TEST_F(QualityStatisticsTest, ProcessWideCollectorIsSlotEight) {
    AVGQualityStatistics* a = nullptr;
    AVGQualityStatistics* b = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&a));
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&b));
    EXPECT_EQ(a, b);
    // Each GetInstance call added a reference, so each pointer is released once even though both
    // are the same object.
    a->Release();
    b->Release();
}

TEST_F(QualityStatisticsTest, ContentWritesFromSeveralThreadsAreSerialised) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                // The addresses must be distinct, because a set drops duplicates. With i below
                // 200, the blocks starting at 0, 1000, 2000 and 3000 cannot overlap, which gives 4
                // * 200 = 800 entries.
                stats_->AddClientIP(static_cast<uint32_t>(t * 1000 + i));
                stats_->WithContent([](Content& c) { c.roomMemberCount.AddValue(3); });
            }
        });
    // Reports are built while the threads are still writing, so serialising overlaps with changes
    // to the address set and the histogram.
    for (int i = 0; i < 20; ++i) stats_->DoReport();
    for (auto& th : threads) th.join();
    // Sent after the joins, so this last report holds every write; the earlier ones may have
    // caught any part of them.
    stats_->DoReport();
    const qr::AllReportContent m = LastSent();
    EXPECT_EQ(m.basicinfo().dwclientip_size(), 800);
    // All 800 values are 3 and land in bucket 1, so its share is the full 200, not the count.
    EXPECT_EQ(m.roommembercount().dwrange1(), 200u);
}

TEST_F(QualityStatisticsTest, ProtocReadsTheSentReport) {
    stats_->AddClientIP(3);
    stats_->WithContent([](Content& c) {
        c.basicInfo.sIdentifier = "alice";
        // This is 2 to the power 57, so a field cut to 32 bits would come out as 0.
        c.basicInfo.ddwTinyID = 144115188075855872ull;
        c.connectInfo.dwEndResult = 121;
        c.roomMemberCount.AddValue(3);
    });
    stats_->DoReport();
    ASSERT_EQ(channel_->sent.size(), 1u);
    // Decodes with protoc from the schema file, independently of the generated classes that wrote
    // the bytes, so field names and numbers are checked against the schema.
    const std::string text =
        testing::ProtocDecode(VYX_PROTOC, VYX_QUALITY_PROTO_DIR, "quality_report.proto",
                              "korvane.av.quality.report.AllReportContent", channel_->sent[0].bytes);
    for (const char* expected :
         {"dwReportMark: 2", "sIdentifier: \"alice\"", "ddwTinyID: 144115188075855872", "dwClientIP: 3",
          "dwEndResult: 121", "ddwErrcode: 10001", "dwDevInfoConst: 5000",
          "roomMemberCount {\n  dwRange1: 200", "intServerDelay {\n}"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

}  // namespace
}  // namespace korvane::av
