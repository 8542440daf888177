// Cost of merging one member push (0x19) into a list of 1000 members: each iteration applies the next
// push, alternately a join of a new member and its leave, so the list stays at 1000 and every merge
// reports a change.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_user_info_mgr.h"

using namespace korvane::av;

namespace {

class ManualMgr : public CAVGUserInfoMgr {
protected:
    void ArmTimer(unsigned, uint32_t, bool) override {}
    void StopTimer(unsigned) override {}
};

class CountingSink : public IAVGUserInfoSink {
public:
    bool OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob**) override { return false; }
    void OnServerRefused(uint16_t, int) override {}
    void OnUserDelete(bi_array*) override { ++events; }
    void OnUserInfoUpdate(bi_array*) override { ++events; }
    void OnUserJoin(bi_array*) override { ++events; }
    void OnUserPosChanged(bi_array*) override { ++events; }
    long events = 0;
};

void BM_MemberPushInto1000(benchmark::State& state) {
    AVGAPI_SetSDKEnv(1, 1, 0, 0);
    AVScopePtr<ManualMgr> mgr(ScopePtrNew);
    AVScopePtr<CountingSink> sink(ScopePtrNew);
    mgr->SetSink(sink.get());
    std::vector<tagUserInfo> list;
    for (uint64_t uin = 1; uin <= 1000; ++uin) list.push_back(tagUserInfo{uin, 2, 0, 0, 0});
    mgr->ResetAll(list);
    tagMemberPush push;
    push.vecUserInfo.resize(1);
    push.vecUserInfo[0].u64Uin = 5000;
    push.vecUserInfo[0].flag = 2;
    uint32_t seq = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        push.dwSeq = ++seq;
        push.vecUserInfo[0].wChange = (seq % 2) ? EAVGUSER_UPDATE_JOIN : EAVGUSER_UPDATE_LEAVE;
        mgr->HandlePush(push);
    }
    vyx::bench::ReportAllocs(state, before);
    state.counters["members"] = mgr->GetCount();
    benchmark::DoNotOptimize(sink->events);
}
BENCHMARK(BM_MemberPushInto1000)->Unit(benchmark::kMicrosecond);

}  // namespace
