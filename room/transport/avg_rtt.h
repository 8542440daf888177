#pragma once
// CAVGRTT: the sender's round-trip estimator as the parameter object reads it. The estimator itself
// belongs to the send side.
#include <cstdint>

class CAVGRTT {
public:
    virtual ~CAVGRTT() = default;
    // The smoothed round-trip time, ms.
    virtual uint32_t GetRTT() = 0;
};
