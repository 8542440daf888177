/*
 * Exercises the Reed-Solomon loss-repair code from the unit header up to the receiving side. The
 * header tests pass hand-made units to the checker and the decoder, the engine tests rebuild lost
 * packets from parity rows, and the receive and queue tests look at what is kept, refused or
 * dropped. Small helpers build the inputs, so a case is little more than a header or a key with
 * its expected result. The last test drives the sequence list and the packet queue beside plain
 * deque models and compares them after each step.
 */
#include "engine/fec/rs_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "engine/fec/fec_header.h"
#include "engine/fec/fec_test_util.h"
#include "engine/fec/rs_data_group_receive.h"
#include "engine/graph/test_nodes.h"

namespace {

using namespace TE::fectest;
using TE::testing::EngineLogCapture;

// A substring match, so a captured line may carry other text around the message looked for.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The same length goes into the header and sizes the parity bytes, so the unit is consistent
// unless a test damages it. The closing 1 in the header is the type that RSCheckHeader accepts;
// the table below shows 2 being refused.
Bytes Unit(uint16_t len, uint8_t index, uint8_t n, uint8_t m, uint16_t seq) {
    Bytes parity(len, 0xAB);
    Bytes out(len + RS_UNIT_OVERHEAD);
    RSWriteUnit(FECHeader{len, index, n, m, seq, 1}, parity.data(), out.data());
    return out;
}

TEST(RSHeader, ChecksEveryFieldWithItsMessage) {
    struct Case {
        FECHeader h;
        bool ok;
        const char* message;
    };
    // A legal index runs from N to N + min(M, N) - 1. With N = 3 and M = 2 that is 3 to 4, so 2
    // and 5 fail. With N = 3 and M = 5 the smaller value is 3, so the range is 3 to 5 and 6 fails.
    const Case cases[] = {
        {{2035, 3, 3, 2, 0, 1}, true, ""},
        {{2036, 3, 3, 2, 0, 1}, false, "RS Len: 2036!"},
        {{0, 3, 3, 2, 0, 1}, false, "RS Len: 0!"},
        {{100, 3, 3, 2, 0, 2}, false, "RS type: 2!"},
        {{100, 30, 3, 2, 0, 1}, false, "RS Id: 30!"},
        {{100, 3, 0, 2, 0, 1}, false, "RS N: 0!"},
        {{100, 11, 11, 2, 0, 1}, false, "RS N: 11!"},
        {{100, 10, 10, 21, 0, 1}, false, "RS M: 21!"},
        {{100, 19, 10, 10, 0, 1}, true, ""},  // N = 10 with 10 parity rows
        // Indexes outside the rows the sender built: below N, and at or above N + min(M, N).
        {{100, 2, 3, 2, 0, 1}, false, "RS Id: 2!"},
        {{100, 5, 3, 2, 0, 1}, false, "RS Id: 5!"},
        {{100, 6, 3, 5, 0, 1}, false, "RS Id: 6!"},
    };
    EngineLogCapture log;
    for (const Case& c : cases) {
        // Discards what earlier cases logged, so a match below can come only from the header being
        // checked now.
        EngineLogCapture::Take();
        EXPECT_EQ(RSCheckHeader(&c.h), c.ok ? 0 : RS_HEADER_INVALID) << c.message;
        if (!c.ok) {
            EXPECT_TRUE(Logged(EngineLogCapture::Take(), c.message)) << c.message;
        }
    }
    EXPECT_EQ(RSCheckHeader(nullptr), RS_HEADER_INVALID);
}

TEST(RSHeader, DecodeNeedsOneSyncByteOfEachPairAndTheWholeUnit) {
    EngineLogCapture log;
    FECHeader h;
    // N = 10 and M = 10 allow the parity indexes 10 to 19, so this unit carries the last legal
    // one. Its 50 parity bytes put the tail sync pair at offsets 60 and 61.
    Bytes u = Unit(50, 19, 10, 10, 7);
    ASSERT_EQ(RSDecodeHeader(u.data(), static_cast<int>(u.size()), &h), 1);
    EXPECT_EQ(h.usLen, 50);
    EXPECT_EQ(h.ucIndex, 19);
    EXPECT_EQ(h.usSeq, 7);

    struct Case {
        int at;
        uint8_t value;
        int result;
    };
    // Head sync bytes 1-2, tail sync bytes 60-61: one wrong byte of a pair is tolerated.
    const Case cases[] = {{1, 0, 1}, {2, 0, 1}, {60, 0, 1}, {61, 0, 1}};
    for (const Case& c : cases) {
        Bytes v = u;
        v[static_cast<size_t>(c.at)] = c.value;
        EXPECT_EQ(RSDecodeHeader(v.data(), static_cast<int>(v.size()), &h), c.result) << c.at;
    }
    Bytes both = u;
    // With both bytes of the pair wrong there is nothing left to recognise the unit by, so the
    // decoder returns 0 instead of 1.
    both[1] = both[2] = 0;
    EngineLogCapture::Take();
    EXPECT_EQ(RSDecodeHeader(both.data(), static_cast<int>(both.size()), &h), 0);
    EXPECT_TRUE(Logged(EngineLogCapture::Take(), "Decode RS sync work fmt error"));
    // Starting again from the good unit restores the head pair, so the refusal that follows comes
    // from the tail alone.
    both = u;
    both[60] = both[61] = 0;
    EXPECT_EQ(RSDecodeHeader(both.data(), static_cast<int>(both.size()), &h), 0);
    EXPECT_TRUE(Logged(EngineLogCapture::Take(), "Decode CD sync work fmt error"));
    // A unit cut before its tail is refused rather than read past its end.
    for (int len : {0, 11, 61}) EXPECT_EQ(RSDecodeHeader(u.data(), len, &h), 0) << len;
}

TEST(RSHeader, GroupFirstSequenceWraps) {
    // Going back index - N places from the unit's own sequence gives the group's first one: 1 - (5
    // - 3) = -1, which is 65535 in 16 bits. The next case has index equal to N, so the sequence
    // comes back unchanged.
    EXPECT_EQ(RSGroupFirstSeq(FECHeader{10, 5, 3, 3, 1, 1}), 65535);
    EXPECT_EQ(RSGroupFirstSeq(FECHeader{10, 3, 3, 2, 10, 1}), 10);
}

TEST(RSEngine, AnyThreeOfFiveRebuildTheGroup) {
    CRSEngine rs;
    ASSERT_EQ(rs.vInitialCauchyMatrix(3, 2), 0);
    constexpr int kLen = 64;
    uint8_t data[3][kLen] = {};
    const int lens[3] = {64, 17, 40};  // shorter packets are zero-padded to L
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < lens[c]; ++k) data[c][k] = static_cast<uint8_t>(c * 91 + k * 7 + 3);
    const uint8_t* src[3] = {data[0], data[1], data[2]};
    uint8_t parity[2][kLen];
    rs.EncodeRow(0, src, kLen, parity[0]);
    rs.EncodeRow(1, src, kLen, parity[1]);
    // Row positions count the voice packets first and the parity rows after them: 0 to 2 are data
    // and 3 to 4 are parity. Decode receives these positions beside the rows, in the same order.
    const uint8_t* all[5] = {data[0], data[1], data[2], parity[0], parity[1]};

    int combos = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            for (int c = b + 1; c < 5; ++c) {
                const int pos[3] = {a, b, c};
                const uint8_t* rows[3] = {all[a], all[b], all[c]};
                uint8_t rebuilt[3][kLen];
                uint8_t* out[3] = {rebuilt[0], rebuilt[1], rebuilt[2]};
                ASSERT_EQ(rs.Decode(pos, rows, kLen, out), 0);
                for (int v = 0; v < 3; ++v) {
                    // Packets that arrived are skipped, so the comparison covers just the rebuilt
                    // ones. For positions 0, 3 and 4 these are voices 1 and 2.
                    if (v == a || v == b || v == c) continue;
                    EXPECT_EQ(0, std::memcmp(rebuilt[v], data[v], kLen)) << a << b << c << " voice " << v;
                }
                ++combos;
            }
    // Choosing 3 rows out of 5 gives 10 sets, which proves that the loops visited all of them.
    EXPECT_EQ(combos, 10);
}

TEST(RSEngine, RefusesUnusablePositionsAndParameters) {
    CRSEngine rs;
    EXPECT_EQ(rs.vInitialCauchyMatrix(0, 1), -1);
    EXPECT_EQ(rs.vInitialCauchyMatrix(11, 1), -1);
    EXPECT_EQ(rs.vInitialCauchyMatrix(3, 4), -1);  // more distinct parity rows than voice packets
    // Decode needs a usable matrix first; with this one in place the refusals below are due to the
    // positions alone.
    ASSERT_EQ(rs.vInitialCauchyMatrix(3, 2), 0);
    uint8_t row[4] = {};
    const uint8_t* rows[3] = {row, row, row};
    uint8_t dst[3][4];
    uint8_t* out[3] = {dst[0], dst[1], dst[2]};
    // Three rows must be three different ones, and with 3 + 2 rows the legal positions end at 4. A
    // repeated 3, a 5 and a -1 each break one of these rules.
    const int repeated[3] = {0, 3, 3};
    const int beyond[3] = {0, 1, 5};
    const int negative[3] = {-1, 0, 1};
    EXPECT_EQ(rs.Decode(repeated, rows, 4, out), -1);
    EXPECT_EQ(rs.Decode(beyond, rows, 4, out), -1);
    EXPECT_EQ(rs.Decode(negative, rows, 4, out), -1);
}

// A kind-2 buffer carrying an RS unit, as the encoder node writes it.
TE::CRefPtr<TE::CDatBuf> Kind2(const Bytes& unit) {
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = 0x0E;
    p.kind = FMT_KIND_FEC;
    p.seq = 1;
    // The spare 32 bytes leave room for the framing around the unit. The buffer is cut to the
    // length reported at the end, so no unused tail reaches the receiver.
    Bytes out(unit.size() + 32);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, out.data(), static_cast<int>(out.size()), &ctx);
    zoft_fmt_enc_payload_v3(&ctx, unit.data(), static_cast<int>(unit.size()));
    int len = 0;
    zoft_fmt_enc_end_v3(&ctx, &len);
    out.resize(static_cast<size_t>(len));
    return Buf(out);
}

TEST(RSDataGroupReceive, StoresRefusesDuplicatesOverlongAndDropsTheOldest) {
    EngineLogCapture log;
    auto g = std::make_unique<CRSDataGroupReceive>();
    EXPECT_EQ(g->lRecv(VoiceBuf(5), true), 0);
    EXPECT_EQ(g->lRecv(VoiceBuf(5), true), -1);             // duplicate
    EXPECT_EQ(g->lRecv(Buf(Bytes{0x00, 0x03}), true), -1);  // unreadable
    // A readable packet longer than a 2048-byte row is refused, not cut.
    EXPECT_EQ(g->lRecv(VoiceBuf(6, 2040), true), -1);
    EXPECT_EQ(g->lRecv(Kind2(Unit(20, 3, 3, 2, 9)), false), 0);
    // Index 4 differs from the stored unit's index 3, yet the unit is refused, because stored
    // units are told apart by their sequence field.
    EXPECT_EQ(g->lRecv(Kind2(Unit(20, 4, 3, 2, 9)), false), -1);  // same sequence field
    // Sequence 5 is already stored and 6 was refused, so the fortieth new packet is the
    // forty-first in all and pushes out 5.
    for (uint16_t s = 100; s < 140; ++s) ASSERT_EQ(g->lRecv(VoiceBuf(s), true), 0);
    EXPECT_FALSE(g->m_oList.Contains(RSDataList::VOICE, 5));  // pushed out by the 40 newer ones
    EXPECT_EQ(g->m_oList.Count(RSDataList::VOICE), 40);
    EXPECT_EQ(g->m_oVoice.Count(), 40);
    bool complete = false;
    FECHeader h{20, 3, 3, 2, 9, 1};
    // The group has N = 3 voices starting at 138. Packets 138 and 139 are held but 140 is not, so
    // the count is 2 and the group is incomplete. Starting at 100, all three are there.
    EXPECT_EQ(g->m_oList.CalcListStatus(&h, 138, &complete, RSDataList::VOICE), 2);
    EXPECT_FALSE(complete);
    EXPECT_EQ(g->m_oList.CalcListStatus(&h, 100, &complete, RSDataList::VOICE), 3);
    EXPECT_TRUE(complete);
    EXPECT_EQ(g->m_oList.CalcListStatus(nullptr, 100, &complete, RSDataList::VOICE), -1);
}

TEST(RSDataQueue, AStoredPacketReadsAsItsBytesThenZerosThoughTheElementHeldALongerOne) {
    RSDataQueue q;
    const std::vector<uint8_t> longer(300, 0xAB), shorter{1, 2, 3, 4, 5};
    ASSERT_TRUE(q.vQueuePush(longer.data(), static_cast<int>(longer.size()), 7));
    q.vQueuePop();  // its element is reused for the next packet
    ASSERT_TRUE(q.vQueuePush(shorter.data(), static_cast<int>(shorter.size()), 8));
    // The 0xEE filling tells a zero written by the read from a byte it left alone. Old 0xAB bytes
    // would show at offsets 5 to 299 if the reused element were not padded.
    std::vector<uint8_t> row(RSDataQueue::kAreaBytes, 0xEE);
    ASSERT_TRUE(q.vQueueNoteGet(8, row.data(), 400));
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), row.begin()));
    EXPECT_TRUE(std::all_of(row.begin() + 5, row.begin() + 400, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(row.begin() + 400, row.end(), [](uint8_t b) { return b == 0xEE; }));
    std::fill(row.begin(), row.end(), 0xEE);
    ASSERT_TRUE(q.vQueueNoteGet(8, row.data(), 3));  // a read shorter than the packet
    EXPECT_EQ(row[2], 3);
    EXPECT_EQ(row[3], 0xEE);
    EXPECT_FALSE(q.vQueueNoteGet(7, row.data(), 10));
}

// A long random run of appends, drops of the oldest, removals from the middle and clears must
// leave every reader of the sequence list and the packet queue seeing what a plain oldest-first
// sequence holds, through every full list and every growth of the queue.
TEST(RSDataStores, ReadLikeAnOldestFirstSequenceThroughLongRandomRuns) {
    // A fixed seed repeats the same run each time, so a failing step number can be reproduced.
    std::mt19937 rng(65);
    RSDataList list;
    RSDataQueue queue;
    std::deque<uint16_t> listModel;
    std::deque<std::pair<uint16_t, uint8_t>> queueModel;  // key, fill byte of its packet
    const auto which = RSDataList::VOICE;
    std::vector<uint8_t> row(64);
    for (int step = 0; step < 20000; ++step) {
        const uint16_t seq = static_cast<uint16_t>(rng() % 60);  // small range: repeats happen
        const int op = static_cast<int>(rng() % 100);
        // Out of 100 draws, 55 append, 20 drop the oldest, 24 remove by key and 1 clears. Appends
        // outweigh removals, so the stores fill up between clears.
        if (op < 55) {
            const bool appended = list.Append(which, seq);
            // The list refuses a new entry once all its slots are taken, while the queue must
            // accept each push. The two models can therefore differ in length.
            EXPECT_EQ(appended, listModel.size() < RSDataList::kSlots);
            if (appended) listModel.push_back(seq);
            const uint8_t fill = static_cast<uint8_t>(rng());
            const std::vector<uint8_t> bytes(1 + rng() % 40, fill);
            ASSERT_TRUE(queue.vQueuePush(bytes.data(), static_cast<int>(bytes.size()), seq));
            queueModel.emplace_back(seq, fill);
        } else if (op < 75) {
            list.PopFront(which);
            if (!listModel.empty()) listModel.pop_front();
            queue.vQueuePop();
            if (!queueModel.empty()) queueModel.pop_front();
        } else if (op < 99) {
            const auto at = std::find(listModel.begin(), listModel.end(), seq);
            // With repeated keys the oldest match is the one removed, as std::find searches the
            // model from the front.
            EXPECT_EQ(list.Remove(which, seq), at != listModel.end());
            if (at != listModel.end()) listModel.erase(at);
            const auto qat = std::find_if(queueModel.begin(), queueModel.end(),
                                          [&](const auto& e) { return e.first == seq; });
            EXPECT_EQ(queue.vQueuePick(seq), qat != queueModel.end());
            if (qat != queueModel.end()) queueModel.erase(qat);
        } else {
            list.vInitList();
            listModel.clear();
            queue.vQueueDestroy();
            queueModel.clear();
        }
        ASSERT_EQ(list.Count(which), static_cast<int>(listModel.size())) << step;
        // Slots past the count must read as kEmpty, so an entry left behind by a removal or a
        // clear is caught too.
        for (int i = 0; i < RSDataList::kSlots; ++i) {
            const int32_t want = i < static_cast<int>(listModel.size()) ? listModel[i] : RSDataList::kEmpty;
            ASSERT_EQ(list.Slot(which, i), want) << step << " slot " << i;
        }
        EXPECT_EQ(list.Contains(which, seq),
                  std::find(listModel.begin(), listModel.end(), seq) != listModel.end());
        // The expected repeat is the oldest entry whose value occurs again later, or -1 if there
        // is none. For 4, 9, 9, 4 it is 4, although the two 9s stand closer together.
        int repeat = -1;
        for (size_t i = 0; i < listModel.size() && repeat < 0; ++i)
            if (std::find(listModel.begin() + i + 1, listModel.end(), listModel[i]) != listModel.end())
                repeat = listModel[i];
        ASSERT_EQ(list.FindRepeat(which), repeat) << step;
        ASSERT_EQ(queue.Count(), static_cast<int>(queueModel.size())) << step;
        // The first element with the key answers a read.
        const auto first =
            std::find_if(queueModel.begin(), queueModel.end(), [&](const auto& e) { return e.first == seq; });
        ASSERT_EQ(queue.vQueueNoteGet(seq, row.data(), 1), first != queueModel.end());
        if (first != queueModel.end()) ASSERT_EQ(row[0], first->second) << step;
    }
    EXPECT_EQ(list.Count(RSDataList::RS), 0);  // the other list is untouched
}

}  // namespace
