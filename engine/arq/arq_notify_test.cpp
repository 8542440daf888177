#include "engine/arq/arq_notify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "engine/arq/arq_stat.h"
#include "engine/fec/fec_test_util.h"

namespace {

uint32_t g_now = 1000;
uint32_t Now() {
    return g_now;
}

struct Calls {
    std::vector<std::vector<uint32_t>> requests;
};

int Record(uint32_t*, uint32_t*, uint32_t* count, uint32_t* seqs, void* reserved, void* ctx) {
    EXPECT_EQ(reserved, nullptr);
    static_cast<Calls*>(ctx)->requests.emplace_back(seqs, seqs + *count);
    return 0;
}

struct ArqFixture {
    Calls calls;
    ARQNotify arq{nullptr};
    explicit ArqFixture(uint32_t rtt) {
        g_now = 1000;
        arq.SetClock(&Now);
        arq.EnableArq(true);
        arq.SetRtt(rtt);
        EXPECT_EQ(arq.RegisterARQFunc(&Record, &calls), 0);
    }
    // Sequences 1..missing are missing behind 0 and missing + 3 (200 ms apart, far from playout).
    void Miss(int missing) {
        auto& t = arq.Tracker();
        t.UpdateLastReceivedPacket(0, 0);
        t.UpdateLastReceivedPacket(static_cast<uint16_t>(missing + 3),
                                   9600u * static_cast<uint32_t>(missing + 3));
        ASSERT_EQ(t.GetNackList(80).size(), static_cast<size_t>(missing));
    }
};

std::vector<uint32_t> Range(uint32_t a, uint32_t b) {
    std::vector<uint32_t> v;
    for (uint32_t s = a; s <= b; ++s) v.push_back(s);
    return v;
}

TEST(ARQNotify, PassesWalkALongListInStepsOfFiftyWithinOneWindow) {
    ArqFixture f(80);  // window 95 ms
    f.Miss(120);
    f.arq.CallPacketRequest();
    g_now += 30;
    f.arq.CallPacketRequest();
    g_now += 30;
    f.arq.CallPacketRequest();
    g_now += 30;
    f.arq.CallPacketRequest();
    ASSERT_EQ(f.calls.requests.size(), 3u);
    EXPECT_EQ(f.calls.requests[0], Range(1, 120));
    EXPECT_EQ(f.calls.requests[1], Range(51, 120));
    EXPECT_EQ(f.calls.requests[2], Range(101, 120));
    g_now = 1000 + 96;  // more than a window after the full pass: from the start again
    f.arq.CallPacketRequest();
    ASSERT_EQ(f.calls.requests.size(), 4u);
    EXPECT_EQ(f.calls.requests[3], Range(1, 120));
}

TEST(ARQNotify, OneCallbackCarriesAtMostTwoHundredSequences) {
    ArqFixture f(80);
    f.arq.Tracker().SetMaxNackListSize(500);
    f.Miss(250);
    f.arq.CallPacketRequest();
    ASSERT_EQ(f.calls.requests.size(), 1u);
    EXPECT_EQ(f.calls.requests[0], Range(1, 200));
}

TEST(ARQNotify, APacketRequestedTwentyTimesIsGivenUp) {
    ArqFixture f(80);
    f.Miss(1);
    for (int i = 0; i < 20; ++i) {
        f.arq.CallPacketRequest();
        g_now += 100;
    }
    EXPECT_EQ(f.calls.requests.size(), 20u);
    EXPECT_TRUE(f.arq.Tracker().GetNackList(80).empty());
    f.arq.CallPacketRequest();
    EXPECT_EQ(f.calls.requests.size(), 20u);
}

TEST(ARQNotify, BigJitterRequestsOnlyTheFirstNewSequence) {
    ArqFixture f(80);
    f.Miss(10);
    f.arq.SetDelayFigures(0, 300, 0, 0);  // smoothed delay above the 200 ms threshold
    f.arq.CallPacketRequest();
    ASSERT_EQ(f.calls.requests.size(), 1u);
    EXPECT_EQ(f.calls.requests[0], std::vector<uint32_t>{1});
    ZoftARQ::MultiArqItem item{};
    ASSERT_EQ(f.arq.Requests().GetMultiARQItem(1, &item), 0);
    EXPECT_EQ(item.ulCount, 1u);
}

TEST(ARQNotify, ArrivedPacketsAreNotRequestedAndNothingGoesOutWithoutACallback) {
    ArqFixture f(80);
    f.Miss(5);
    f.arq.Requests().CacheRequestARQList(3, 40, g_now);
    f.arq.CallPacketRequest();
    ASSERT_EQ(f.calls.requests.size(), 1u);
    EXPECT_EQ(f.calls.requests[0], (std::vector<uint32_t>{1, 2, 4, 5}));
    EXPECT_FALSE(f.arq.Requests().FindMultiARQItem(3));
    EXPECT_TRUE(f.arq.Requests().FindMultiARQItem(2));
    ARQNotify lone(nullptr);
    EXPECT_EQ(lone.RegisterARQFunc(nullptr, &f.calls), -1);
    const uint16_t seq = 1;
    EXPECT_EQ(lone.AutoRepeatRequestPacket(0, 0, &seq, 1), -1);
}

// A retransmission answer (kind 14) for the request of sequence requested, carrying packet.
TE::fectest::Bytes AnswerPacket(uint32_t requested, uint32_t requestTick, const TE::fectest::Bytes& packet) {
    TE::fectest::Bytes payload(36, 0);
    const uint16_t type = 6;
    std::memcpy(payload.data(), &requested, 4);
    std::memcpy(payload.data() + 4, &requestTick, 4);
    std::memcpy(payload.data() + 8, &type, 2);
    payload.insert(payload.end(), packet.begin(), packet.end());
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = 0x0E;
    p.kind = FMT_KIND_ARQ;
    p.seq = static_cast<uint16_t>(requested);
    TE::fectest::Bytes out(payload.size() + 64);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, out.data(), static_cast<int>(out.size()), &ctx);
    zoft_fmt_enc_payload_v3(&ctx, payload.data(), static_cast<int>(payload.size()));
    int len = 0;
    zoft_fmt_enc_end_v3(&ctx, &len);
    out.resize(static_cast<size_t>(len));
    return out;
}

// The receive path end to end: a lost packet is asked for once it is past the threshold, exactly
// once within a request window, and its late copy (as a plain packet, or carried by a
// retransmission answer) marks the request received, counts as recovered and leaves the tracker's
// list, so no later pass asks for it again.
TEST(ARQNotify, AGapIsRequestedOnceAndTheLateCopyClearsIt) {
    for (const bool viaAnswer : {false, true}) {
        SCOPED_TRACE(viaAnswer ? "carried by an answer" : "plain late packet");
        ArqFixture f(40);  // window 50 ms
        const auto receive = [&f](const TE::fectest::Bytes& bytes, uint16_t net) {
            TE::CRefPtr<TE::CDatBuf> b = TE::fectest::Buf(bytes, 2560);
            b->m_nFlags = TE::DBF_NET_ENTRY;
            b->m_nAux11 = net;
            const bool carried = f.arq.ReceivePacket(b);
            return std::make_pair(carried, TE::fectest::BytesOf(b));
        };
        for (uint16_t seq = 0; seq < 10; ++seq)
            if (seq != 4) EXPECT_FALSE(receive(TE::fectest::VoicePacket(seq), seq).first);
        ASSERT_EQ(f.calls.requests.size(), 1u);
        EXPECT_EQ(f.calls.requests[0], std::vector<uint32_t>{4});
        EXPECT_EQ(f.arq.Requested(), 1u);
        ZoftARQ::MultiArqItem item{};
        ASSERT_EQ(f.arq.Requests().GetMultiARQItem(4, &item), 0);
        EXPECT_EQ(item.ulCount, 1u);
        EXPECT_EQ(item.bReceived, 0);
        EXPECT_EQ(item.ulFirstTime, g_now);
        EXPECT_EQ(f.arq.Tracker().GetNackList(0), std::vector<uint16_t>{4});

        g_now += 30;
        const TE::fectest::Bytes late = TE::fectest::VoicePacket(4);
        if (viaAnswer) {
            // The answer travels under a network sequence of its own.
            const auto [carried, bytes] = receive(AnswerPacket(4, g_now - 30, late), 100);
            EXPECT_TRUE(carried);
            EXPECT_EQ(bytes, late);  // the buffer now holds the carried packet
            EXPECT_EQ(f.arq.LastArqDelay(), 30);
        } else {
            EXPECT_FALSE(receive(late, 4).first);
        }
        ASSERT_EQ(f.arq.Requests().GetMultiARQItem(4, &item), 0);
        EXPECT_EQ(item.bReceived, 1);
        EXPECT_EQ(f.arq.Recovered(), 1u);
        EXPECT_TRUE(f.arq.Tracker().GetNackList(0).empty());

        // Well past the window the passes go on, with nothing left to ask for.
        g_now += 200;
        for (uint16_t seq = 10; seq < 13; ++seq) receive(TE::fectest::VoicePacket(seq), seq);
        EXPECT_EQ(f.calls.requests.size(), 1u);
        EXPECT_EQ(f.arq.Recovered(), 1u);
    }
}

TEST(ARQNotify, ParametersApplyByGroupAndAreLimited) {
    ARQNotify arq(nullptr);
    stArqParam p{};
    p.ulCurJitterVarTh = 0;  // first group left alone
    p.ulCurAvgJitterTh = 1;
    p.ulMaxArqDelayTh = 50000;
    p.ulMaxArqRequestCnTh = 7;
    p.ulNackPacketMissGapTh = 3;
    EXPECT_EQ(arq.SetZoftArqParam(&p), 0);
    EXPECT_EQ(arq.Param().ulCurAvgJitterTh, 200u);
    EXPECT_EQ(arq.Param().ulMaxArqDelayTh, 10000u);
    EXPECT_EQ(arq.Param().ulMaxArqRequestCnTh, 7u);
    EXPECT_EQ(arq.Param().ulNackPacketMissGapTh, 3u);
    EXPECT_EQ(arq.SetZoftArqParam(nullptr), -1);
}

TEST(ARQNotify, EnablingTwiceResetsNothingTheSecondTime) {
    ARQNotify arq(nullptr);
    arq.EnableArq(true);
    arq.Tracker().UpdateLastReceivedPacket(0, 0);
    arq.Tracker().UpdateLastReceivedPacket(10, 9600);
    ASSERT_GT(arq.Tracker().Size(), 0u);
    arq.EnableArq(true);
    EXPECT_GT(arq.Tracker().Size(), 0u);
    arq.EnableArq(false);
    EXPECT_EQ(arq.Tracker().Size(), 0u);
}

TEST(NackTracker, MissingAfterThresholdAndPlayoutDropsWhatIsTooLate) {
    ZoftARQ::NackTracker t;
    t.Reset();  // 48 kHz
    t.UpdateLastReceivedPacket(100, 96000);
    t.UpdateLastReceivedPacket(104, 96000 + 4 * 960);  // 101..103 listed; only 101 is past the threshold
    EXPECT_EQ(t.GetNackList(0), std::vector<uint16_t>{101});
    t.UpdateLastReceivedPacket(106, 96000 + 6 * 960);
    EXPECT_EQ(t.GetNackList(0), (std::vector<uint16_t>{101, 102, 103}));
    t.UpdateLastReceivedPacket(102, 1);  // a late arrival leaves the list
    EXPECT_EQ(t.GetNackList(0), (std::vector<uint16_t>{101, 103}));
    EXPECT_EQ(t.GetNackList(30), std::vector<uint16_t>{103});  // 101 plays in 20 ms
    t.UpdateLastDecodedPacket(101, 96000 + 960);               // played: gone
    EXPECT_EQ(t.GetNackList(0), std::vector<uint16_t>{103});
    // Sequence numbers wrap.
    ZoftARQ::NackTracker w;
    w.Reset();
    w.UpdateLastReceivedPacket(65534, 0);
    w.UpdateLastReceivedPacket(3, 5 * 960);
    EXPECT_EQ(w.GetNackList(0), (std::vector<uint16_t>{65535, 0}));
}

// The counts the passes read without the lock must agree with the lists after every kind of
// change: a tracker that claims nothing is missing while a NACK list holds entries would stop
// asking for lost packets, and a request list that looks empty while it holds items would drop
// the statistics of retransmitted packets.
TEST(ArqLists, PublishedCountsFollowEveryChange) {
    uint32_t r = 7;
    auto next = [&r] { return r = r * 1664525u + 1013904223u; };
    ZoftARQ::NackTracker t;
    t.Reset();
    uint16_t seq = 60000;  // wraps during the run
    uint32_t ts = 0;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t op = next() % 100;
        if (op < 70) {
            const uint16_t gap = static_cast<uint16_t>(1 + (next() % 8 == 0 ? next() % 40 : 0));
            seq = static_cast<uint16_t>(seq + gap);
            ts += 960u * gap;
            t.UpdateLastReceivedPacket(seq, ts, next() % 5 == 0 ? 16000 : 48000);
        } else if (op < 80) {
            t.UpdateLastReceivedPacket(static_cast<uint16_t>(seq - next() % 50), 1);  // late, or given up
        } else if (op < 93) {
            t.UpdateLastDecodedPacket(static_cast<uint16_t>(seq - next() % 60),
                                      ts - 960u * (next() % 60) + 1);
        } else if (op < 97) {
            t.SetMaxNackListSize(20 + next() % 300);
        } else if (op < 98) {
            t.Reset();
        } else {
            t.SetNackThreshold(static_cast<int>(1 + next() % 5));
        }
        ASSERT_EQ(t.AnyMissing(), !t.GetNackList(INT64_MIN).empty()) << "step " << step;
    }

    ZoftARQ::ArqReqManager m;
    size_t held = 0;  // items in the requested list
    for (int step = 0; step < 5000; ++step) {
        const uint16_t s = static_cast<uint16_t>(next() % 6);  // few sequences: the list often empties
        const uint32_t op = next() % 10;
        if (op < 5) {
            ZoftARQ::MultiArqItem item{s, 1, 0, 0, op == 0 && next() % 20 == 0 ? 0u : 1000u};
            if (item.ulFirstTime == 0) held = 0;
            m.CacheMultiARQList(s, &item);
            held = std::min<size_t>(held + 1, ZoftARQ::ArqReqManager::kMaxItems);
        } else if (op < 8) {
            if (m.FindMultiARQItem(s)) --held;  // the first copy goes
            m.PopMultiARQItem(s);
        } else if (op < 9) {
            // An arrival reports and marks a requested item (as it was), and leaves the list's size.
            const bool requested = m.FindMultiARQItem(s);
            ZoftARQ::MultiArqItem got{};
            ASSERT_EQ(m.Arrive(s, 10, 5, &got), requested);
            if (requested) {
                EXPECT_EQ(got.usSeq, s);
                ZoftARQ::MultiArqItem now{};
                ASSERT_EQ(m.GetMultiARQItem(s, &now), 0);
                EXPECT_EQ(now.bReceived, 1);
            }
        } else if (next() % 10 == 0) {
            m.Clear();
            held = 0;
        }
        ASSERT_EQ(m.AnyRequested(), held > 0) << "step " << step;
    }
}

// The block search against a plain scan of the items in order, over every fill level and wrap
// position of a ring whose size is not a multiple of the block, with sequences repeated at
// random (the first of equal ones must win) and at the ends of each run.
template <size_t N>
void CheckFindAgainstScan(uint32_t seed) {
    uint32_t r = seed;
    auto next = [&r] { return r = r * 1664525u + 1013904223u; };
    for (size_t pushes = 0; pushes < 3 * N; ++pushes) {
        ZoftARQ::BoundedRing<ZoftARQ::ArrivalItem, N> ring;
        for (size_t k = 0; k < pushes; ++k)
            ring.push_back({static_cast<uint16_t>(next() % (N / 2 + 1)), 0, 0});
        for (uint32_t seq = 0; seq <= N / 2 + 1; ++seq) {
            size_t want = ring.size();
            for (size_t i = 0; i < ring.size(); ++i) {
                if (ring[i].usSeq == seq) {
                    want = i;
                    break;
                }
            }
            ASSERT_EQ(ring.find(static_cast<uint16_t>(seq)), want) << "N " << N << " pushes " << pushes;
        }
        if (N >= 2 && !ring.empty()) {
            const uint16_t last = ring[ring.size() - 1].usSeq;
            ring.push_back({0xFFFF, 0, 0});
            EXPECT_EQ(ring.find(0xFFFF), ring.size() - 1);
            EXPECT_LE(ring.find(last), ring.size() - 2);
        }
    }
}

TEST(ArqReqManager, RingSearchMatchesAPlainScan) {
    CheckFindAgainstScan<1>(1);
    CheckFindAgainstScan<7>(2);
    CheckFindAgainstScan<8>(3);
    CheckFindAgainstScan<21>(4);
    CheckFindAgainstScan<200>(5);
}

// The search as a stream's sequences drive it: mostly the next one, some late or repeated, now and
// then a jump far ahead or back, across the 16-bit wrap many times. After every append each
// candidate (the next sequences, recent and old ones, the far side of the wrap, random ones) is
// found where a plain scan of the items finds it, so a sequence newer than all held is passed over
// only when no item has it.
template <size_t N>
void CheckFindOverAStream(uint32_t seed) {
    uint32_t r = seed;
    auto next = [&r] { return (r = r * 1664525u + 1013904223u) >> 8; };
    ZoftARQ::BoundedRing<ZoftARQ::ArrivalItem, N> ring;
    uint16_t head = 65000;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t op = next() % 100;
        uint16_t seq = 0;
        if (op < 70) {
            seq = ++head;
        } else if (op < 85) {
            seq = static_cast<uint16_t>(head - next() % 40);  // late, or a repeat
        } else if (op < 95) {
            seq = static_cast<uint16_t>(head - next() % (3 * N));
        } else if (op < 98) {
            seq = head = static_cast<uint16_t>(head + 1 + next() % 40000);  // far ahead
        } else {
            seq = head = static_cast<uint16_t>(head - next() % 40000);  // far back
        }
        ring.push_back({seq, 0, static_cast<uint32_t>(step)});
        const uint16_t candidates[] = {static_cast<uint16_t>(head + 1),
                                       static_cast<uint16_t>(head + 2),
                                       static_cast<uint16_t>(head + 1 + next() % 30000),
                                       head,
                                       seq,
                                       static_cast<uint16_t>(head - 1 - next() % (2 * N)),
                                       static_cast<uint16_t>(head + 32768),
                                       static_cast<uint16_t>(head - 32767),
                                       static_cast<uint16_t>(next())};
        for (const uint16_t c : candidates) {
            size_t want = ring.size();
            for (size_t i = 0; i < ring.size(); ++i) {
                if (ring[i].usSeq == c) {
                    want = i;
                    break;
                }
            }
            ASSERT_EQ(ring.find(c), want) << "N " << N << " step " << step << " seq " << c;
        }
        if (next() % 500 == 0) ring.clear();
    }
}

TEST(ArqReqManager, RingSearchFollowsAStreamAcrossTheWrap) {
    CheckFindOverAStream<1>(11);
    CheckFindOverAStream<7>(12);
    CheckFindOverAStream<40>(13);
    CheckFindOverAStream<200>(14);
}

// Arrivals across the sequence wrap: a repeat of a listed sequence on either side of the wrap is not
// listed again; a late packet never seen before is, and so is the next one after it.
TEST(ArqReqManager, ArrivalsAcrossTheWrapListEachSequenceOnce) {
    ZoftARQ::ArqReqManager m;
    std::vector<uint16_t> sent;
    for (uint16_t s = 65520; s != 12; ++s) {
        if (s == 65530 || s == 3) continue;  // late
        sent.push_back(s);
    }
    uint32_t tick = 1;
    for (const uint16_t s : sent) EXPECT_FALSE(m.Arrive(s, 10, tick++, nullptr));
    const auto listed = [&m] {
        std::vector<uint16_t> seqs;
        m.ForEachArrival(true, 0, UINT32_MAX / 2,
                         [&](const ZoftARQ::ArrivalItem& i) { seqs.push_back(i.usSeq); });
        return seqs;
    };
    ASSERT_EQ(listed(), sent);
    for (const uint16_t repeat : {65535, 0, 11, 65520, 7}) m.Arrive(repeat, 10, tick++, nullptr);
    EXPECT_EQ(listed(), sent);
    m.Arrive(3, 10, tick++, nullptr);
    m.Arrive(65530, 10, tick++, nullptr);
    m.Arrive(12, 10, tick++, nullptr);
    sent.insert(sent.end(), {3, 65530, 12});
    EXPECT_EQ(listed(), sent);
    EXPECT_TRUE(m.FindRequestARQItem(65530));
    EXPECT_FALSE(m.FindRequestARQItem(13));
}

TEST(ArqReqManager, ListsFindTheOldestMatchAcrossTheRingsWrapAndDropTheOldest) {
    // 250 arrivals into a list of 200: the first 50 are gone, the ring's storage has wrapped, and
    // a sequence held twice is found at its older place. A second arrival of a held sequence is
    // not listed again.
    ZoftARQ::BoundedRing<ZoftARQ::ArrivalItem, 200> ring;
    for (uint16_t s = 0; s < 250; ++s) ring.push_back({static_cast<uint16_t>(s == 240 ? 100 : s), s, s});
    ASSERT_EQ(ring.size(), 200u);
    EXPECT_EQ(ring.find(49), ring.size());  // dropped
    EXPECT_EQ(ring.find(50), 0u);
    EXPECT_EQ(ring.find(100), 50u);  // not 190, the later copy
    EXPECT_EQ(ring[190].ulTick, 240u);
    EXPECT_EQ(ring.find(199), 149u);
    EXPECT_EQ(ring.find(200), 150u);  // past the array's end: the second run
    EXPECT_EQ(ring.find(249), 199u);
    EXPECT_EQ(ring.find(240), ring.size());
    ring.erase(0);
    EXPECT_EQ(ring.find(249), 198u);
    ring.erase(49);  // the older 100: the later copy moves up
    EXPECT_EQ(ring.find(100), 188u);
    EXPECT_EQ(ring.find(101), 49u);

    ZoftARQ::ArqReqManager m;
    for (uint16_t s = 0; s < 230; ++s) EXPECT_TRUE(m.CacheRequestARQListIfNew(s, 10, s));
    EXPECT_FALSE(m.CacheRequestARQListIfNew(229, 10, 500));
    EXPECT_FALSE(m.FindRequestARQItem(29));
    EXPECT_TRUE(m.CacheRequestARQListIfNew(29, 10, 501));  // dropped before: listed again
    EXPECT_TRUE(m.FindRequestARQItem(29));
    EXPECT_FALSE(m.FindRequestARQItem(30));  // pushed out by it
}

TEST(ArqStatUtil, KeepsThePreviousResultUntil99NewSamples) {
    ZoftARQ::ArqStatUtil ring;
    for (uint32_t v = 1; v <= 98; ++v) ring.RecvPacket(v);
    EXPECT_EQ(ring.CalcAvg(), 0u);
    EXPECT_EQ(ring.CalcMax(), 0u);
    ring.RecvPacket(99);
    EXPECT_EQ(ring.CalcAvg(), 50u);
    EXPECT_EQ(ring.CalcMax(), 99u);
    ring.RecvPacket(1000);  // collection restarted
    EXPECT_EQ(ring.CalcAvg(), 50u);
    for (int i = 0; i < 200; ++i) ring.RecvPacket(7);
    EXPECT_EQ(ring.CalcAvg(), 7u);  // the ring holds the last 100

    // Two rings fed together under their owner's lock give what each gives fed alone.
    std::mutex state;
    ZoftARQ::ArqStatUtil a, b, loneA, loneB;
    a.UseLock(state);
    b.UseLock(state);
    for (uint32_t v = 1; v <= 250; ++v) {
        uint32_t avgA = 0, avgB = 0;
        {
            std::lock_guard guard(state);
            avgA = a.RecvPacketAndAvgUnderLock(v);
            avgB = b.RecvPacketAndAvgUnderLock(3 * v + v % 7);
        }
        ASSERT_EQ(avgA, loneA.RecvPacketAndAvg(v)) << v;
        ASSERT_EQ(avgB, loneB.RecvPacketAndAvg(3 * v + v % 7)) << v;
    }
    EXPECT_NE(a.CalcAvg(), b.CalcAvg());
    EXPECT_EQ(b.CalcMax(), loneB.CalcMax());
}

// The window's rate as a pass over every bucket gives it: what the listed buckets must add up to.
class ScanBitRate {
public:
    explicit ScanBitRate(uint32_t window) : m_nWindow(window) {}
    void Update(uint32_t bytes, uint32_t now) {
        const uint32_t i = now % kN;
        if (m_time[i] != now) {
            m_time[i] = now;
            m_bytes[i] = 0;
        }
        m_bytes[i] += bytes;
    }
    uint32_t Rate(uint32_t now) {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kN; ++i) {
            if (now - m_time[i] >= m_nWindow) m_bytes[i] = 0;
            sum += m_bytes[i];
        }
        return static_cast<uint32_t>(sum);
    }

private:
    static constexpr uint32_t kN = 2000;
    uint32_t m_nWindow;
    std::vector<uint32_t> m_bytes = std::vector<uint32_t>(kN), m_time = std::vector<uint32_t>(kN);
};

// Arrivals mostly in order, some late, some zero-length, now and then a jump (ahead past the window,
// back, across the 32-bit wrap of the clock), with reads at, before and after the newest time.
TEST(ArqBitRateStat, RateMatchesAPassOverEveryBucket) {
    for (const uint32_t window : {1000u, 80u, 1999u}) {
        uint32_t r = window;
        auto next = [&r] { return (r = r * 1664525u + 1013904223u) >> 8; };
        ZoftARQ::ArqBitRateStat fast(window);
        ScanBitRate scan(window);
        uint32_t now = UINT32_MAX - 3000;
        for (int step = 0; step < 30000; ++step) {
            const uint32_t op = next() % 100;
            if (op < 80) {
                now += next() % 7;
            } else if (op < 97) {
                // late: the same time, shortly before, or far before
            } else if (op < 99) {
                now += 500 + next() % 3000;
            } else {
                now -= next() % 3000;
            }
            const uint32_t at = op >= 80 && op < 97 ? now - next() % (op < 90 ? 30 : 2500) : now;
            const uint32_t bytes = next() % 10 == 0 ? 0 : 20 + next() % 1500;
            fast.Update(bytes, at);
            scan.Update(bytes, at);
            if (next() % 4 == 0) {
                const uint32_t read = now + static_cast<uint32_t>(static_cast<int>(next() % 400) - 200);
                ASSERT_EQ(fast.Rate(read), scan.Rate(read)) << "window " << window << " step " << step;
            }
        }
    }
}

TEST(CTransportArq, CountsLossOncePerSecond) {
    ZoftARQ::CTransportArq s;
    for (uint16_t seq = 65530; seq != 40; ++seq)
        if (seq % 5 != 0) s.UpdateStatistics(seq, 1000u + static_cast<uint16_t>(seq + 6) * 20u);
    uint32_t expected = 0, received = 0, jitter = 0;
    uint8_t fraction = 0;
    s.Statistics(2000, &expected, &received, &jitter, &fraction);
    EXPECT_EQ(expected, 45u);  // 65531..39 across the wrap
    EXPECT_EQ(received, 36u);
    EXPECT_EQ(jitter, 0u);
    s.UpdateStatistics(41, 1920);
    s.Statistics(2500, &expected, &received, nullptr, nullptr);
    EXPECT_EQ(expected, 45u);  // within the second: the previous figures
}

TEST(ARQNotify, NothingRequestedReportsFullSuccess) {
    Calls calls;
    ARQNotify arq(nullptr);
    g_now = 1000;
    arq.SetClock(&Now);
    EXPECT_EQ(arq.CommonReport().ulRatio, 0u);
    arq.EnableArq(true);
    for (int i = 0; i < 100; ++i) arq.ArqStatisticProcess(static_cast<uint16_t>(i));
    EXPECT_EQ(arq.CommonReport().ulRatio, 10000u);
    EXPECT_EQ(arq.CommonReport().ulRequests, 0u);
}

}  // namespace

namespace {

TEST(ARQAdaptFilter, DelayEstimateFollowsArrivalJitter) {
    ZoftARQ::ARQAdaptFilter steady, jittery;
    for (uint32_t i = 0; i < 500; ++i) {
        steady.Input(1000 + 20 * i, 5000 + 20 * i, 100);
        const uint32_t late = (i % 4 == 0) ? 120 : 0;  // every fourth packet 120 ms late
        jittery.Input(1000 + 20 * i, 5000 + 20 * i + late, 100);
    }
    EXPECT_LE(steady.D(), 3u);
    EXPECT_LE(steady.J(), 3u);
    EXPECT_GT(jittery.D(), 100u);
    EXPECT_GT(jittery.V(), 1000u);
    // Packets of one stamp form a group; an older stamp only runs the estimate step.
    ZoftARQ::ARQAdaptFilter f;
    f.Input(100, 1000, 50);
    f.Input(100, 1005, 50);
    f.Input(80, 1010, 50);
    EXPECT_GE(f.D(), 1u);
}

}  // namespace

namespace {

std::atomic<int> g_requests{0};
int CountRequests(uint32_t*, uint32_t*, uint32_t* count, uint32_t*, void*, void*) {
    g_requests += static_cast<int>(*count);
    return 0;
}

TEST(ARQNotify, ReceivePathAndPlayoutCallbackRunOnTheirOwnThreads) {
    ARQNotify arq(nullptr);
    arq.EnableArq(true);
    arq.SetRtt(40);
    int ctx = 0;
    arq.RegisterARQFunc(&CountRequests, &ctx);
    std::atomic<bool> done{false};
    std::atomic<int> played{0};
    std::thread playout([&] {
        while (!done.load()) {
            const int p = played.load();
            arq.OnPacketDecoded(static_cast<uint16_t>(p), 960u * static_cast<uint32_t>(p) + 1);
            played = p + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (uint16_t seq = 0; seq < 3000; ++seq) {
        if (seq % 7 == 3) continue;  // lost
        TE::CRefPtr<TE::CDatBuf> b = TE::fectest::Buf(TE::fectest::VoicePacket(seq), 2560);
        b->m_nFlags = TE::DBF_NET_ENTRY;
        b->m_nAux11 = seq;
        b->m_nStamp = 20u * seq + 1;
        arq.ReceivePacket(b);
    }
    done = true;
    playout.join();
    EXPECT_GT(g_requests.load(), 0);
    EXPECT_GT(arq.Requested(), 0u);
}

// A requested packet played before any copy of it arrived is a jitter discard: playing it marks it
// received, so it is not asked for again. A packet that was never requested leaves the list alone,
// and so does playing while the list is empty.
TEST(ArqPlayout, PlayingARequestedPacketMarksItReceived) {
    ARQNotify arq(nullptr);
    arq.EnableArq(true);
    ZoftARQ::MultiArqItem item{};
    EXPECT_NE(arq.Requests().GetMultiARQItem(7, &item), 0);
    arq.OnPacketDecoded(7, 960u * 7 + 1);  // nothing requested yet
    EXPECT_NE(arq.Requests().GetMultiARQItem(7, &item), 0);

    const ZoftARQ::MultiArqItem asked{9, 1, 0, 0, 1000};
    ASSERT_EQ(arq.Requests().CacheMultiARQList(9, &asked), 0);
    arq.OnPacketDecoded(8, 960u * 8 + 1);  // not requested
    ASSERT_EQ(arq.Requests().GetMultiARQItem(9, &item), 0);
    EXPECT_EQ(item.bReceived, 0);
    arq.OnPacketDecoded(9, 0);  // no time stamp: the pass check only
    ASSERT_EQ(arq.Requests().GetMultiARQItem(9, &item), 0);
    EXPECT_EQ(item.bReceived, 0);
    arq.OnPacketDecoded(9, 960u * 9 + 1);
    ASSERT_EQ(arq.Requests().GetMultiARQItem(9, &item), 0);
    EXPECT_EQ(item.bReceived, 1);
    EXPECT_EQ(item.ulCount, 1u);
}

}  // namespace
