/*
 * Supplies the real clock behind IASRClock: one shared instance, created on first use, that reads
 * the SDK's tick and puts the calling thread to sleep.
 */
#include "ptt/asr_clock.h"

#include <chrono>
#include <thread>

#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

class SystemClock : public IASRClock {
public:
    uint64_t NowMs() override { return util::GetCurTimeTick(); }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

std::shared_ptr<IASRClock> SystemASRClock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace korvane::av
