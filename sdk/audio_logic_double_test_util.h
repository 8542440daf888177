#pragma once
// Test double of the session's audio logic: every operation answers a neutral value, except the
// capture-stream switch and the mix count, which the test sets, and the codec parameters, which it
// records with how many of them the engine was asked to apply.
#include <vector>

#include "sdk/audio_logic_stub_test_util.h"

namespace korvane::av::testing {

class AudioLogicDouble : public AudioLogicStub {
public:
    bool IsRecStreamEnabled() override { return recStreamEnabled; }
    bool SetAudioCodecParam(tagAudParam* param) override {
        codecParams.push_back(*param);
        return true;
    }
    void ApplyAudioCodecParam() override { appliedCodecParams = codecParams.size(); }
    int GetRecvMixStreamCount() override { return recvMixStreamCount; }

    bool recStreamEnabled = false;
    int recvMixStreamCount = -1;
    std::vector<tagAudParam> codecParams;
    size_t appliedCodecParams = 0;  // codec parameters kept when the engine was last asked to apply them
};

}  // namespace korvane::av::testing
