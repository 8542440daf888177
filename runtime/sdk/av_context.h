#pragma once
// The SDK context as the services below it see it: the start parameters the application passes to
// Start. The context itself (lifecycle, start pipeline, parameters) is built on top of this.

#include <cstdint>
#include <string>

namespace korvane::av {

class AVContext {
public:
    // The context's state: 0 stopped, 1 starting, 2 started.
    enum State { STATE_STOPPED = 0, STATE_STARTING = 1, STATE_STARTED = 2 };

    struct StartParam {
        uint32_t sdk_app_id = 0;   // the application id
        std::string account_type;  // the account type text
        std::string app_id_at3rd;  // the application id as text
        std::string identifier;    // the user's open id
    };
};

}  // namespace korvane::av
