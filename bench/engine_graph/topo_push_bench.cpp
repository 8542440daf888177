// Cost of moving one 20 ms frame (48000 Hz stereo, 3840 bytes) through a three-node graph:
// a self-pushing source, a transform that applies a gain, and a renderer that sums the samples.
// BM_PacketThroughColdRelays: the graph's own cost per packet on the receive path's shape (relays
// that hand their input's block on, a holder that keeps the latest packet as a jitter buffer does)
// when each packet finds the caches cold, as a paced call's network thread does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/graph/push_src_parser_base.h"
#include "engine/graph/rnd_base.h"
#include "engine/graph/topo.h"
#include "engine/graph/xform_parser_base.h"

namespace {

using namespace TE;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kFrameBytes = kRate * kChannels * 2 / 50;

CRefPtr<CParStrmType> Pcm() {
    CPCMStrmType* raw = nullptr;
    CPCMStrmType::Create(&raw, kRate, kChannels, 16, 200000);
    CRefPtr<CParStrmType> type;
    type.Attach(raw);
    return type;
}

int OfferPcm(int index, CParStrmType** out) {
    if (index != 0) return QT_S_NO_MORE_ITEM;
    *out = Pcm().Detach();
    return 0;
}

int OfferAny(int index, CParStrmType** out) {
    if (index != 0) return QT_S_NO_MORE_ITEM;
    CParStrmType* raw = nullptr;
    CParStrmType::Create(&raw);
    *out = raw;
    return 0;
}

// A transform offering one type on both sides (`offer`) that keeps its input until its output is
// asked for.
class BenchXform : public CXFormParserBase {
public:
    using Offer = int (*)(int index, CParStrmType** out);
    BenchXform(const char* name, Offer offer) : CXFormParserBase(name), m_offer(offer) {}
    int GetInputType(int index, CParStrmType** out) override { return m_offer(index, out); }
    int GetOutputType(int index, CParStrmType** out) override { return m_offer(index, out); }
    int CheckInputType(CParStrmType*) override { return 0; }
    int CheckOutputType(CParStrmType*) override { return 0; }
    int StartParser() override { return 0; }
    int StopParser() override { return 0; }
    int ProcessInput(int, CDatBuf* buf) override {
        m_pIn = buf;
        return 0;
    }

protected:
    CRefPtr<CDatBuf> m_pIn;

private:
    Offer m_offer;
};

// A self-pushing source whose output link holds four buffers of `bytes`.
class BenchSrc : public CPushSrcParserBase {
public:
    BenchSrc(const char* name, int bytes) : CPushSrcParserBase(name), m_nBytes(bytes) {}
    int SetOutputType(int, CParStrmType*) override { return 0; }
    int GetOutputBufReq(int, ParBufReq_t* req) override {
        *req = {4, m_nBytes, 0};
        return 0;
    }

protected:
    // A fresh output buffer from the link's pools, null when there is none.
    CRefPtr<CDatBuf> TakeOutput() {
        CDatBuf* raw = nullptr;
        CRefPtr<CDatBuf> buf;
        if (m_pNotify->GetOutputBuffer(0, &raw) == 0) buf.Attach(raw);
        return buf;
    }

private:
    int m_nBytes;
};

class Source : public BenchSrc {
public:
    Source() : BenchSrc("src", kFrameBytes) {}
    int GetOutputType(int, int index, CParStrmType** out) override { return OfferPcm(index, out); }
    int PushFrame(uint32_t stamp) {
        CRefPtr<CDatBuf> buf = TakeOutput();
        if (!buf) return -1;
        auto* samples = reinterpret_cast<int16_t*>(buf->m_pBlk->GetData());
        for (int i = 0; i < kFrameBytes / 2; ++i)
            samples[i] = static_cast<int16_t>((i * 37 + static_cast<int>(stamp)) & 0x3fff);
        buf->m_nLength = kFrameBytes;
        buf->m_nStamp = stamp;
        return m_pNotify->NotifyBuffer(0, buf);
    }
};

// Keeps the input frame and writes it, scaled by one half, into the output buffer.
class Gain : public BenchXform {
public:
    Gain() : BenchXform("gain", &OfferPcm) {}
    int ProcessOutput(int, CDatBuf* out) override {
        if (!m_pIn) return QT_S_NEED_INPUT;
        const auto* in = reinterpret_cast<const int16_t*>(m_pIn->m_pBlk->GetData() + m_pIn->m_nOffset);
        auto* dst = reinterpret_cast<int16_t*>(out->m_pBlk->GetData());
        const int samples = m_pIn->m_nLength / 2;
        for (int i = 0; i < samples; ++i) dst[i] = static_cast<int16_t>(in[i] / 2);
        m_pIn->CopyPropertiesTo(out);
        out->m_nLength = m_pIn->m_nLength;
        m_pIn = nullptr;
        return 0;
    }
};

// A renderer that asks its input link for `count` buffers of `bytes` and takes any type offered.
class BenchRnd : public CRndBase {
public:
    BenchRnd(const char* name, int count, int bytes) : CRndBase(name), m_nCount(count), m_nBytes(bytes) {}
    int SetInputType(int, CParStrmType*) override { return 0; }
    int GetInputBufReq(int, ParBufReq_t* req) override {
        *req = {m_nCount, m_nBytes, 0};
        return 0;
    }
    int StartParser() override { return 0; }
    int StopParser() override { return 0; }

private:
    int m_nCount;
    int m_nBytes;
};

class Sink : public BenchRnd {
public:
    Sink() : BenchRnd("sink", 1, kFrameBytes) {}
    int GetInputType(int, int index, CParStrmType** out) override { return OfferPcm(index, out); }
    int ProcessInput(int, CDatBuf* buf) override {
        const auto* s = reinterpret_cast<const int16_t*>(buf->m_pBlk->GetData() + buf->m_nOffset);
        int64_t sum = 0;
        for (int i = 0; i < buf->m_nLength / 2; ++i) sum += s[i];
        m_llSum += sum;
        return 0;
    }
    int64_t m_llSum = 0;
};

void BM_PushFrameThroughThreeNodes(benchmark::State& state) {
    Source src;
    Gain gain;
    Sink sink;
    CTopo topo;
    topo.Init();
    CTopoNode* a = topo.AddParser(&src);
    CTopoNode* b = topo.AddParser(&gain);
    CTopoNode* c = topo.AddParser(&sink);
    if (topo.Link(a, b, nullptr, 0) != 0 || topo.Link(b, c, nullptr, 0) != 0 || topo.Start() != 0) {
        state.SkipWithError("graph set-up failed");
        return;
    }
    uint32_t stamp = 0;
    for (auto _ : state) {
        if (src.PushFrame(stamp++) != 0) {
            state.SkipWithError("push failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sink.m_llSum);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    topo.Stop();
    topo.Uninit();
}
BENCHMARK(BM_PushFrameThroughThreeNodes);

constexpr int kPacketBytes = 200;

class PacketSource : public BenchSrc {
public:
    PacketSource() : BenchSrc("pkt", kPacketBytes) {}
    int GetOutputType(int, int index, CParStrmType** out) override { return OfferAny(index, out); }
    int PushPacket(uint32_t seq) {
        CRefPtr<CDatBuf> buf = TakeOutput();
        if (!buf) return -1;
        std::memset(buf->m_pBlk->GetData(), static_cast<int>(seq & 0xff), kPacketBytes);
        buf->m_nLength = kPacketBytes;
        buf->m_nStamp = seq;
        buf->m_llSysTime = seq;
        return m_pNotify->NotifyBuffer(0, buf);
    }
};

// Hands its input on in a header of its own over the same block, as the demultiplexer and the
// loss-recovery nodes do.
class Relay : public BenchXform {
public:
    Relay() : BenchXform("relay", &OfferAny) {}
    unsigned GetParserFlags() override { return PARSER_FLAG_PASS_BLOCK; }
    int ProcessOutput(int, CDatBuf* out) override {
        if (!m_pIn) return QT_S_NEED_INPUT;
        m_pIn->CopyTo(out);
        m_pIn = nullptr;
        return 0;
    }
};

// Keeps the latest packet until the next one comes.
class Holder : public BenchRnd {
public:
    Holder() : BenchRnd("hold", 2, kPacketBytes) {}
    int GetInputType(int, int index, CParStrmType** out) override { return OfferAny(index, out); }
    int ProcessInput(int, CDatBuf* buf) override {
        m_pHeld = buf;
        m_llSum += buf->m_nStamp;
        return 0;
    }
    CRefPtr<CDatBuf> m_pHeld;
    int64_t m_llSum = 0;
};

struct RelayChain {
    static constexpr int kRelays = 3;
    PacketSource src;
    Relay relays[kRelays];
    Holder hold;
    CTopo topo;

    bool Start() {
        topo.Init();
        CTopoNode* prev = topo.AddParser(&src);
        for (Relay& r : relays) {
            CTopoNode* node = topo.AddParser(&r);
            if (topo.Link(prev, node, nullptr, 0) != 0) return false;
            prev = node;
        }
        return topo.Link(prev, topo.AddParser(&hold), nullptr, 0) == 0 && topo.Start() == 0;
    }
    ~RelayChain() {
        topo.Stop();
        topo.Uninit();
    }
};

void BM_PacketThroughColdRelays(benchmark::State& state) {
    const int chains = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<RelayChain>> graph;
    for (int i = 0; i < chains; ++i) {
        graph.push_back(std::make_unique<RelayChain>());
        if (!graph.back()->Start()) {
            state.SkipWithError("graph set-up failed");
            return;
        }
    }
    // Larger than the shared cache: writing it between packets leaves the graph's lines in memory,
    // as a paced call's other work leaves them by the time the next packet comes.
    std::vector<uint8_t> evict(size_t{48} << 20);
    uint32_t seq = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<uint8_t>(evict[i] + 1);
        ++seq;
        const auto start = std::chrono::steady_clock::now();
        for (auto& chain : graph) {
            if (chain->src.PushPacket(seq) != 0) {
                state.SkipWithError("push failed");
                return;
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    int64_t sum = 0;
    for (auto& chain : graph) sum += chain->hold.m_llSum;
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(evict.data());
    state.SetItemsProcessed(state.iterations() * chains);
}
// A fixed count: emptying the caches takes far longer than the packets themselves.
BENCHMARK(BM_PacketThroughColdRelays)->Arg(1)->Arg(6)->UseManualTime()->Iterations(400);

}  // namespace
