/*
 * Sends synthetic speech as PCM packets through the simulated network into the engine's jitter
 * buffer and sums up how well it played. Everything runs on virtual time: each turn of the main
 * loop moves the clock by 20 ms, sends one frame, lets the relay deliver what is due and pulls one
 * output. The relay's receiver callback turns each packet into an engine buffer for the jitter
 * buffer, whose reports reach ReportListener and are averaged at the end.
 */
#include "tools/jitter_relay/jitter_relay_run.h"

#include <cstring>
#include <vector>

#include "engine/codec/codec_ids.h"
#include "engine/graph/par_ctx.h"
#include "engine/graph/parser_notify.h"
#include "engine/jitter/jitter.h"
#include "engine/stat/engine_stat.h"
#include "testing/signals.h"

namespace TE {

namespace {

constexpr int kRate = 8000;
// 20 ms at 8000 Hz, the same step the main loop takes.
constexpr int kFrame = 160;
constexpr uint64_t kSenderId = 1001, kReceiverId = 2002;

// Global because the jitter buffer takes its clock as a plain function, which cannot carry state.
uint32_t g_virtualMs = 0;
uint32_t VirtualTick() {
    return g_virtualMs;
}

// Adds up the figures of each report; the sums become averages only in RunJitterThroughRelay.
class ReportListener : public CParserEventNotify {
public:
    void NotifyParserEvent(unsigned id, SysGenericType_t a, SysGenericType_t) override {
        if (id != JITTER_EVENT_REPORT || a == 0) return;
        const auto* info = reinterpret_cast<const JITTERInfo_t*>(a);
        ++result.reports;
        // The rate comes in ten-thousandths: 250 adds 0.025.
        result.concealedShare += info->nPlcRate / 10000.0;
        result.meanBufferMs += info->nBufferMs;
        result.meanTargetMs += info->nTargetMs;
    }
    JitterRelayResult result;
};

}  // namespace

JitterRelayResult RunJitterThroughRelay(int seconds, const vyx::testing::RelayConditions& conditions,
                                        uint64_t seed) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->m_bRouteChangeRecvNetStream = true;
    stat->m_bNeedResetJitter = false;
    g_virtualMs = 1000;

    // Context and listener are declared before the jitter buffer, so they are destroyed after it
    // and its pointers stay valid.
    CParCtx ctx;
    ReportListener listener;
    ctx.InstallParserEventListener(JITTER_EVENT_REPORT, &listener);
    CJitter jitter(VirtualTick);
    jitter.SetCtx(&ctx);
    jitter.StartParser();

    CParStrmType* rawType = nullptr;
    CParStrmType::CreateAudio(&rawType, CODEC_ID_PCM, kRate, 1, 16, 200000, 0);
    CRefPtr<CParStrmType> type;
    type.Attach(rawType);

    // Packets on the wire: sequence (2 bytes) then the PCM frame.
    vyx::testing::MediaRelay relay(seed, conditions);
    relay.AddEndpoint(kSenderId, [](const vyx::testing::RelayPacket&) {});
    relay.AddEndpoint(kReceiverId, [&](const vyx::testing::RelayPacket& p) {
        // Only packets of exactly 322 bytes are taken, so the fixed-size copies below stay within
        // the data.
        if (p.data.size() != 2 + kFrame * 2) return;
        uint16_t seq = 0;
        std::memcpy(&seq, p.data.data(), 2);
        CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
        CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
        blk->Alloc(kFrame * 2);
        std::memcpy(blk->GetData(), p.data.data() + 2, kFrame * 2);
        buf->m_pBlk = blk;
        buf->m_nLength = kFrame * 2;
        buf->m_pStrmType = type;
        // The frame's position in samples: sequence 3 gives 480.
        buf->m_llAux9 = static_cast<uint64_t>(seq) * kFrame;
        buf->m_nPktSeq = seq;
        buf->m_nAux2 = 1;
        buf->m_nAux11 = p.netSeq;
        buf->m_nStamp = p.tick;
        buf->m_nUidHi = static_cast<uint32_t>(p.senderId >> 32);
        buf->m_nUidLo = static_cast<uint32_t>(p.senderId);
        buf->m_nFlags = DBF_NET_ENTRY;
        jitter.ProcessInput(0, buf);
    });

    const int frames = seconds * 50;
    const std::vector<int16_t> speech =
        vyx::testing::SpeechLike(kRate, static_cast<size_t>(frames) * kFrame, 7);
    std::vector<uint8_t> wire(2 + kFrame * 2);
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> outBlk = MakeRefObj<CDatBlk>();
    outBlk->Alloc(3840);
    out->m_pBlk = outBlk;

    JitterRelayResult result;
    // The 100 extra turns send nothing; for 2 s of virtual time they let delayed packets arrive
    // and the buffer play out. A run of 10 seconds makes 600 pulls.
    for (int f = 0; f < frames + 100; ++f) {
        const int64_t now = 1000 + static_cast<int64_t>(f) * 20;
        // Set before the relay and the jitter buffer are called, so that both see the same time in
        // this turn.
        g_virtualMs = static_cast<uint32_t>(now);
        if (f < frames) {
            const uint16_t seq = static_cast<uint16_t>(f + 1);
            std::memcpy(wire.data(), &seq, 2);
            std::memcpy(wire.data() + 2, speech.data() + static_cast<size_t>(f) * kFrame, kFrame * 2);
            relay.Send(kSenderId, wire, static_cast<uint32_t>(now), now);
        }
        // Delivery comes before the pull, so a packet due at this very moment can still be played.
        relay.Advance(now);
        ++result.pulls;
        result.playedPulls += jitter.ProcessOutput(0, out) == 0;
    }
    jitter.StopParser();

    result.reports = listener.result.reports;
    // Without any report the averages keep their initial values, and nothing is divided by zero.
    if (result.reports > 0) {
        result.concealedShare = listener.result.concealedShare / result.reports;
        result.meanBufferMs = listener.result.meanBufferMs / result.reports;
        result.meanTargetMs = listener.result.meanTargetMs / result.reports;
    }
    return result;
}

}  // namespace TE
