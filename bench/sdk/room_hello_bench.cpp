// The room's hello hook as the room logic calls it every 2000 ms on its thread: the process and
// system CPU figures, their clamp, the audio statistics and room event 500 through the context's
// delegate adapter path (a recording delegate here). Not a real-time path, but it runs on the worker
// task that also carries the room's commands.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "sdk/av_room_multi_impl.h"
#include "sdk/av_room_multi_info_impl.h"
#include "sdk/room_test_util.h"

namespace {

using namespace korvane::av;
using namespace korvane::av::testing;
using vyx::bench::AllocCount;
using vyx::bench::ReportAllocs;

// A delegate that only looks at the event, as the context does on its own thread.
class CountingDelegate : public RecordingRoomDelegate {
public:
    void OnRoomEvent(int32_t event, int32_t, void* data) override {
        if (event == kRoomEventQuality && data) loss += static_cast<AVRoomQualityRecord*>(data)->loss;
    }
    float loss = 0;
};

void BM_HelloHook(benchmark::State& state) {
    FakeRoomContext context;
    context.session.Attach(new FakeSession);
    context.session->audio->stat.expected = 100;
    context.session->audio->stat.received = 97;
    AVScopePtr<FakeAppLogic> appLogic(ScopePtrNew);
    AVScopePtr<CountingDelegate> delegate(ScopePtrNew);
    AVScopePtr<AVRoomMultiInfo> info;
    AVRoomMultiInfoImpl::CreateInstance(AVCoreRoomMulti::EnterParam{}, info);
    AVScopePtr<AVRoomMultiImpl> room;
    room.Attach(new AVRoomMultiImpl(info.get(), appLogic.get(), context.session.get(), delegate.get()));
    uint32_t time = 0;
    uint16_t process = 0, system = 0;
    room->RoomLogic_OnHelloBegin(&time, &process, &system);
    const long before = AllocCount();
    for (auto _ : state) {
        room->RoomLogic_OnHelloBegin(&time, &process, &system);
        benchmark::DoNotOptimize(process);
    }
    ReportAllocs(state, before);
    room->Destroy();
}
BENCHMARK(BM_HelloHook);

}  // namespace
