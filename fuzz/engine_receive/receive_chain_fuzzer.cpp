// Drives one receiver's chain behind the network source with hostile packets: the demultiplexer,
// each channel's FEC decoder (or, per packet, straight past it), packet decoder and jitter buffer,
// and the playout pulls through the jitter buffer's take and decode into the channel's output
// decoder node. Input: records of
//   control (1 byte): bits 0-2 pick the sender id (eight ids, 0 and the extremes among them),
//                     bit 3 bypasses the FEC decoder, bits 4-7 advance the clock by 10 ms steps;
//   pulls (1 byte): playout pulls after the packet (low 3 bits);
//   network sequence number (2 bytes, big-endian); sender tick (2 bytes);
//   length (2 bytes, big-endian) and the packet's bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/fec/fec_dec_parser.h"
#include "engine/fec/fec_test_util.h"
#include "engine/graph/par_ctx.h"
#include "engine/jitter/jitter.h"
#include "engine/net/dmx.h"
#include "engine/nodes/auto_dec.h"
#include "engine/nodes/qt_dec.h"
#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace {

void QuietLog(int, const char*, const char*) {}

uint32_t g_nowMs = 1000;
uint32_t FuzzClock() {
    return g_nowMs;
}

constexpr int kChannels = 3;
constexpr std::array<uint64_t, 8> kSenders = {
    1, 2, 3, 0, 0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull, 1001};

struct Channel {
    TE::fectest::PoolNotify fecOut{2560}, decOut{2560}, jitterOut{3840}, autoOut{3840};
    TE::CFECDecParser fec;
    TE::CQTDec dec;
    TE::CJitter jitter{FuzzClock};
    TE::CAutoDec autoDec;
};

bool MadeOutput(int rc) {
    return rc == TE::QT_S_MORE_ITEMS || rc == TE::QT_S_NO_MORE_ITEM || rc == 0;
}

// Passes one buffer through the packet decoder into the jitter buffer.
void Decode(Channel& ch, TE::CDatBuf* in) {
    ch.dec.ProcessInput(0, in);
    for (int i = 0; i < 16; ++i) {
        TE::CRefPtr<TE::CDatBuf> out = TE::MakeRefObj<TE::CDatBuf>();
        const int rc = ch.dec.ProcessOutput(0, out);
        if (!MadeOutput(rc)) break;
        ch.jitter.ProcessInput(0, out);
        if (rc != TE::QT_S_MORE_ITEMS) break;
    }
}

// One buffer from the demultiplexer, through the FEC decoder unless bypassed.
void Receive(Channel& ch, TE::CDatBuf* in, bool bypassFec) {
    if (bypassFec) {
        Decode(ch, in);
        return;
    }
    ch.fec.ProcessInput(0, in);
    for (int i = 0; i < 64; ++i) {
        TE::CRefPtr<TE::CDatBuf> out = TE::fectest::Buf({}, 2560);
        const int rc = ch.fec.ProcessOutput(0, out);
        if (rc != TE::QT_S_MORE_ITEMS && rc != TE::QT_S_NO_MORE_ITEM) break;
        Decode(ch, out);
    }
}

// One playout pull: the jitter buffer takes and decodes a frame, the output decoder node passes it on.
void Pull(Channel& ch) {
    TE::CRefPtr<TE::CDatBuf> frame = TE::fectest::Buf({}, 3840);
    if (ch.jitter.ProcessOutput(0, frame) != 0) return;
    if (ch.autoDec.ProcessInput(0, frame) < 0) return;
    TE::CRefPtr<TE::CDatBuf> out = TE::fectest::Buf({}, 3840);
    ch.autoDec.ProcessOutput(0, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        TE::CZOFTExtLog::SetLogMethodEx(QuietLog);
        return true;
    }();
    (void)ready;
    TE::CZOFTEngineStat* stat = TE::CZOFTEngineStat::GetEngineStatInstance();
    stat->m_bRouteChangeRecvNetStream = true;
    stat->m_bNeedResetJitter = false;
    g_nowMs = 1000;

    TE::CParCtx ctx;
    TE::fectest::PoolNotify dmxOut{2560};
    TE::CDmx dmx;
    dmx.SetStrmCnt(kChannels);
    dmx.SetCtx(&ctx);
    dmx.SetParserNotify(&dmxOut);
    auto channels = std::make_unique<std::array<Channel, kChannels>>();
    for (Channel& ch : *channels) {
        ch.fec.SetCtx(&ctx);
        ch.fec.SetParserNotify(&ch.fecOut);
        ch.dec.SetCtx(&ctx);
        ch.dec.SetParserNotify(&ch.decOut);
        ch.jitter.SetCtx(&ctx);
        ch.jitter.SetParserNotify(&ch.jitterOut);
        ch.autoDec.SetCtx(&ctx);
        ch.autoDec.SetParserNotify(&ch.autoOut);
        ch.autoDec.StartParser();
        ch.jitter.StartParser();
        ch.dec.StartParser();
        ch.fec.StartParser();
    }
    dmx.StartParser();

    size_t pos = 0;
    for (int packets = 0; pos + 8 <= size && packets < 256; ++packets) {
        const uint8_t control = data[pos];
        const int pulls = data[pos + 1] & 7;
        const uint32_t netSeq = static_cast<uint32_t>(data[pos + 2] << 8 | data[pos + 3]);
        const uint32_t tick = static_cast<uint32_t>(data[pos + 4] << 8 | data[pos + 5]);
        const size_t len = std::min<size_t>(static_cast<size_t>(data[pos + 6] << 8 | data[pos + 7]), size - pos - 8);
        pos += 8;
        TE::CRefPtr<TE::CDatBuf> buf = TE::fectest::Buf(TE::fectest::Bytes(data + pos, data + pos + len), 2560);
        pos += len;
        const uint64_t sender = kSenders[control & 7];
        buf->m_nFlags = TE::DBF_NET_ENTRY;
        buf->m_nUidLo = static_cast<uint32_t>(sender);
        buf->m_nUidHi = static_cast<uint32_t>(sender >> 32);
        buf->m_nStamp = tick;
        buf->m_nAux11 = netSeq;
        buf->m_llRecvTick = g_nowMs;
        buf->m_llSysTime = static_cast<int64_t>(g_nowMs) * 10000;
        g_nowMs += 10u * (control >> 4);

        if (dmx.ProcessInput(0, buf) == 5) {
            for (int c = 0; c < kChannels; ++c) {
                for (int i = 0; i < 4; ++i) {
                    TE::CRefPtr<TE::CDatBuf> out = TE::fectest::Buf({}, 2560);
                    const int rc = dmx.ProcessOutput(c, out);
                    if (rc != TE::QT_S_MORE_ITEMS && rc != TE::QT_S_NO_MORE_ITEM) break;
                    Receive((*channels)[static_cast<size_t>(c)], out, (control & 8) != 0);
                    if (rc != TE::QT_S_MORE_ITEMS) break;
                }
            }
        }
        for (int p = 0; p < pulls; ++p) {
            g_nowMs += 20;
            for (Channel& ch : *channels) Pull(ch);
        }
    }
    dmx.StopParser();
    for (Channel& ch : *channels) {
        ch.fec.StopParser();
        ch.dec.StopParser();
        ch.jitter.StopParser();
        ch.autoDec.StopParser();
    }
    return 0;
}
