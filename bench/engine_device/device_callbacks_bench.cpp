// The device path's audio-thread work per 10 ms device block: the unit's input entry with the
// capture node storing the block and the capture thread taking 20 ms frames, and the unit's render
// entry with the render node pulling from the graph. Allocations per cycle must be 0 once warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/device/audio_unit_capture.h"
#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/audio_unit_render.h"
#include "engine/nodes/node_test_util.h"
#include "platform/audio/audio_backend.h"

namespace audio = vyx::platform::audio;

namespace {

constexpr uint32_t kBlockFrames = 480;  // 10 ms at 48000 Hz

// A unit without a clock of its own: the benchmark calls its callbacks.
class ManualUnit : public audio::AudioUnit {
public:
    explicit ManualUnit(audio::UnitKind kind) : m_eKind(kind) {
        m_in = kind == audio::UnitKind::kVoiceProcessing;
    }
    audio::UnitKind Kind() const override { return m_eKind; }
    int EnableIO(audio::Direction dir, bool on) override {
        (dir == audio::Direction::kInput ? m_in : m_out) = on;
        return 0;
    }
    bool IsIOEnabled(audio::Direction dir) const override {
        return dir == audio::Direction::kInput ? m_in : m_out;
    }
    int SetCurrentDevice(audio::Direction, uint32_t) override { return 0; }
    // The bench's devices never change.
    int SetDeviceChangeCallback(audio::DeviceChangeCallback) override { return 0; }
    uint32_t CurrentDevice(audio::Direction) const override { return 1; }
    uint32_t DeviceChanges(audio::Direction) const override { return 0; }
    int SetStreamFormat(audio::Direction, const audio::StreamFormat&) override { return 0; }
    int SetInputCallback(audio::InputCallback cb) override {
        input = std::move(cb);
        return 0;
    }
    int SetRenderCallback(audio::RenderCallback cb) override {
        render = std::move(cb);
        return 0;
    }
    int Initialize() override { return 0; }
    int Uninitialize() override { return 0; }
    int Start() override { return 0; }
    int Stop() override { return 0; }
    bool IsRunning() const override { return true; }
    int Render(float* out, uint32_t frames) override {
        for (uint32_t i = 0; i < frames; ++i) out[i] = 0.25f * std::sin(0.13f * static_cast<float>(i));
        return 0;
    }
    std::chrono::microseconds Latency(audio::Direction) const override {
        return std::chrono::microseconds(0);
    }
    audio::InputCallback input;
    audio::RenderCallback render;

private:
    audio::UnitKind m_eKind;
    bool m_in = false, m_out = true;
};

class ManualBackend : public audio::AudioBackend {
public:
    const char* Name() const override { return "manual"; }
    std::vector<audio::DeviceInfo> Devices() override {
        return {{1, "Mic", 1, 0, true}, {2, "Speaker", 0, 1, true}};
    }
    int GetDevice(uint32_t id, audio::DeviceInfo* out) override {
        for (const auto& d : Devices()) {
            if (d.id == id) {
                *out = d;
                return 0;
            }
        }
        return audio::kErrBadDevice;
    }
    int DefaultDevice(audio::Direction dir, uint32_t* id) override {
        *id = dir == audio::Direction::kInput ? 1 : 2;
        return 0;
    }
    int AddListener(audio::DeviceListener) override { return 1; }
    int RemoveListener(int) override { return 0; }
    std::unique_ptr<audio::AudioUnit> CreateUnit(audio::UnitKind kind) override {
        auto unit = std::make_unique<ManualUnit>(kind);
        last = unit.get();
        return unit;
    }
    bool HasSystemEchoControl() const override { return false; }
    ManualUnit* last = nullptr;
};

class BenchRender : public TE::CAudioUnitRender {};

// The graph side of the render node: one pooled buffer, handed out again at every pull and filled
// with one 20 ms frame, as the graph's buffer pools do once warm.
class PooledGraph : public TE::testing::RecordingNotify {
public:
    PooledGraph() : m_buf(TE::testing::NewBuf(1920)) {}
    int GetInputBuffer(int, TE::CDatBuf** out) override {
        m_buf->m_nLength = 0;
        m_buf->m_nFlags = 0;
        *out = m_buf.AddRefGet();
        return 0;
    }
    int PullInput(int, TE::CDatBuf* buf, bool) override {
        std::memset(buf->m_pBlk->GetData(), 7, 1920);
        buf->m_nLength = 1920;
        return 0;
    }

private:
    TE::CRefPtr<TE::CDatBuf> m_buf;
};

void BM_DeviceBlockBothDirections(benchmark::State& state) {
    auto backend = std::make_shared<ManualBackend>();
    audio::SetSharedAudioBackend(backend);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
    std::unique_ptr<TE::CAudioUnitCapture> capture(TE::CAudioUnitCapture::Create());
    BenchRender render;
    PooledGraph graph;
    render.SetParserNotify(&graph);
    render.SetInputType(0, TE::testing::Pcm16(48000, 1));
    capture->BeforeStartParser();
    render.BeforeStartParser();
    capture->InitCapture();
    capture->StartCapture();
    render.AfterStartParser();  // the render thread opens and starts the device
    while (render.GetState() != TE::CAudRndBase::STARTED) std::this_thread::yield();
    ManualUnit* io = backend->last;
    std::vector<float> out(kBlockFrames);
    std::vector<uint8_t> frame(1920);
    int delay = 0;
    uint32_t flags = 0;
    uint64_t ts = 0;
    long frames = 0;
    auto cycle = [&] {
        io->input(kBlockFrames);
        io->render(out.data(), kBlockFrames);
        frames += capture->FillBuffer(frame.data(), 1920, &flags, &delay, ts) == 1920;
    };
    for (int i = 0; i < 20; ++i) cycle();  // settle the render node and warm every buffer
    frames = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        cycle();
        benchmark::DoNotOptimize(out.data());
    }
    vyx::bench::ReportAllocs(state, before);
    // Two 10 ms blocks make one 20 ms frame, and the render side plays what it pulled.
    state.counters["frames_per_cycle"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["played"] = out[0];
    capture->StopCapture();
    render.BeforeStopParser();
    capture->UninitCapture();
    audio::SetSharedAudioBackend(nullptr);
}
BENCHMARK(BM_DeviceBlockBothDirections);

}  // namespace
