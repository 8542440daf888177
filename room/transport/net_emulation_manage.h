#pragma once
// CNetEmulationManage: one per room connection. Reads "injury_config.xml" from the local configuration
// directory once and, when it asks for it, routes one direction of the connection's packets through
// the emulator; a changing emulation moves through its steps by the time elapsed at packet arrivals.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "room/transport/net_emulation.h"
#include "room/transport/net_emulation_config.h"

namespace korvane::av {

class CNetEmulationManage {
public:
    // Loads the file from the local configuration directory.
    CNetEmulationManage();
    // Loads the file at configPath; clock as for the emulator (monotonic ms).
    explicit CNetEmulationManage(const std::string& configPath, std::function<uint64_t()> clock = {});

    // Whether packets of direction (0 outgoing, 1 incoming) go through the emulator.
    bool IsUseInjury(uint32_t direction) const;
    // Hands a packet to the emulator (which takes the bytes); a changing emulation updates its step first.
    bool SendStream(std::vector<uint8_t> data);
    bool RecvStream(std::vector<uint8_t> data);
    // Sets or clears (null) where packets leave the emulator.
    void SetEmulationDelegate(INetEmulationDelegate* delegate);
    uint32_t GetActiveInjuryType() const { return m_activeType; }

private:
    void Init(const std::string& configPath);
    void SetNetEmulation();
    bool InitializeDynamic();
    void UpdateNetInjuryPara();
    void ApplyStep(const DynamicNetPara& step);

    std::function<uint64_t()> m_clock;
    std::unique_ptr<CNetEmulation> m_emulation;
    NetInfo m_info;
    uint32_t m_activeType = 0;
    NetEmulationConfig m_config;
    size_t m_step = 0;
    bool m_roundStarted = false;
    uint64_t m_roundStart = 0;  // ms
};

}  // namespace korvane::av
