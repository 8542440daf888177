// Loss protection on the receive and send paths: the Reed-Solomon code per group, rebuilding with
// 1..10 losses, packets per second through the FEC decoder node at 0, 5 and 20 % loss, and the
// retransmission statistics' rate windows read every hundred packets.
// Heap allocations are counted (bench/alloc_counter.h) and reported per group, frame or packet over
// each timed loop.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/arq/arq_notify.h"
#include "engine/arq/arq_stat.h"
#include "engine/buffer/dat_blk.h"
#include "engine/fec/fec_dec_parser.h"
#include "engine/fec/fec_enc_parser.h"
#include "engine/fec/fec_test_util.h"
#include "engine/fec/rs_engine.h"
#include "engine/os/zoft_log.h"

namespace {

using namespace TE;
using namespace TE::fectest;

void QuietLog(int, const char*, const char*) {}
const bool g_quiet = [] {
    CZOFTExtLog::SetLogMethodEx(QuietLog);
    return true;
}();

constexpr int kLen = 160;  // bytes per voice packet: a 20 ms frame at about 48 kbit/s with its head

// Parity of one N = 10 group with 10 rows.
void BM_RSEncodeGroup(benchmark::State& state) {
    CRSEngine rs;
    std::vector<std::vector<uint8_t>> data(10, std::vector<uint8_t>(kLen));
    for (size_t c = 0; c < data.size(); ++c)
        for (size_t k = 0; k < kLen; ++k) data[c][k] = static_cast<uint8_t>(c * 31 + k * 7 + 1);
    const uint8_t* rows[10];
    for (int c = 0; c < 10; ++c) rows[c] = data[static_cast<size_t>(c)].data();
    uint8_t parity[10][kLen];
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        rs.vInitialCauchyMatrix(10, 10);
        for (int r = 0; r < 10; ++r) rs.EncodeRow(r, rows, kLen, parity[r]);
        benchmark::DoNotOptimize(parity);
    }
    state.counters["allocs_per_group"] = benchmark::Counter(
        static_cast<double>(vyx::bench::AllocCount() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * 10 * kLen);
}
BENCHMARK(BM_RSEncodeGroup);

// Rebuilding the first `losses` voice packets of an N = 10, M' = 10 group from the others.
void BM_RSDecode(benchmark::State& state) {
    const int losses = static_cast<int>(state.range(0));
    CRSEngine rs;
    rs.vInitialCauchyMatrix(10, 10);
    std::vector<std::vector<uint8_t>> all(20, std::vector<uint8_t>(kLen));
    for (int c = 0; c < 10; ++c)
        for (int k = 0; k < kLen; ++k)
            all[static_cast<size_t>(c)][static_cast<size_t>(k)] = static_cast<uint8_t>(c * 17 + k);
    const uint8_t* src[10];
    for (int c = 0; c < 10; ++c) src[c] = all[static_cast<size_t>(c)].data();
    for (int r = 0; r < 10; ++r) rs.EncodeRow(r, src, kLen, all[static_cast<size_t>(10 + r)].data());
    int positions[10];
    const uint8_t* rows[10];
    for (int i = 0; i < 10; ++i) {
        positions[i] = losses + i;  // voice losses..9, then parity rows 0..losses-1
        rows[i] = all[static_cast<size_t>(positions[i])].data();
    }
    uint8_t out[10][kLen];
    uint8_t* dst[10];
    for (int c = 0; c < 10; ++c) dst[c] = out[c];
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        rs.Decode(positions, rows, kLen, dst);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs_per_group"] = benchmark::Counter(
        static_cast<double>(vyx::bench::AllocCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RSDecode)->DenseRange(1, 10);

// Output buffers from pools, as the graph's links give them.
class PooledNotify : public PoolNotify {
public:
    PooledNotify() {
        m_bufs->Init(8);
        m_blks->Init(2560, 8);
    }
    int GetOutputBuffer(int, CDatBuf** out) override {
        CDatBuf* buf = nullptr;
        CDatBlk* blk = nullptr;
        if (m_bufs->GetDatBuf(&buf) != 0) return -1;
        if (m_blks->GetDatBlk(&blk) != 0) {
            buf->Release();
            return -1;
        }
        buf->m_pBlk.Attach(blk);
        buf->m_nLength = 0;
        *out = buf;
        return 0;
    }

private:
    CRefPtr<CDatBufAlloc> m_bufs = MakeRefObj<CDatBufAlloc>();
    CRefPtr<CDatBlkAlloc> m_blks = MakeRefObj<CDatBlkAlloc>();
};

// The packets of an N = 10, M = 10 stream with the given share lost, ended by an end of stream so
// the stream can be fed again.
std::vector<CRefPtr<CDatBuf>> LossyStream(double loss) {
    PoolNotify notify;
    CFECEncParser enc;
    enc.SetParserNotify(&notify);
    enc.SetRSPacketRedundance(10, 10, false);
    enc.StartParser();
    std::mt19937 rng(5);
    std::bernoulli_distribution lose(loss);
    std::vector<CRefPtr<CDatBuf>> out;
    for (int i = 0; i < 1000; ++i) {
        enc.ProcessInput(0, VoiceBuf(static_cast<uint16_t>(i), kLen - 15));
        for (;;) {
            CRefPtr<CDatBuf> o = MakeRefObj<CDatBuf>();
            const int rc = enc.ProcessOutput(0, o);
            if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
            if (lose(rng)) continue;
            CRefPtr<CDatBuf> b = Buf(BytesOf(o), 2560);
            b->m_nFlags = DBF_NET_ENTRY;
            b->m_nAux11 = static_cast<uint32_t>(out.size());
            out.push_back(b);
        }
    }
    CRefPtr<CDatBuf> eos = Buf(Bytes{0x10, 0x03, 0x40, 4, 0, 0, 0, 1, 0});
    eos->m_nFlags = DBF_EOS;
    out.push_back(eos);
    return out;
}

void BM_ReceivePath(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    const bool arq = state.range(1) != 0;
    const auto stream = LossyStream(loss);
    PooledNotify notify;
    CFECDecParser dec;
    dec.SetParserNotify(&notify);
    dec.StartParser();
    dec.EnableZoftArq(arq);
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    auto feedAll = [&] {
        for (const auto& b : stream) {
            dec.ProcessInput(0, b);
            for (;;) {
                const int rc = dec.ProcessOutput(0, out);
                out->m_pBlk = nullptr;
                if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
            }
        }
    };
    feedAll();  // warm
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) feedAll();
    const double packets = static_cast<double>(state.iterations()) * static_cast<double>(stream.size());
    state.counters["packets_per_s"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
    state.counters["allocs_per_packet"] = static_cast<double>(vyx::bench::AllocCount() - before) / packets;
}
// The FEC encoder node on the capture thread: one voice packet in, its outputs drained; N = 10,
// M = 10 (a group's ten parity packets every tenth frame).
void BM_FecEncodePerFrame(benchmark::State& state) {
    PooledNotify notify;
    CFECEncParser enc;
    enc.SetParserNotify(&notify);
    enc.SetRSPacketRedundance(10, static_cast<int>(state.range(0)), false);
    enc.StartParser();
    std::vector<CRefPtr<CDatBuf>> frames;
    for (int i = 0; i < 1000; ++i) frames.push_back(VoiceBuf(static_cast<uint16_t>(i), kLen - 15));
    CRefPtr<CDatBuf> out = MakeRefObj<CDatBuf>();
    size_t next = 0;
    auto frame = [&] {
        enc.ProcessInput(0, frames[next]);
        next = (next + 1) % frames.size();
        for (;;) {
            const int rc = enc.ProcessOutput(0, out);
            out->m_pBlk = nullptr;
            if (rc != QT_S_MORE_ITEMS && rc != QT_S_NO_MORE_ITEM) break;
        }
    };
    for (int i = 0; i < 1100; ++i) frame();  // warm: history full, pools filled
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) frame();
    state.counters["allocs_per_frame"] = benchmark::Counter(
        static_cast<double>(vyx::bench::AllocCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FecEncodePerFrame)->Arg(0)->Arg(10);

// The retransmission statistics' rate windows as the statistics step uses them: a stream's packets
// 20 ms apart fill the window, and every hundredth packet reads the rate (time per read, with the
// hundred updates before it).
void BM_ArqRateWindowRead(benchmark::State& state) {
    ZoftARQ::ArqBitRateStat rate;
    uint32_t now = 1000;
    auto hundred = [&] {
        for (int i = 0; i < 100; ++i) rate.Update(160 + 97, now += 20);
        benchmark::DoNotOptimize(rate.Rate(now));
    };
    for (int i = 0; i < 10; ++i) hundred();  // warm
    for (auto _ : state) hundred();
}
BENCHMARK(BM_ArqRateWindowRead);

BENCHMARK(BM_ReceivePath)->ArgsProduct({{0, 5, 20}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
