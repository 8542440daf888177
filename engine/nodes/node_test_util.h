#pragma once

// Shared helpers of the node tests: device-unit double, a graph-side notify that hands out
// pooled-size buffers and records deliveries, and event recording.

#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/graph/parser_notify.h"
#include "engine/nodes/node_dev_unit.h"

namespace TE::testing {

// A device unit whose answers the test sets.
struct DevUnitDouble : CNodeDevUnit {
    int scene = 0, capSr = 48000, capCh = 1, rndSr = 48000, rndCh = 2, devState = 0;
    bool idle = false, highQuality = false, systemEcho = false;
    int GetScene() override { return scene; }
    int GetCapSr() override { return capSr; }
    int GetCapCh() override { return capCh; }
    int GetRndSr() override { return rndSr; }
    int GetRndCh() override { return rndCh; }
    bool IsIdleState() override { return idle; }
    bool IsHighQuanlityState() override { return highQuality; }
    bool HasSystemEchoControl() override { return systemEcho; }
    int GetCurrentDevState() override { return devState; }
};

// Installs a unit double for the scope.
struct ScopedDevUnit {
    DevUnitDouble unit;
    ScopedDevUnit() { SetNodeDevUnit(&unit); }
    ~ScopedDevUnit() { SetNodeDevUnit(nullptr); }
};

inline CRefPtr<CPCMStrmType> Pcm16(int rate, int channels) {
    CPCMStrmType* raw = nullptr;
    CPCMStrmType::Create(&raw, rate, channels, 16, 200000);
    CRefPtr<CPCMStrmType> t;
    t.Attach(raw);
    return t;
}

// A buffer over a fresh block of size bytes, length 0.
inline CRefPtr<CDatBuf> NewBuf(int size) {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    blk->Alloc(size);
    buf->m_pBlk = blk;
    return buf;
}

// A buffer holding the given samples.
inline CRefPtr<CDatBuf> SampleBuf(std::span<const int16_t> pcm, uint32_t flags = 0) {
    CRefPtr<CDatBuf> buf =
        NewBuf(static_cast<int>(pcm.size_bytes()) > 0 ? static_cast<int>(pcm.size_bytes()) : 2);
    if (!pcm.empty()) std::memcpy(buf->m_pBlk->GetData(), pcm.data(), pcm.size_bytes());
    buf->m_nLength = static_cast<int>(pcm.size_bytes());
    buf->m_nFlags = flags;
    return buf;
}

inline std::vector<int16_t> SamplesOf(const CDatBuf* buf) {
    std::span<uint8_t> p = buf->Payload();
    std::vector<int16_t> out(p.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), p.data(), out.size() * 2);
    return out;
}

// What a delivered buffer looked like.
struct Delivered {
    uint32_t flags;
    int length;
    int64_t ts;
    bool hasType;
    std::vector<int16_t> samples;
};

// The graph side of a node: fresh buffers of blockSize bytes, deliveries recorded, pulls
// answered by a callback.
class RecordingNotify : public CParserNotify {
public:
    explicit RecordingNotify(int blockSize = 3840) : m_nBlockSize(blockSize) {}
    int NotifyBuffer(int, CDatBuf* buf) override {
        std::lock_guard guard(m_lock);
        m_delivered.push_back(
            {buf->m_nFlags, buf->m_nLength, buf->m_llTS, buf->m_pStrmType != nullptr, SamplesOf(buf)});
        return 0;
    }
    int GetOutputBuffer(int, CDatBuf** out) override { return Fresh(out); }
    int GetInputBuffer(int, CDatBuf** out) override { return Fresh(out); }
    int PullInput(int pin, CDatBuf* buf, bool) override { return m_pull ? m_pull(pin, buf) : -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int GetDownstreamParserStreamType(int outPin, int index, CParStrmType** out) override {
        if (outPin < 0 || outPin >= static_cast<int>(m_downstream.size())) return 3;
        const auto& list = m_downstream[static_cast<size_t>(outPin)];
        if (index < 0 || index >= static_cast<int>(list.size())) return 3;
        return list[static_cast<size_t>(index)]->Clone(out);
    }
    std::vector<Delivered> Take() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_delivered, {});
    }
    size_t Count() {
        std::lock_guard guard(m_lock);
        return m_delivered.size();
    }

    int (*m_pull)(int, CDatBuf*) = nullptr;
    std::vector<std::vector<CRefPtr<CParStrmType>>> m_downstream;  // types per output pin

private:
    int Fresh(CDatBuf** out) {
        *out = NewBuf(m_nBlockSize).Detach();
        return 0;
    }
    int m_nBlockSize;
    std::mutex m_lock;
    std::vector<Delivered> m_delivered;
};

}  // namespace TE::testing
