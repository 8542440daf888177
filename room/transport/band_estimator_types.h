#pragma once
// The receive-side bandwidth estimator's shared enumerations and records.
#include <cstdint>

namespace AVREST {

// The detector's verdict on the path's queuing delay.
enum BandwidthUsage { kBwNormal = 0, kBwUnderusing = 1, kBwOverusing = 2 };
// The rate controller's state.
enum RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };
// Where the current rate sits against the learned maximum.
enum RateControlRegion { kRcNearMax = 0, kRcAboveMax = 1, kRcMaxUnknown = 2 };

// The detector's starting values.
struct OverUseDetectorOptions {
    double initial_slope = 8.0 / 512.0;
    double initial_offset = 0;
    double initial_e[2][2] = {{100, 0}, {0, 1e-1}};
    double initial_process_noise[2] = {1e-10, 1e-2};
    double initial_avg_noise = 0;
    double initial_var_noise = 50;
    double initial_threshold = 25;
};

// One input of the rate controller.
struct RateControlInput {
    BandwidthUsage bwState = kBwNormal;
    uint32_t incomingBitRate = 0;  // bps
    double noiseVar = 1.0;
};

}  // namespace AVREST
