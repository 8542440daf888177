#pragma once

#include <cstdint>

namespace TE {

// The engine's feature configuration as callers see it: features chosen by name, taking effect
// only when realised.
class CZOFTConfiguration {
public:
    // Drops pending changes: 0.
    virtual int ConfigInit() = 0;
    // Kept for callers that ask for the compatible set: 0, changes nothing.
    virtual int ConfigIncludeCompatibleFeatures() = 0;
    // Sets a feature's bit in the pending word: 0, or -1 for an unknown name.
    virtual int ConfigIncludeFeature(char* name) = 0;
    // Clears a feature's bit in the pending word: 0, or -1 for an unknown name.
    virtual int ConfigExcludeFeature(char* name) = 0;
    // Kept for callers that set the mix channel count: 0, changes nothing.
    virtual int ConfigSetMixChannels(int channels) = 0;
    // Makes the pending word the realised one: 0.
    virtual int ConfigRealise() = 0;

protected:
    ~CZOFTConfiguration() = default;
};

// Feature words of the engine: a pending word changed by name and the realised word the voice
// graph is built with.
class CZOFTConfigImpl : public CZOFTConfiguration {
public:
    int ConfigInit() override;
    int ConfigIncludeCompatibleFeatures() override;
    int ConfigIncludeFeature(char* name) override;
    int ConfigExcludeFeature(char* name) override;
    int ConfigSetMixChannels(int channels) override;
    int ConfigRealise() override;

    // Bit of a feature name (exact, case-sensitive), 0 when unknown.
    static uint32_t FeatureBit(const char* name);

    uint32_t GetPendingFeatures() const { return m_nPending; }
    uint32_t GetRealisedFeatures() const { return m_nRealised; }

protected:
    ~CZOFTConfigImpl() = default;

    uint32_t m_nPending = 0;   // chosen feature bits
    uint32_t m_nRealised = 0;  // feature bits the graph is (or will be) built with
};

}  // namespace TE
