/*
 * Adapts the echo-canceller interface to a library state held in m_pState, plus a two-input mixer
 * kept in m_oMix. Audio calls pass straight to the library with bools turned into 1 or 0, while
 * the suppressor settings go through the state's ns pointer and tolerate its absence.
 * ConfigureNearMix prepares the mixer that MixNearEnd then runs, so it has to come first.
 */
#include "engine/nodes/aecmaec_unit.h"

#include <algorithm>

#include "engine/dsp/noise_suppressor.h"

namespace TE {

namespace {

// Gives null both for a missing state and for a state without a suppressor, so callers need a
// single test.
VYX_ZOFT_Ns_memory* Ns(AecmaecState* s) {
    return s != nullptr ? static_cast<VYX_ZOFT_Ns_memory*>(s->ns) : nullptr;
}

}  // namespace

CAecmaecUnit::~CAecmaecUnit() {
    Aecmaec_Free(m_pState);
}

// The error code is written on success too. The new unit takes over the state, and its destructor
// frees it.
std::unique_ptr<CEchoCanceller> CAecmaecUnit::Create(int* error, int mode) {
    int32_t err = 0;
    AecmaecState* s = Aecmaec_Creat(&err, mode);
    if (error != nullptr) *error = err;
    if (s == nullptr) return nullptr;
    return std::make_unique<CAecmaecUnit>(s);
}

int CAecmaecUnit::Init(int rndRate, int capRate, int outRate, int quality, int delayMode) {
    return Aecmaec_Init(m_pState, rndRate, capRate, outRate, quality, delayMode);
}

int CAecmaecUnit::BufferFarend(const int16_t* far, int count) {
    return Aecmaec_BufferFarend(m_pState, far, count);
}

int CAecmaecUnit::Process(const int16_t* cap, int count, int16_t* out, int* outCount, int* echoFlag,
                          bool aecOn, bool nsOn) {
    // Both results start at zero and are copied out whatever rc is, so outCount and echoFlag must
    // not be null.
    int32_t n = 0;
    int32_t flag = 0;
    const int rc = Aecmaec_Process(m_pState, cap, count, out, &n, &flag, aecOn ? 1 : 0, nsOn ? 1 : 0);
    *outCount = n;
    *echoFlag = flag;
    return rc;
}

void CAecmaecUnit::SetRnnMode(int mode) {
    Aecmaec_Set_RnnMode(m_pState, mode);
}

void CAecmaecUnit::SetHeadsetOn(int on) {
    Aecmaec_set_HeadsetOn(m_pState, on);
}

void CAecmaecUnit::EnableKaraokMode(int on) {
    Aecmaec_EnableKaraokMode(m_pState, on);
}

int CAecmaecUnit::GetRnnState() {
    VYX_ZOFT_Ns_memory* ns = Ns(m_pState);
    if (ns == nullptr || ns->model == nullptr) return -1;
    // Positive modes are shifted by 10, so 2 is reported as 12, while 0 and negative modes pass
    // unchanged.
    return ns->neuralMode > 0 ? ns->neuralMode + 10 : ns->neuralMode;
}

int CAecmaecUnit::LatencyUs(bool aecOn, bool nsOn) {
    return m_pState != nullptr ? Aecmaec_LatencyUs(m_pState, aecOn ? 1 : 0, nsOn ? 1 : 0) : 0;
}

int CAecmaecUnit::GetDelay() {
    return m_pState != nullptr && m_pState->core != nullptr ? m_pState->core->appliedDelay : 0;
}

bool CAecmaecUnit::HasSuppressor() {
    return Ns(m_pState) != nullptr;
}

void CAecmaecUnit::SetSuppressionLevel(int level) {
    if (VYX_ZOFT_Ns_memory* ns = Ns(m_pState)) ns->echoProfile = level;
}

int CAecmaecUnit::GetSuppressionLevel() {
    VYX_ZOFT_Ns_memory* ns = Ns(m_pState);
    return ns != nullptr ? ns->echoProfile : -1;
}

void CAecmaecUnit::SetNRpolicy(int policy) {
    if (VYX_ZOFT_Ns_memory* ns = Ns(m_pState)) VYX_ZOFT_Ns_Set_NRpolicy(ns, policy);
}

int CAecmaecUnit::GetNRpolicy() {
    VYX_ZOFT_Ns_memory* ns = Ns(m_pState);
    return ns != nullptr ? ns->policy : -1;
}

void CAecmaecUnit::ConfigureNearMix(int rate) {
    m_oMix = {};
    m_oMix.channels = 1;
    m_oMix.rate = rate;
    m_oMix.inputs = 2;
    VYX_NatureMixCalcu_API_ForVMic(&m_oMix);
    // Unity gains hold until MixNearEnd replaces them with its caller's.
    m_oMix.gains[0] = m_oMix.gains[1] = 1.0f;
}

void CAecmaecUnit::MixNearEnd(const int16_t* left, const int16_t* right, const float gains[2], int count,
                              int16_t* out) {
    m_oMix.gains[0] = gains[0];
    m_oMix.gains[1] = gains[1];
    const int16_t* inputs[2] = {left, right};
    // Samples beyond kVyxNatureMixMaxSamples are left out of the mix without telling the caller.
    VYX_NatureMixRun_API(&m_oMix, inputs, std::min(count, kVyxNatureMixMaxSamples), out, nullptr);
}

}  // namespace TE
