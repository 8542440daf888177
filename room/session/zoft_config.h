#pragma once
// The engine configuration record: 36 one-byte flags, of which only flag 33 (the receive-report
// statistics switch, read when the engine is initialised) has an effect.

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane::av {

struct MediaEngineMobileConfig {
    std::array<uint8_t, 36> flags{};
};

class ZoftConfig : public MediaEngineMobileConfig {
public:
    // The receive-report statistics switch.
    static constexpr size_t kRRStatisticsFlag = 33;

    // Flags 28, 29, 30 and 33 on, the rest off.
    ZoftConfig();

    void init_config() {}
    void uninit_config() {}
    void clear_config() {}
    // No payload text is kept.
    const char* getConfigPayload() const { return nullptr; }
    void UpdateConfigPayload(const char*) {}
    // Every key path answers with the default given.
    const char* StrConfigKeypath(const char* def, const char*) const { return def; }
    int IntConfigKeypath(int def, const char*) const { return def; }
    double DoubleConfigKeypath(double def, const char*) const { return def; }
    // Copies the 36 flags of record over the configuration.
    void Deprecated_UpdateMediaEngineMobileConfig(const MediaEngineMobileConfig& record) {
        flags = record.flags;
    }
};

// The process's engine configuration.
extern ZoftConfig gZoftConfig;

}  // namespace korvane::av
