#pragma once
// The network emulator's configuration records and interfaces.
#include <cstdint>
#include <vector>

namespace korvane::av {

// One step of a changing emulation.
struct DynamicNetPara {
    float fTime = 0;                   // duration, s
    uint32_t dwSwitchTime = 0;         // end of the step since the round start, ms (cumulative)
    uint32_t dwThrottle = 0;           // kbit/s (1 kbit = 1024 bits), 0 = no limit
    uint32_t dwRandomDrop = 0;         // percent
    uint32_t dwIntervalNum = 0;        // drop cycle length, packets; 0 = no pattern drop
    std::vector<uint32_t> vecDropNum;  // 1-based positions dropped within each cycle
    uint32_t dwJitter = 0;             // ms
    uint32_t dwDelay = 0;              // ms
};

// The loaded configuration.
struct NetInfo {
    uint32_t dwInjuryType = 0;       // 1 fixed, 2 changing, else off
    uint32_t dwInjuryDirection = 0;  // 0 outgoing, 1 incoming
    uint32_t dwThrottle = 0;
    uint32_t dwRandomDrop = 0;
    uint32_t dwIntervalNum = 0;
    std::vector<uint32_t> vecDropNum;
    uint32_t dwJitter = 0;
    uint32_t dwDelay = 0;
    std::vector<DynamicNetPara> vecSteps;
};

// What the manager gives the emulator.
struct NetParameter {
    uint32_t dwThrottle = 0;  // kbit/s
    uint32_t dwRandomDrop = 0;
    uint32_t dwIntervalNum = 0;
    std::vector<uint32_t> vecDropNum;
    uint32_t dwJitter = 0;  // ms
    uint32_t dwDelay = 0;   // ms
};

// One packet inside the emulator.
struct tagSendMaps {
    std::vector<uint8_t> data;
    uint64_t ullPacketNum = 0;
    uint64_t ullArriveTime = 0;   // ms
    uint64_t ullDueTime = 0;      // ms
    uint64_t ullReleaseTime = 0;  // ms
};

// Where emulated packets leave: SendDataEx to the network, RecvDataEx to the receive dispatch. Each
// takes the packet's bytes.
class INetEmulationDelegate {
public:
    virtual ~INetEmulationDelegate() = default;
    virtual void SendDataEx(std::vector<uint8_t> data) = 0;
    virtual void RecvDataEx(std::vector<uint8_t> data) = 0;
};

class INetEmulation {
public:
    virtual ~INetEmulation() = default;
    virtual void SetNetParameter(const NetParameter& parameter) = 0;
    // Hands in one packet of a direction (the emulator takes the bytes) and releases what is due.
    virtual bool SendStream(std::vector<uint8_t> data) = 0;
    virtual bool RecvStream(std::vector<uint8_t> data) = 0;
    // The rate limit, kbit/s.
    virtual uint32_t GetBandWidth() = 0;
    // The random drop percentage.
    virtual uint32_t GetDropRate() = 0;
};

}  // namespace korvane::av
