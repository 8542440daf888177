// The device path's audio-thread work per 10 ms device block: the unit's input entry with the
// capture node storing the block and the capture thread taking 20 ms frames, and the unit's render
// entry with the render node pulling from the graph. Allocations per cycle must be 0 once warm.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/device/audio_unit_capture.h"
#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/audio_unit_render.h"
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
    ManualUnit* last = nullptr;
};

class ToneRender : public TE::CAudioUnitRender {
public:
    int PullInput(std::vector<uint8_t>* out) override {
        out->assign(1920, 7);  // one 20 ms graph buffer; the capacity was reserved at InitDevice
        return 0;
    }
};

void BM_DeviceBlockBothDirections(benchmark::State& state) {
    auto backend = std::make_shared<ManualBackend>();
    audio::SetSharedAudioBackend(backend);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
    std::unique_ptr<TE::CAudioUnitCapture> capture(TE::CAudioUnitCapture::Create());
    ToneRender render;
    capture->BeforeStartParser();
    render.BeforeStartParser();
    capture->InitCapture();
    render.InitDevice();
    capture->StartCapture();
    render.StartDevice();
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
    render.StopDevice();
    capture->UninitCapture();
    render.UninitDevice();
    audio::SetSharedAudioBackend(nullptr);
}
BENCHMARK(BM_DeviceBlockBothDirections);

}  // namespace
