/*
 * Checks the feature configuration through its public calls: the bit behind each name, the
 * separation of pending from realised words, and the refusal of unknown names. The last test also
 * captures the engine log to see that refusals are reported.
 */
#include "engine/facade/zoft_config_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/graph/test_nodes.h"

namespace TE {
namespace {

// The implementation's destructor is protected, so a derived class is needed to create one as a
// local variable.
class Config : public CZOFTConfigImpl {};

TEST(ZoftConfigImplTest, EveryFeatureNameSetsAndClearsItsOwnBit) {
    const struct {
        const char* name;
        uint32_t bit;
    } cases[] = {
        {"zoft_feature_indev_wrap", 0x0001}, {"zoft_feature_outdev_wrap", 0x0002},
        {"zoft_feature_ap", 0x0004},         {"zoft_feature_ecm", 0x0008},
        {"zoft_feature_agcw", 0x0010},       {"zoft_feature_rsfec", 0x0020},
        {"zoft_feature_advanced", 0x0100},   {"zoft_feature_SpeechBreakDetect", 0x0200},
        {"zoft_feature_aecmaec", 0x0400},    {"zoft_feature_ModuleReport", 0x0800},
        {"zoft_feature_InfoRecv", 0x1000},
    };
    for (const auto& c : cases) {
        // A new object for each case, so the pending word must equal this one bit exactly.
        Config config;
        // The interface takes a non-const char pointer, so the literal is copied into a writable
        // string.
        std::string name = c.name;
        EXPECT_EQ(config.ConfigIncludeFeature(name.data()), 0) << c.name;
        EXPECT_EQ(config.GetPendingFeatures(), c.bit) << c.name;
        EXPECT_EQ(config.GetRealisedFeatures(), 0u) << "only realise makes it effective";
        EXPECT_EQ(config.ConfigRealise(), 0);
        EXPECT_EQ(config.GetRealisedFeatures(), c.bit);
        EXPECT_EQ(config.ConfigExcludeFeature(name.data()), 0);
        // Only pending is cleared by the exclusion; the realised word would change at the next
        // realise.
        EXPECT_EQ(config.GetPendingFeatures(), 0u) << c.name;
    }
}

TEST(ZoftConfigImplTest, InitDropsPendingChangesAndRealiseKeepsThem) {
    Config config;
    char aec[] = "zoft_feature_aecmaec";
    char fec[] = "zoft_feature_rsfec";
    config.ConfigIncludeFeature(fec);
    config.ConfigRealise();
    config.ConfigIncludeFeature(aec);
    EXPECT_EQ(config.ConfigInit(), 0);
    // The unrealised 0x0400 is gone and the realised 0x0020 remains.
    EXPECT_EQ(config.GetPendingFeatures(), 0x0020u);
    config.ConfigIncludeFeature(aec);
    config.ConfigRealise();
    // 0x0020 from the first realise combined with 0x0400 gives 0x0420.
    EXPECT_EQ(config.GetRealisedFeatures(), 0x0420u);
    EXPECT_EQ(config.ConfigIncludeCompatibleFeatures(), 0);
    EXPECT_EQ(config.ConfigSetMixChannels(2), 0);
    EXPECT_EQ(config.GetPendingFeatures(), 0x0420u);
}

TEST(ZoftConfigImplTest, UnknownOrMiscasedNamesAreRefusedAndLogged) {
    // Created before the refused calls so that their log lines are captured.
    testing::EngineLogCapture capture;
    Config config;
    // Differs from a known name only in letter case.
    char lower[] = "zoft_feature_speechbreakdetect";
    char other[] = "zoft_feature_none";
    EXPECT_EQ(config.ConfigIncludeFeature(lower), -1);
    EXPECT_EQ(config.ConfigExcludeFeature(other), -1);
    EXPECT_EQ(config.ConfigIncludeFeature(nullptr), -1);
    EXPECT_EQ(config.GetPendingFeatures(), 0u);
    const auto lines = capture.Take();
    // Looks for a substring, so anything else the logger puts on the line does not matter.
    auto has = [&](const std::string& text) {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(
        has("[WARNING] CZOFTConfigImpl::IncludeFeature -- Unknown Feature [zoft_feature_speechbreakdetect]"));
    EXPECT_TRUE(has("[WARNING] CZOFTConfigImpl::ExcludeFeature -- Unknown Feature [zoft_feature_none]"));
}

}  // namespace
}  // namespace TE
