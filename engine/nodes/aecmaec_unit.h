#pragma once

#include <memory>

#include "engine/dsp/aecmaec.h"
#include "engine/dsp/nature_mix.h"
#include "engine/nodes/echo_canceller.h"

namespace TE {

// The echo-control node's unit over the signal-processing library's echo-control unit and its
// virtual-microphone mixer.
class CAecmaecUnit : public CEchoCanceller {
public:
    explicit CAecmaecUnit(AecmaecState* state) : m_pState(state) {}
    ~CAecmaecUnit() override;
    CAecmaecUnit(const CAecmaecUnit&) = delete;
    CAecmaecUnit& operator=(const CAecmaecUnit&) = delete;

    // A unit, or null with *error set by the library (-1, or -8 when only its suppressor failed).
    static std::unique_ptr<CEchoCanceller> Create(int* error, int mode);

    int Init(int rndRate, int capRate, int outRate, int quality, int delayMode) override;
    int BufferFarend(const int16_t* far, int count) override;
    int Process(const int16_t* cap, int count, int16_t* out, int* outCount, int* echoFlag, bool aecOn,
                bool nsOn) override;
    void SetRnnMode(int mode) override;
    void SetHeadsetOn(int on) override;
    void EnableKaraokMode(int on) override;
    int GetRnnState() override;
    int GetDelay() override;
    int LatencyUs(bool aecOn, bool nsOn) override;
    bool HasSuppressor() override;
    // The level is the suppressor's residual-echo profile.
    void SetSuppressionLevel(int level) override;
    int GetSuppressionLevel() override;
    void SetNRpolicy(int policy) override;
    int GetNRpolicy() override;
    void ConfigureNearMix(int rate) override;
    void MixNearEnd(const int16_t* left, const int16_t* right, const float gains[2], int count,
                    int16_t* out) override;

private:
    AecmaecState* m_pState;
    VYX_NatureMix_memory m_oMix{};
};

}  // namespace TE
