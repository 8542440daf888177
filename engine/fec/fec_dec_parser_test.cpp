#include "engine/fec/fec_dec_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/fec/fec_enc_parser.h"
#include "engine/fec/fec_test_util.h"
#include "engine/fec/loss_window.h"
#include "engine/fec/rate_statistics.h"
#include "engine/graph/test_nodes.h"
#include "engine/os/tick_count.h"

namespace {

using namespace TE;
using namespace TE::fectest;

// The packets an encoder with (n, m) sends for voice sequences [first, first + count).
std::vector<CRefPtr<CDatBuf>> Encode(int n, int m, uint16_t first, int count, bool merge = false,
                                     std::vector<int> sizes = {}) {
    PoolNotify notify;
    CFECEncParser enc;
    enc.SetParserNotify(&notify);
    enc.SetRSPacketRedundance(n, m, false);
    enc.SetMergePacketMode(merge);
    enc.StartParser();
    std::vector<CRefPtr<CDatBuf>> out;
    for (int i = 0; i < count; ++i) {
        const int size = sizes.empty() ? 30 + (i * 17) % 50 : sizes[static_cast<size_t>(i) % sizes.size()];
        enc.ProcessInput(0, VoiceBuf(static_cast<uint16_t>(first + i), size));
        for (;;) {
            CRefPtr<CDatBuf> b = MakeRefObj<CDatBuf>();
            const int rc = enc.ProcessOutput(0, b);
            if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
            // A copy as it arrives over the network.
            CRefPtr<CDatBuf> copy = Buf(BytesOf(b), 2560);
            copy->m_nFlags = DBF_NET_ENTRY;
            copy->m_nUidLo = 77;
            out.push_back(copy);
        }
    }
    return out;
}

struct DecFixture {
    PoolNotify notify;
    CFECDecParser dec;
    DecFixture() {
        dec.SetParserNotify(&notify);
        dec.StartParser();
    }
    struct Out {
        Bytes bytes;
        uint32_t flags;
    };
    std::vector<Out> Feed(CDatBuf* b) {
        dec.ProcessInput(0, b);
        std::vector<Out> out;
        for (;;) {
            CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
            const int rc = dec.ProcessOutput(0, o);
            if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
            out.push_back({BytesOf(o), o->m_nFlags});
            outputs.push_back(o);
        }
        return out;
    }
    std::vector<CRefPtr<CDatBuf>> outputs;  // every output buffer, in order
};

uint16_t SeqOf(const Bytes& b) {
    return Decode(b).seq;
}

// An end-of-stream command packet with sequence seq and timestamp ts, as a sender ends a stream.
CRefPtr<CDatBuf> Eos(uint16_t seq, uint32_t ts) {
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = 0x1E;
    p.kind = FMT_KIND_CMD;
    p.mode = 7;
    p.codec = 14;
    p.seq = seq;
    p.ts = ts;
    Bytes eos(64);
    int len = 0;
    EXPECT_EQ(zoft_fmt_enc_eos_v3(&p, eos.data(), static_cast<int>(eos.size()), &len), 0);
    eos.resize(static_cast<size_t>(len));
    return Buf(eos);
}

TEST(FECDec, RebuildsTheLostPacketAndRefusesItWhenItArrivesLate) {
    auto sent = Encode(3, 1, 10, 3, false, {40, 40, 30});
    ASSERT_EQ(sent.size(), 4u);  // 10, 11, 12, RS(index 3, sequence 10)
    DecFixture f;
    EXPECT_EQ(f.Feed(sent[0]).size(), 1u);
    EXPECT_EQ(f.Feed(sent[1]).size(), 1u);
    const auto rebuilt = f.Feed(sent[3]);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0].flags, DBF_FEC_REBUILT);
    Bytes expected = VoicePacket(12, 30);
    const size_t l = BytesOf(sent[0]).size();
    ASSERT_EQ(rebuilt[0].bytes.size(), l);  // the group length L: the packet followed by zeros
    expected.resize(l, 0);
    EXPECT_EQ(rebuilt[0].bytes, expected);
    EXPECT_TRUE(f.Feed(sent[2]).empty());  // duplicate
}

// The parity unit's sync bytes as the group step reads them: one right head byte is enough, both
// tail bytes are needed; a refused unit is named before the integrity line and nothing is rebuilt.
TEST(FECDec, ParityUnitSyncBytesDecideWhetherTheGroupIsRebuilt) {
    struct Case {
        const char* what;
        int headByte;  // 1 or 2: spoil that head byte (0: none)
        int tailByte;  // 1 or 2: spoil that tail byte (0: none)
        bool rebuilt;
    };
    const Case cases[] = {{"intact", 0, 0, true},
                          {"first head byte wrong", 1, 0, true},
                          {"second head byte wrong", 2, 0, true},
                          {"first tail byte wrong", 0, 1, false},
                          {"second tail byte wrong", 0, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto sent = Encode(3, 1, 10, 3, false, {40, 40, 30});
        ASSERT_EQ(sent.size(), 4u);
        // The parity unit inside the RS packet starts one byte before its "RS" head sync.
        CDatBuf* rs = sent[3];
        uint8_t* p = rs->m_pBlk->GetData() + rs->m_nOffset;
        const int n = rs->m_nLength;
        int unit = -1;
        for (int i = 1; i + 1 < n && unit < 0; ++i)
            if (p[i] == 0x52 && p[i + 1] == 0x53) unit = i - 1;
        ASSERT_GE(unit, 0);
        const int usLen = p[unit + 3] << 8 | p[unit + 4];
        ASSERT_LT(unit + 11 + usLen, n);
        if (c.headByte) p[unit + c.headByte] ^= 0xFF;
        if (c.tailByte) p[unit + 9 + usLen + c.tailByte] ^= 0xFF;
        TE::testing::EngineLogCapture log;
        DecFixture f;
        f.Feed(sent[0]);
        f.Feed(sent[1]);
        const auto rebuilt = f.Feed(sent[3]);
        EXPECT_EQ(rebuilt.size(), c.rebuilt ? 1u : 0u);
        const auto lines = log.Take();
        auto at = [&](const char* text) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
            return -1L;
        };
        const long sync = at("Decode RS sync work fmt error"),
                   integrity = at("Check the integrity of Rs packet");
        if (c.rebuilt) {
            EXPECT_EQ(integrity, -1);
        } else {
            ASSERT_GE(sync, 0);
            EXPECT_GT(integrity, sync);
        }
    }
}

TEST(FECDec, CompleteGroupsAreNotRebuiltAndRetiredMembersLeaveTheStores) {
    auto sent = Encode(3, 2, 10, 3);
    ASSERT_EQ(sent.size(), 5u);
    DecFixture f;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Feed(sent[static_cast<size_t>(i)]).size(), 1u);
    EXPECT_TRUE(f.Feed(sent[3]).empty());
    const RSDataList& list = f.dec.Core().Group().m_oList;
    EXPECT_EQ(list.Count(RSDataList::VOICE), 0);  // retired with the group
    EXPECT_TRUE(f.Feed(sent[4]).empty());
    EXPECT_EQ(list.Count(RSDataList::RS), 1);  // waits alone

    // N = 3, M = 1 with every position present: nothing decoded, members stay stored.
    auto all = Encode(3, 1, 20, 3);
    DecFixture g;
    for (auto& b : all) g.Feed(b);
    EXPECT_EQ(g.dec.Core().Group().m_oList.Count(RSDataList::VOICE), 3);
}

TEST(FECDec, GroupAcrossTheWrapIsRebuiltThenTheStoresAreEmptied) {
    auto sent = Encode(3, 1, 65534, 3);  // 65534, 65535, 0, RS
    DecFixture f;
    f.Feed(sent[0]);
    f.Feed(sent[2]);
    const auto rebuilt = f.Feed(sent[3]);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(SeqOf(rebuilt[0].bytes), 65535);
    EXPECT_EQ(f.dec.Core().Group().m_oList.Count(RSDataList::VOICE), 0);
    EXPECT_EQ(f.dec.Core().Group().m_oList.Count(RSDataList::RS), 0);
}

// Plain voice (no parity) across the sequence wrap: every packet goes on once, a late one that never
// came before goes on when it comes, and a repeat of any of the last forty is dropped on either side
// of the wrap, as is a repeat after a jump far ahead.
TEST(FECDec, RepeatsAreDroppedAndLatePacketsForwardedAcrossTheWrap) {
    DecFixture f;
    auto feed = [&f](uint16_t seq) {
        CRefPtr<CDatBuf> b = Buf(VoicePacket(seq), 2560);
        b->m_nFlags = DBF_NET_ENTRY;
        std::vector<uint16_t> out;
        for (const auto& o : f.Feed(b)) out.push_back(SeqOf(o.bytes));
        return out;
    };
    using Seqs = std::vector<uint16_t>;
    for (uint16_t s = 65510; s != 20; ++s) {
        if (s == 65530 || s == 4) continue;
        ASSERT_EQ(feed(s), Seqs{s});
    }
    // Late, after the wrap and from before it.
    EXPECT_EQ(feed(4), Seqs{4});
    EXPECT_EQ(feed(65530), Seqs{65530});
    // Repeats; 65516 is the oldest of the forty held.
    for (const uint16_t repeat : {19, 0, 65535, 65530, 4, 65520, 65516})
        EXPECT_TRUE(feed(repeat).empty()) << repeat;
    EXPECT_EQ(feed(65515), Seqs{65515});  // forwarded before the last forty: forgotten
    EXPECT_EQ(feed(30000), Seqs{30000});
    EXPECT_TRUE(feed(30000).empty());
    EXPECT_EQ(feed(20), Seqs{20});
}

TEST(FECDec, MergedPacketsSplitIntoAudioAndParity) {
    auto sent = Encode(2, 1, 100, 6, true);
    ASSERT_EQ(sent.size(), 6u);  // every parity unit rides on the next audio packet
    DecFixture f;
    std::vector<uint16_t> seqs;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i == 3) continue;  // lose 103; the parity of group 102-103 rides on 104
        for (const auto& o : f.Feed(sent[i])) {
            EXPECT_EQ(o.bytes[0], 0x00);
            EXPECT_EQ(Decode(o.bytes).kind, FMT_KIND_VOICE);
            seqs.push_back(SeqOf(o.bytes));
        }
    }
    EXPECT_EQ(seqs, (std::vector<uint16_t>{100, 101, 102, 104, 103, 105}));
}

TEST(FECDec, RepeatedEndOfStreamIsForwardedOnce) {
    DecFixture f;
    // Timestamp 0 and sequence 0 at the start count as the same end of stream.
    CRefPtr<CDatBuf> first = Buf(Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0});
    EXPECT_TRUE(f.Feed(first).empty());
    const auto out = f.Feed(Eos(3, 5000));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].flags & DBF_EOS);
    EXPECT_EQ(f.Feed(Eos(0, 6000)).size(), 1u);
}

TEST(FECDec, TenAndTenRecoverEveryGroupWithAtMostTenLosses) {
    const int count = 400;
    auto sent = Encode(10, 10, 1000, count);
    std::mt19937 rng(7);
    std::bernoulli_distribution lose(0.2);
    DecFixture f;
    std::map<uint16_t, Bytes> got;
    for (auto& b : sent) {
        if (lose(rng)) continue;
        for (const auto& o : f.Feed(b)) got[SeqOf(o.bytes)] = o.bytes;
    }
    int recovered = 0;
    for (int i = 0; i < count; ++i) {
        const uint16_t s = static_cast<uint16_t>(1000 + i);
        const Bytes want = VoicePacket(s, 30 + (i * 17) % 50);
        const auto it = got.find(s);
        if (it == got.end()) continue;
        ASSERT_GE(it->second.size(), want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), it->second.begin())) << s;
        ++recovered;
    }
    // At 20 % loss a group of 20 loses more than 10 rarely; nearly everything comes through.
    EXPECT_GE(recovered, count * 97 / 100);
}

// A node that pushes its outputs itself hands on what a node asked through ProcessOutput after every
// input gives: the same packets in the same order, with the same flags and FEC fields, through
// losses, rebuilt packets, merged packets and ends of stream.
TEST(FECDec, PushingItselfGivesWhatProcessOutputGives) {
    struct Out {
        Bytes bytes;
        uint32_t flags, aux5, aux7, aux8;
        int32_t aux10;
        uint32_t uidLo;
        bool operator==(const Out&) const = default;
    };
    const auto record = [](const CDatBuf* b) {
        return Out{BytesOf(b), b->m_nFlags, b->m_nAux5, b->m_nAux7, b->m_nAux8, b->m_nAux10, b->m_nUidLo};
    };
    DecFixture asked;
    PoolNotify pushed;
    CFECDecParser self;
    self.SetPushesItself(true);
    EXPECT_TRUE(self.GetParserFlags() & PARSER_FLAG_SELF_PUSH);
    EXPECT_FALSE(asked.dec.GetParserFlags() & PARSER_FLAG_SELF_PUSH);
    self.SetParserNotify(&pushed);
    self.StartParser();
    std::vector<Out> expected;
    std::mt19937 rng(11);
    std::bernoulli_distribution lose(0.15);
    uint16_t first = 200;
    for (int round = 0; round < 6; ++round) {
        // Plain and merged streams with parity, each ended by an end of stream.
        const bool merge = round % 2 == 1;
        auto sent = Encode(round % 3 == 0 ? 5 : 3, round % 3 == 0 ? 3 : 1, first, 40, merge);
        first = static_cast<uint16_t>(first + 40);
        for (auto& b : sent) {
            if (lose(rng)) continue;
            // Both nodes get the same bytes, each in a buffer of its own (a node may change its input).
            CRefPtr<CDatBuf> copy = Buf(BytesOf(b), 2560);
            copy->m_nFlags = b->m_nFlags;
            copy->m_nUidLo = b->m_nUidLo;
            for (const auto& o : asked.Feed(b)) (void)o;
            self.ProcessInput(0, copy);
        }
        const auto seq = static_cast<uint16_t>(round + 1);
        const uint32_t ts = 1000u * static_cast<uint32_t>(round + 1);
        asked.Feed(Eos(seq, ts));
        self.ProcessInput(0, Eos(seq, ts));
    }
    for (const auto& b : asked.outputs) expected.push_back(record(b));
    std::vector<Out> got;
    for (const auto& b : pushed.pushed) got.push_back(record(b));
    ASSERT_GT(expected.size(), 200u);
    EXPECT_EQ(got, expected);
    // Rebuilt packets and ends of stream were among them.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Out& o) { return o.flags == DBF_FEC_REBUILT; }));
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Out& o) { return (o.flags & DBF_EOS) != 0; }));
}

struct RRSink : CFECDecSink {
    int SendPacket(CDatBuf*) override { return 0; }
    int AllocOutputBuffer(CDatBuf**) override { return -1; }
    int SendRR(RRData_s*) override { return 0; }
    int NotifyRRStat(uint32_t, void* data) override {
        reports.push_back(*static_cast<RRStatRecord_t*>(static_cast<RRStatNotify_t*>(data)->data));
        return 0;
    }
    int SyncDecoderRRState(RRSyncData_t* s) override {
        syncs.push_back(*s);
        return 0;
    }
    int NotifyBwEstimatorState(uint32_t, void*, void*) override { return 0; }
    std::vector<RRStatRecord_t> reports;
    std::vector<RRSyncData_t> syncs;
};

TEST(LossWindow, ReportsLossBurstsAndFrameDuration) {
    struct Case {
        std::vector<int> lost;  // offsets in the first window
        int step100n;           // timestamp step per sequence, 100 ns
        uint32_t loss, burst, perWindow;
    };
    const Case cases[] = {
        {{3, 20, 21, 50, 70}, 200000, 666, 125, 75},
        {{10, 11, 40}, 200000, 400, 150, 75},
        {{}, 600000, 0, 100, 25},
    };
    for (const Case& c : cases) {
        CLossWindow w;
        RRSink sink;
        RSFECStat_t fec;
        for (int k = 0; k < 300; ++k) {
            if (std::find(c.lost.begin(), c.lost.end(), k) != c.lost.end()) continue;
            const uint16_t seq = static_cast<uint16_t>(1 + k);
            w.Update(seq, int64_t{k} * c.step100n, int64_t{k} * c.step100n, k == 0, 5, 6, fec, &sink);
        }
        ASSERT_FALSE(sink.reports.empty());
        const RRStatRecord_t& r = sink.reports.front();
        EXPECT_EQ(w.PerWindow(), c.perWindow);
        if (c.step100n == 200000) {
            EXPECT_EQ(r.ulLoss, c.loss);
            EXPECT_EQ(r.ulBurst, c.burst);
            EXPECT_EQ(r.ulDuration, 1500u);
            EXPECT_EQ(r.ulUidLo, 5u);
            EXPECT_EQ(r.ulUidHi, 6u);
        }
    }
}

}  // namespace

namespace {

TEST(RateStatistics, CountsBytesOverHalfASecond) {
    TE::RateStatistics r;
    r.Update(100, 1000);
    r.Update(50, 1200);
    EXPECT_EQ(r.Rate(1200), 150u * 16);
    EXPECT_EQ(r.Rate(1500), 150u * 16);
    EXPECT_EQ(r.Rate(1501), 50u * 16);  // the first bucket left the window
    r.Update(70, 900);                  // older than the window: ignored
    EXPECT_EQ(r.Rate(1600), 50u * 16);

    // The estimate takes length - 15 bytes per packet and keeps the largest rate of the first 2 s.
    TE::CBitRateEstimate e;
    e.OnPacket(10, 5000, 0);
    EXPECT_EQ(e.Estimate(), 0u);
    e.OnPacket(115, 5020, 0);
    EXPECT_EQ(e.Estimate(), 100u * 16);
    e.OnPacket(15, 5900, 0);  // the window lost the 100 bytes, the estimate keeps its maximum
    EXPECT_EQ(e.Estimate(), 100u * 16);
}

// The rate as a full pass over the buckets gives it: what the running sum must equal.
class ScanRate {
public:
    void Update(uint32_t bytes, uint32_t nowMs) {
        if (m_bAny && static_cast<int32_t>(m_nNewest - nowMs) >= static_cast<int32_t>(kN)) return;
        if (!m_bAny || static_cast<int32_t>(nowMs - m_nNewest) > 0) m_nNewest = nowMs;
        m_bAny = true;
        const uint32_t i = nowMs % kN;
        if (m_time[i] != nowMs) {
            m_time[i] = nowMs;
            m_bytes[i] = 0;
        }
        m_bytes[i] += bytes;
    }
    uint32_t Rate(uint32_t nowMs) const {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kN; ++i)
            if (m_bytes[i] != 0 && nowMs - m_time[i] < kN) sum += m_bytes[i];
        return static_cast<uint32_t>(static_cast<double>(sum) * 16.0 + 0.5);
    }
    void Reset() { *this = ScanRate{}; }

private:
    static constexpr uint32_t kN = 501;
    uint32_t m_bytes[kN] = {}, m_time[kN] = {};
    bool m_bAny = false;
    uint32_t m_nNewest = 0;
};

TEST(RateStatistics, RunningSumEqualsAFullPassOverRandomStreams) {
    // Streams of packets at steady, bursty, late and far apart times, some across the wrap of the
    // millisecond count (where 2^32 is no multiple of the 501 buckets, so one window can hold two
    // times of one bucket), each asked at its own time and at times around it.
    struct Case {
        const char* name;
        uint32_t start;
        int maxStep;     // ms between packets, 0..maxStep
        int lateChance;  // in 100: a packet stamped up to 700 ms before the newest
        int gapChance;   // in 100: a pause of 400..3000 ms
    };
    const Case cases[] = {
        {"steady", 1000, 20, 0, 0},
        {"bursts", 50000, 3, 0, 5},
        {"late packets", 7777, 30, 20, 0},
        {"gaps", 123, 40, 5, 10},
        {"wrap", 0xFFFFFFFFu - 4000, 25, 10, 3},
        {"wrap with bursts", 0xFFFFFFFFu - 600, 2, 5, 2},
        {"wrap at every millisecond", 0xFFFFFFFFu - 700, 1, 0, 0},
    };
    std::mt19937 rng(65);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TE::RateStatistics fast;
        ScanRate scan;
        uint32_t now = c.start;
        for (int n = 0; n < 6000; ++n) {
            if (n == 3000) {
                fast.Reset();
                scan.Reset();
            }
            now += static_cast<uint32_t>(rng() % static_cast<uint32_t>(c.maxStep + 1));
            if (static_cast<int>(rng() % 100) < c.gapChance) now += 400 + rng() % 2600;
            uint32_t at = now;
            if (static_cast<int>(rng() % 100) < c.lateChance) at = now - rng() % 700;
            const uint32_t bytes = rng() % 3 == 0 ? 0 : 20 + rng() % 300;
            fast.Update(bytes, at);
            scan.Update(bytes, at);
            ASSERT_EQ(fast.Rate(at), scan.Rate(at)) << "packet " << n;
            ASSERT_EQ(fast.Rate(now), scan.Rate(now)) << "packet " << n;
            const uint32_t other = now + static_cast<uint32_t>(static_cast<int>(rng() % 1200) - 600);
            ASSERT_EQ(fast.Rate(other), scan.Rate(other)) << "packet " << n;
        }
    }
}

TEST(RateStatistics, EstimateAveragesTheLastTwoHundredLossWeightedRates) {
    // 100 payload bytes every 5 ms: 101 packets in the half-second window, 161600 bit/s once full.
    // The last 100 packets come with a loss of 10000 (weight 2): the mean over packets 101..300 is
    // 1.5 x 161600, the largest of the first 2 s and so the estimate.
    TE::CBitRateEstimate e;
    for (int n = 0; n < 300; ++n) e.OnPacket(115, 5000 + 5 * static_cast<uint32_t>(n), n < 200 ? 0 : 10000);
    EXPECT_EQ(e.Estimate(), 242400u);
}

// The node's bit-rate estimate runs on the packets' arrival stamps: packets that arrived 5 ms apart
// and are handed in at once (queued behind a busy receive thread) give the estimate of packets 5 ms
// apart, not of a burst.
TEST(FECDecParser, BitRateFollowsTheArrivalStamps) {
    DecFixture f;
    TE::CBitRateEstimate want;
    const uint64_t start = xc_time_of_day_ms() - 60000;
    for (uint16_t n = 0; n < 300; ++n) {
        const Bytes packet = VoicePacket(n, 100);
        CRefPtr<CDatBuf> b = Buf(packet, 2560);
        b->m_nFlags = DBF_NET_ENTRY;
        b->m_llRecvTick = start + 5u * n;
        f.Feed(b);
        want.OnPacket(static_cast<int>(packet.size()), static_cast<uint32_t>(start + 5u * n), 0);
    }
    EXPECT_GT(want.Estimate(), 0u);
    EXPECT_EQ(f.dec.BitRateEstimate(), want.Estimate());
}

TEST(FECDec, FecStatisticsAfterTenGroups) {
    // Ten groups of N = 3, M = 1, each missing one voice packet that parity rebuilds.
    auto sent = Encode(3, 1, 0, 30);
    DecFixture f;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (i % 4 == 1) continue;  // the second voice packet of every group
        f.Feed(sent[i]);
    }
    const RSFECStat_t& s = f.dec.Core().Group().m_oList.m_stat;
    EXPECT_EQ(s.lS1, 10000);  // every group decoded
    EXPECT_EQ(s.lS2, 10000);  // every parity unit used
    EXPECT_EQ(s.lS4, 10);
    EXPECT_EQ(s.lS3, 0);
    EXPECT_EQ(s.lS0, 2500);  // ((N + M) / N) x (25 % lost per group x 100)
}

}  // namespace
