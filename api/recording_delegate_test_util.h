#pragma once
// Test helper: the application's delegate that keeps every event with the thread it arrived on.
#include <json/value.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "vyx/i_zrp_context.h"
#include "vyx/i_zrp_delegate.h"

namespace korvane::av::testing {

class RecordingDelegate : public IZRPDelegate {
public:
    void OnEvent(int eventType, const Json::Value& data) override {
        events.push_back({eventType, data});
        threads.push_back(std::this_thread::get_id());
    }
    // The data of every event of type, in arrival order.
    std::vector<Json::Value> Of(int type) const {
        std::vector<Json::Value> out;
        for (const auto& [t, data] : events)
            if (t == type) out.push_back(data);
        return out;
    }
    std::vector<std::pair<int, Json::Value>> events;
    std::vector<std::thread::id> threads;  // one per event
};

// Polls context every 5 ms, calling also() after each poll, until done() holds or ms pass; then
// whether done() holds.
template <class Done, class Also>
bool PollUntil(IZRPContext* context, Done done, int ms, Also also) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !done()) {
        context->Poll();
        also();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}
template <class Done>
bool PollUntil(IZRPContext* context, Done done, int ms) {
    return PollUntil(context, done, ms, [] {});
}

}  // namespace korvane::av::testing
