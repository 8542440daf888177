#pragma once
// NetEmulationConfig: reads the network emulator's XML file ("injury_config.xml").
#include <string>

#include "room/transport/net_emulation_types.h"

namespace korvane::av {

class NetEmulationConfig {
public:
    // Parses the file at path; false (nothing kept) when it cannot be parsed or lacks a required value.
    bool LoadFromFile(const std::string& path);
    // The loaded configuration (all zero before a successful load).
    void GetNetInfo(NetInfo& out) const { out = m_info; }

private:
    NetInfo m_info;
};

}  // namespace korvane::av
