// Drives the member list with arbitrary sequences of member pushes, fetch answers, gap-timer ticks
// and clears. Each step is a control byte (low two bits: push, fetch answer, merge tick, clear), a
// sequence byte, an item count (low four bits) and per item a kind byte, an id byte and a state byte.
// The list never holds more members than distinct ids seen plus the own member, its active count
// never exceeds its size, and its update sequence never goes backwards except through a clear or a
// fetch answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "room/session/avg_env_param.h"
#include "room/session/avg_user_info_mgr.h"

using namespace korvane::av;

namespace {

class ManualMgr : public CAVGUserInfoMgr {
protected:
    void ArmTimer(unsigned, uint32_t, bool) override {}
    void StopTimer(unsigned) override {}
};

class QuietSink : public IAVGUserInfoSink {
public:
    bool OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob**) override { return false; }
    void OnServerRefused(uint16_t, int) override {}
    void OnUserDelete(bi_array*) override {}
    void OnUserInfoUpdate(bi_array*) override {}
    void OnUserJoin(bi_array*) override {}
    void OnUserPosChanged(bi_array*) override {}
};

constexpr uint64_t kSelf = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AVGAPI_SetSDKEnv(1, kSelf, 0, 0);
    AVScopePtr<ManualMgr> mgr(ScopePtrNew);
    AVScopePtr<QuietSink> sink(ScopePtrNew);
    mgr->SetSink(sink.get());
    std::set<uint64_t> ids{kSelf};
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t control = data[at++];
        const uint32_t seq = data[at++];
        const size_t count = data[at++] & 0x0F;
        std::vector<tagUserInfo> items;
        for (size_t i = 0; i < count && at + 3 <= size; ++i, at += 3) {
            tagUserInfo item;
            item.wChange = data[at] % 7;
            item.u64Uin = data[at + 1] % 24;
            item.flag = data[at + 2];
            ids.insert(item.u64Uin);
            items.push_back(item);
        }
        const uint32_t before = mgr->GetUpdateSeq();
        switch (control & 3) {
            case 0: {
                tagMemberPush push;
                push.dwSeq = seq;
                push.vecUserInfo = items;
                push.dwKeepDeparted = (control >> 2) & 1;
                mgr->HandlePush(push);
                if (mgr->GetUpdateSeq() < before) abort();
                break;
            }
            case 1: {
                auto reply = MakeRecord<Cs0x0B_0x0C::tagDataReply>();
                static const int32_t codes[] = {0, 0, 0, -15, -8, -10, -11, -12, 3};
                reply->dwResult = static_cast<uint32_t>(codes[(control >> 2) % 9]);
                reply->dwSeq = seq;
                reply->vecUserInfo = items;
                if ((control >> 6) & 1) items.push_back(tagUserInfo{kSelf, 2, 0, 0, 0});
                reply->vecUserInfo = items;
                mgr->Fetch_OnCallback(static_cast<EAVGCALLBACK_RESULT>(-static_cast<int>((control >> 7) & 1)),
                                      reply.get());
                break;
            }
            case 2:
                mgr->OnTimer(CAVGUserInfoMgr::kTimerMerge);
                break;
            default:
                mgr->ClearAll();
                break;
        }
        if (mgr->GetCount() > ids.size() || mgr->GetActiveUserCount() > mgr->GetCount()) abort();
    }
    return 0;
}
