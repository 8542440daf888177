/*
 * Runs a job's retry function on the main thread through a chain of three objects: the SDK timer
 * ticks a main-thread proxy, and the proxy calls an entity holding the function. The entity's lock
 * guards that function, so teardown can empty it while a tick is on its way.
 */
#include "cloud/cs_cmd_job_timer.h"

#include <mutex>

#include "runtime/sdk/av_timer.h"

namespace korvane::av::multi::app {
namespace {

// The tick's target on the main thread; cleared when the job's timer goes away.
class TimerEntity : public AVTimerCallBack {
public:
    explicit TimerEntity(std::function<void()> fire) : m_fire(std::move(fire)) {}
    void OnTimer(AVTimerCallBack*) override {
        // Copied out so the lock is free while the function runs; a function that destroys this
        // timer re-enters Clear, which would deadlock on a held lock.
        std::function<void()> fire;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            fire = m_fire;
        }
        if (fire) fire();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fire = nullptr;
    }

private:
    std::mutex m_lock;
    std::function<void()> m_fire;
};

class MainThreadJobTimer : public CsCmdJobTimer {
public:
    explicit MainThreadJobTimer(std::function<void()> fire) {
        m_entity.Attach(new TimerEntity(std::move(fire)));
        m_proxy.Attach(new CAVTimerCallBackOnMainThread);
        m_proxy->SetSink(m_entity.get());
        CreateAVTimer(m_timer, m_proxy.get());
    }
    ~MainThreadJobTimer() override {
        m_entity->Clear();
        Kill();
    }
    void Arm(uint32_t ms) override {
        // Without a timer from CreateAVTimer, arming does nothing and no retry fires.
        if (!m_timer) return;
        m_timer->Stop();
        m_timer->Start(ms, true);
    }
    void Kill() override {
        if (m_timer) m_timer->Stop();
    }

private:
    AVScopePtr<TimerEntity> m_entity;
    AVScopePtr<CAVTimerCallBackOnMainThread> m_proxy;
    AVScopePtr<AVTimer> m_timer;
};

}  // namespace

std::unique_ptr<CsCmdJobTimer> MakeMainThreadJobTimer(std::function<void()> fire) {
    return std::make_unique<MainThreadJobTimer>(std::move(fire));
}

}  // namespace korvane::av::multi::app
