#pragma once

#include <cstdint>
#include <memory>

namespace TE {

// The echo-control unit as the echo-control node drives it: far-end hand-over, one near-end
// frame at a time, the neural and adaptation switches, the suppression options, and the
// near-end stereo downmix with per-channel gains. Results follow the unit's own codes
// (0 success; -1, -3, -5, -6 as the node's error word records them).
class CEchoCanceller {
public:
    virtual ~CEchoCanceller() = default;
    // Configures for render, capture and output rates (Hz); -2 bad rate, -3 no unit.
    virtual int Init(int rndRate, int capRate, int outRate, int quality, int delayMode) = 0;
    // Queues count mono far-end samples at the render rate.
    virtual int BufferFarend(const int16_t* far, int count) = 0;
    // count capture samples (whole 10 ms) into out; *outCount samples at the output rate.
    virtual int Process(const int16_t* cap, int count, int16_t* out, int* outCount, int* echoFlag, bool aecOn,
                        bool nsOn) = 0;
    virtual void SetRnnMode(int mode) = 0;
    virtual void SetHeadsetOn(int on) = 0;
    virtual void EnableKaraokMode(int on) = 0;
    // Neural mode (plus 10 when positive), -1 without the neural model.
    virtual int GetRnnState() = 0;
    // Current echo delay, ms.
    virtual int GetDelay() = 0;
    // How much later Process's output holds the capture it was given with these switches (us); a
    // unit that does not know says none.
    virtual int LatencyUs(bool /*aecOn*/, bool /*nsOn*/) { return 0; }
    // False when the unit has no suppressor state (the options then answer -3).
    virtual bool HasSuppressor() = 0;
    // Suppression level 0..4 of the unit's echo suppressor.
    virtual void SetSuppressionLevel(int level) = 0;
    virtual int GetSuppressionLevel() = 0;
    // Noise-reduction policy of the unit's noise suppressor.
    virtual void SetNRpolicy(int policy) = 0;
    virtual int GetNRpolicy() = 0;
    // Prepares the near-end two-input mixer (virtual-microphone preset) at rate Hz.
    virtual void ConfigureNearMix(int rate) = 0;
    // out = left x gains[0] + right x gains[1] through the near-end mixer, count samples.
    virtual void MixNearEnd(const int16_t* left, const int16_t* right, const float gains[2], int count,
                            int16_t* out) = 0;
};

// Creates a unit; *error receives -1 on failure (-8 when only its suppressor failed).
using EchoCancellerFactory = std::unique_ptr<CEchoCanceller> (*)(int* error, int mode);

// Installs the factory the echo-control nodes create their unit with; the library's unit by
// default (null: none, creation fails).
void SetEchoCancellerFactory(EchoCancellerFactory factory);
EchoCancellerFactory GetEchoCancellerFactory();

}  // namespace TE
