#pragma once
// Test doubles around the audio logic: a session with a fixed audio category and member counts, a
// sink recording the audio events as text lines, an audio logic whose speaking-check timer the test
// drives, and a wait for the shared worker task.
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "room/session/avg_audio_logic.h"
#include "room/session/core_session.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/xp_task_manager.h"

namespace korvane::av::testing {

class FakeSession : public ICoreSession {
public:
    int audioCategory = 5;
    int roomType = 1;
    uint32_t all = 0, access = 0, proxy = 0;
    int GetLornScene() override { return 3; }
    int GetRoomType() override { return roomType; }
    int GetLornRoleTypeFromRoomType(int, int) override { return 1; }
    int GetAudioCategory() override { return audioCategory; }
    bool GetAudioLogic(IAVGAudioLogic**) override { return false; }
    bool FillAbilityOption(tagAVGAbilityOption*) override { return false; }
    bool SetallUserNum(uint32_t n) override { return Set(all, n); }
    bool SetaccUserNum(uint32_t n) override { return Set(access, n); }
    bool SetproxyUserNum(uint32_t n) override { return Set(proxy, n); }

private:
    static bool Set(uint32_t& field, uint32_t n) {
        const bool changed = field != n;
        field = n;
        return changed;
    }
};

// Records "start \audio\mic 0", "stop \audio\player 0", "switch [1,2] [] [] []", "issue 7".
class RecordingAudioSink : public IAudioSink {
public:
    void OnDeviceStart(std::string device, int value) override {
        Add("start " + device + " " + std::to_string(value));
    }
    void OnDeviceStop(std::string device, int value) override {
        Add("stop " + device + " " + std::to_string(value));
    }
    void OnUserSwitch(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b,
                      const std::vector<uint64_t>& c, const std::vector<uint64_t>& d) override {
        Add("switch " + List(a) + " " + List(b) + " " + List(c) + " " + List(d));
    }
    void OnDetectAudioDataIssue(uint32_t code) override { Add("issue " + std::to_string(code)); }

    static std::string List(const std::vector<uint64_t>& ids) {
        std::string out = "[";
        for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
        return out + "]";
    }
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        events.push_back(line);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(events, {});
    }

    std::mutex m_lock;
    std::vector<std::string> events;
};

// An audio logic whose speaking-check timer is only recorded; the test calls OnTimer.
class ManualTimerAudioLogic : public CAVGAudioLogic {
public:
    uint32_t armedInterval = 0;  // ms; 0 while stopped
    int stops = 0;

protected:
    void ArmCheckTimer(uint32_t intervalMs) override { armedInterval = intervalMs; }
    void StopCheckTimers() override {
        armedInterval = 0;
        ++stops;
    }
};

// Waits until everything posted to the shared worker task so far has run.
inline void DrainWorker() {
    CXPTaskShared task(XPTaskManager::kDefaultTask);
    if (!task) return;
    struct Hop : CAsynCall {};
    Hop hop;
    std::promise<void> done;
    CXPTaskBase::PushTask(task.get(),
                          hop.BindClosure(MakeClosure("DrainWorker", [&done] { done.set_value(); })));
    done.get_future().wait();
}

}  // namespace korvane::av::testing
