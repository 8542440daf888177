/*
 * Keeps the engine's feature choices as two bit words: include and exclude edit the pending one by
 * name, and realise copies it to the realised one. Names are resolved through one fixed table, and
 * an unknown name is logged and changes nothing.
 */
#include "engine/facade/zoft_config_impl.h"

#include <cstring>
#include <iterator>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

struct Feature {
    const char* pName;
    uint32_t nBit;
};

// Each entry has its own nonzero bit. 0x0040 and 0x0080 have no name, so they cannot be set by
// name.
constexpr Feature kFeatures[] = {
    {"zoft_feature_indev_wrap", 0x0001}, {"zoft_feature_outdev_wrap", 0x0002},
    {"zoft_feature_ap", 0x0004},         {"zoft_feature_ecm", 0x0008},
    {"zoft_feature_agcw", 0x0010},       {"zoft_feature_rsfec", 0x0020},
    {"zoft_feature_advanced", 0x0100},   {"zoft_feature_SpeechBreakDetect", 0x0200},
    {"zoft_feature_aecmaec", 0x0400},    {"zoft_feature_ModuleReport", 0x0800},
    {"zoft_feature_InfoRecv", 0x1000},
};

}  // namespace

uint32_t CZOFTConfigImpl::FeatureBit(const char* name) {
    if (name == nullptr) return 0;
    for (const Feature& f : kFeatures) {
        if (std::strcmp(f.pName, name) == 0) return f.nBit;
    }
    return 0;
}

int CZOFTConfigImpl::ConfigInit() {
    // Falls back to the last realised word, not to zero: with 0x0020 realised and 0x0420 pending,
    // pending becomes 0x0020.
    m_nPending = m_nRealised;
    return 0;
}

int CZOFTConfigImpl::ConfigIncludeCompatibleFeatures() {
    return 0;
}

int CZOFTConfigImpl::ConfigIncludeFeature(char* name) {
    const uint32_t bit = FeatureBit(name);
    // 0 can mean unknown because no table entry uses it; a null name ends up here too.
    if (bit == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[WARNING] CZOFTConfigImpl::IncludeFeature -- Unknown Feature [%s]\n",
                      name != nullptr ? name : "(null)");
        return -1;
    }
    m_nPending |= bit;
    return 0;
}

int CZOFTConfigImpl::ConfigExcludeFeature(char* name) {
    const uint32_t bit = FeatureBit(name);
    if (bit == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[WARNING] CZOFTConfigImpl::ExcludeFeature -- Unknown Feature [%s]\n",
                      name != nullptr ? name : "(null)");
        return -1;
    }
    m_nPending &= ~bit;
    return 0;
}

int CZOFTConfigImpl::ConfigSetMixChannels(int) {
    return 0;
}

int CZOFTConfigImpl::ConfigRealise() {
    // Pending is kept, so later edits build on the realised set.
    m_nRealised = m_nPending;
    return 0;
}

}  // namespace TE
