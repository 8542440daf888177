// The send and receive ends of the loss protection joined through the media relay: FEC encoder,
// relay with loss, FEC decoder with retransmission requests answered from the relay's cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "engine/arq/arq_notify.h"
#include "engine/fec/fec_dec_parser.h"
#include "engine/fec/fec_enc_parser.h"
#include "engine/fec/fec_test_util.h"
#include "engine/graph/test_nodes.h"
#include "testing/media_relay.h"

namespace {

using namespace TE;
using namespace TE::fectest;
using vyx::testing::MediaRelay;
using vyx::testing::RelayConditions;
using vyx::testing::RelayPacket;

// Global because the clock is handed over as a plain function without context; Run moves it in
// step with Link::now, 1000 ms ahead.
uint32_t g_nowMs = 1000;
uint32_t Now() {
    return g_nowMs;
}

// Both 32-bit halves are non-zero, so the check in Request notices if either one is lost on the
// way.
constexpr uint64_t kSender = 0x100000001ull;
constexpr uint64_t kReceiver = 2;

// One lossy path in a single object: Run feeds the encoder and gives its output to the relay, the
// relay calls Arrive for what gets through, and Arrive feeds the decoder and files what comes out.
// Missing packets are asked for through Request, which turns to the relay and not to the encoder.
// The callbacks hold the object's own address, so a Link must stay where it was built.
struct Link {
    MediaRelay relay;
    PoolNotify encNotify, decNotify;
    CFECEncParser enc;
    CFECDecParser dec;
    int64_t now = 0;
    enum class Via { Direct, Fec, Arq };
    std::map<uint16_t, std::pair<Via, Bytes>> got;  // first delivery of each voice sequence

    Link(uint64_t seed, const RelayConditions& c, int n, int m, bool arq) : relay(seed, c) {
        enc.SetParserNotify(&encNotify);
        enc.SetRSPacketRedundance(n, m, false);
        enc.StartParser();
        dec.SetParserNotify(&decNotify);
        dec.StartParser();
        dec.Core().Arq()->SetClock(&Now);
        // The round trip is taken as twice the one-way delay, 60 ms for a delay of 30; jitter is
        // not included.
        dec.Core().Arq()->SetRtt(2 * static_cast<uint32_t>(c.delayMs));
        dec.EnableZoftArq(arq);
        dec.RegisterARQFunc(&Request, this);
        dec.SetStatListener(this, &Listen);
        relay.AddEndpoint(kSender, [](const RelayPacket&) {});
        relay.AddEndpoint(kReceiver, [this](const RelayPacket& p) { Arrive(p); });
    }

    static int Request(uint32_t* lo, uint32_t* hi, uint32_t* count, uint32_t* seqs, void*, void* ctx) {
        Link* self = static_cast<Link*>(ctx);
        EXPECT_EQ((uint64_t{*hi} << 32) | *lo, kSender);
        self->relay.Request(kReceiver, kSender, std::span<const uint32_t>(seqs, *count), self->now);
        return 0;
    }

    static int Listen(void* ctx, uint32_t event, SysGenericType_t& data, SysGenericType_t&) {
        if (event == FEC_EVENT_ARQ_COMMON)
            static_cast<Link*>(ctx)->report = *reinterpret_cast<const ArqCommonReport_t*>(data);
        return 0;
    }
    ArqCommonReport_t report{};

    void Arrive(const RelayPacket& p) {
        CRefPtr<CDatBuf> b = Buf(Bytes(p.data.begin(), p.data.end()), 2560);
        b->m_nFlags = DBF_NET_ENTRY;
        b->m_nUidLo = static_cast<uint32_t>(p.senderId);
        b->m_nUidHi = static_cast<uint32_t>(p.senderId >> 32);
        b->m_nAux11 = p.netSeq;
        b->m_nStamp = p.tick;
        // From milliseconds to units of 100 ns.
        b->m_llSysTime = now * 10000;
        b->m_nAux6 = p.resent ? 1 : 0;  // test marker, carried to the output
        dec.ProcessInput(0, b);
        // One arriving packet can release several, so the output is emptied after each input.
        for (;;) {
            CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
            const int rc = dec.ProcessOutput(0, o);
            if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
            const Bytes bytes = BytesOf(o);
            // The rebuilt flag is tested first, so a packet made by FEC counts as Fec even when
            // the marker is set.
            const Via via = o->m_nFlags == DBF_FEC_REBUILT ? Via::Fec : (o->m_nAux6 ? Via::Arq : Via::Direct);
            // emplace leaves an existing entry alone: a later copy changes neither the recorded
            // route nor the bytes.
            got.emplace(Decode(bytes).seq, std::make_pair(via, bytes));
        }
    }

    // Sends count voice packets 20 ms apart, then lets requests run for a second.
    void Run(int count) {
        for (int i = 0; i < count; ++i, now += 20) {
            g_nowMs = static_cast<uint32_t>(1000 + now);
            // Frame sizes vary between 30 and 119 bytes, packet 3 having 30 + 111 % 90 = 51, so
            // groups mix lengths. The FEC test repeats this formula for the expected bytes, and
            // the two must change together.
            enc.ProcessInput(0, VoiceBuf(static_cast<uint16_t>(i), 30 + (i * 37) % 90));
            for (;;) {
                CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
                const int rc = enc.ProcessOutput(0, o);
                if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
                relay.Send(kSender, o->Payload(), static_cast<uint32_t>(now), now);
            }
            relay.Advance(now);
        }
        // No new voice is sent now, so requests are driven by hand in 50 steps of 20 ms; losses
        // near the end of the stream get their chance here.
        for (int t = 0; t < 50; ++t, now += 20) {
            g_nowMs = static_cast<uint32_t>(1000 + now);
            dec.Core().Arq()->CallPacketRequest();
            relay.Advance(now);
        }
    }
};

TEST(LossProtection, FecAndRetransmissionDeliverEveryPacketOrReportItLost) {
    TE::testing::EngineLogCapture quiet;
    RelayConditions c;
    c.loss = 0.2;
    c.delayMs = 30;
    c.jitterMs = 10;
    const int count = 1500;
    Link link(2024, c, 10, 10, true);
    link.Run(count);

    int direct = 0, fec = 0, arq = 0, lost = 0;
    for (int i = 0; i < count; ++i) {
        const auto it = link.got.find(static_cast<uint16_t>(i));
        if (it == link.got.end()) {
            ++lost;
            continue;
        }
        const Bytes want = VoicePacket(static_cast<uint16_t>(i), 30 + (i * 37) % 90);
        // Only the leading bytes are compared, so a delivery longer than the original passes.
        ASSERT_GE(it->second.second.size(), want.size());
        ASSERT_TRUE(std::equal(want.begin(), want.end(), it->second.second.begin())) << i;
        switch (it->second.first) {
            case Link::Via::Direct:
                ++direct;
                break;
            case Link::Via::Fec:
                ++fec;
                break;
            case Link::Via::Arq:
                ++arq;
                break;
        }
    }
    // Packets whose first delivery was not the direct one: those repaired by FEC or
    // retransmission, plus those never delivered.
    const int missed = count - direct;
    std::printf(
        "relay 20%% loss: %d packets, %d direct, %d missed: %d by FEC (%.1f%%), %d by retransmission "
        "(%.1f%%), %d lost\n",
        count, direct, missed, fec, 100.0 * fec / missed, arq, 100.0 * arq / missed, lost);
    EXPECT_EQ(direct + fec + arq + lost, count);
    EXPECT_GT(fec, 0);
    EXPECT_GT(arq, 0);
    EXPECT_LE(lost, count / 100);
    // The retransmission report sees the loss before retransmission and much less after it.
    EXPECT_GT(link.report.ulLossBefore, 1000u);
    EXPECT_LT(link.report.ulLossAfter, link.report.ulLossBefore / 2);
    EXPECT_GT(link.report.ulRequests, 0u);
}

// N and M of 0 turn FEC off, so the repairs have to come from retransmission. Only the route is
// checked here, not the bytes, and at most 10 of 1000 packets may stay missing.
TEST(LossProtection, RetransmissionAloneRepairsBurstLoss) {
    TE::testing::EngineLogCapture quiet;
    RelayConditions c;
    c.burstEnter = 0.03;
    c.burstLeave = 0.3;
    c.delayMs = 20;
    Link link(99, c, 0, 0, true);
    link.Run(1000);
    int arq = 0, lost = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto it = link.got.find(static_cast<uint16_t>(i));
        if (it == link.got.end())
            ++lost;
        else if (it->second.first == Link::Via::Arq)
            ++arq;
    }
    EXPECT_GT(arq, 0);
    EXPECT_LE(lost, 10);
}

}  // namespace
