#include <cmath>
#include <cstring>

#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/qt_topo.h"

namespace TE {

namespace {

constexpr const char* kDspOption = "DSP1.0";

bool IsDspOption(const char* option) {
    return option != nullptr && std::strcmp(option, kDspOption) == 0;
}

bool Is(const char* name, const char* want) {
    return std::strcmp(name, want) == 0;
}

}  // namespace

int CQTTopo::SetDSPParameter(const char* option, const char* name, float value, int flag) {
    if (name == nullptr || !IsDspOption(option)) return -1;
    bool accepted = false;
    if (m_pPrep) {
        if (Is(name, "preAGCvvolmin") || Is(name, "preVADkind")) {
            accepted = true;
        } else if (Is(name, "preAGCvvolfst")) {
            if (flag >= 0) m_pPrep->SetAgcStartGain(value);
            accepted = true;
        } else if (Is(name, "preAGCvvolmax")) {
            if (flag >= 0) m_pPrep->SetAgcMaxGain(value);
            accepted = true;
        } else if (Is(name, "preAGCdy")) {
            if (flag >= 0) m_pPrep->SetAgcDy(static_cast<int>(value));
            accepted = true;
        } else if (Is(name, "howlingOn")) {
            m_pPrep->SetHowlingOn(static_cast<int>(value) != 0);
            CZOFTEngineStat::GetEngineStatInstance()->m_bHowling = static_cast<int>(value) != 0;
            accepted = true;
        }
    }
    if (m_pMix) {
        if (Is(name, "postAGCmoddB")) {
            m_pMix->SetPostAgc(flag, value);
            accepted = true;
        } else if (Is(name, "weights")) {
            // A dB value turned into a percentage.
            m_pMix->SetWeights(static_cast<int>(std::pow(10.0, value / 20.0) * 100.0));
            accepted = true;
        } else if (Is(name, "dtxcng")) {
            m_nDtxCng = static_cast<int>(value);
            accepted = true;
        } else if (Is(name, "grcng")) {
            m_pMix->SetComfortNoise(static_cast<int>(value));
            accepted = true;
        } else if (Is(name, "howlingOn")) {
            m_pMix->SetHowlingOn(static_cast<int>(value) != 0);
            CZOFTEngineStat::GetEngineStatInstance()->m_bHowling = static_cast<int>(value) != 0;
            accepted = true;
        }
    }
    return accepted ? 0 : -1;
}

int CQTTopo::GetDSPParameter(const char* name, void* out, int size) {
    if (name == nullptr || out == nullptr) return 1;
    auto* v = static_cast<int32_t*>(out);
    if (Is(name, "VADinfo") && size == 8 && m_pPrep) {
        const uint32_t frames = m_pPrep->VadFrames();
        if (m_pPrep->IsVADOn()) {
            v[1] = 3;
            v[0] =
                frames == 0
                    ? 0
                    : static_cast<int32_t>(static_cast<double>(m_pPrep->SpeechFrames()) / frames * 10000.0);
        } else {
            v[0] = 0;
            v[1] = frames == 0 ? 9 : 8;
        }
        return 0;
    }
    if (Is(name, "antiDTX_CNGinfo") && size == 8 && m_pMix) {
        v[0] = 0;
        v[1] = 3;
        return 0;
    }
    if (Is(name, "howlinginfo") && size == 4 && m_pMix) {
        v[0] = m_pMix->IsHowlingOn() ? 1 : 4;
        return 0;
    }
    return 1;
}

int CQTTopo::SetDSPOption(const char* name, void* data, int size) {
    struct TrackWeight {
        uint32_t idLow, idHigh;
        float weight, rampUpMs, rampDownMs;
    };
    static_assert(sizeof(TrackWeight) == 20);
    if (name == nullptr || data == nullptr || !Is(name, "TrackWeightOption") || size != 20 || !m_pMix)
        return -1;
    TrackWeight r;
    std::memcpy(&r, data, sizeof(r));
    if (!(r.weight >= 0.0f && r.weight <= 20.0f)) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][MIX] Set TrackWeight Failed, Out Order! (%u,%u,%f)\n",
                      r.idLow, r.idHigh, static_cast<double>(r.weight));
        return -1;
    }
    const uint64_t uid = static_cast<uint64_t>(r.idHigh) << 32 | r.idLow;
    bool found = false;
    for (int i = 0; i < CMix::kMaxInputs; ++i) {
        if (m_pMix->InputUid(i) != uid) continue;
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][MIX] Set TrackWeight (%u,%u,%f[%fms,%fms]) u64:%llu\n",
                      r.idLow, r.idHigh, static_cast<double>(r.weight), static_cast<double>(r.rampUpMs),
                      static_cast<double>(r.rampDownMs), static_cast<unsigned long long>(uid));
        m_pMix->SetTrackWeight(i, r.weight, r.rampUpMs, r.rampDownMs);
        found = true;
    }
    if (!found) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[INFO][MIX] Set TrackWeight Failed, Can't find uin! (%u,%u,%f)\n", r.idLow, r.idHigh,
                      static_cast<double>(r.weight));
        return -1;
    }
    return 0;
}

int CQTTopo::EnableAGCW(bool) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo]Not Support AgcW\n");
    return -1;
}

int CQTTopo::GetJitterStat(uint64_t* record) {
    if (record == nullptr) return QT_E_POINTER;
    std::memset(record, 0, 13 * sizeof(uint64_t));
    return 0;
}

int CQTTopo::SetFB(int fb) {
    if (m_pPrep) m_pPrep->SetFB(fb);
    return fb;
}

int CQTTopo::SetDY(int dy) {
    if (m_pPrep) m_pPrep->SetAgcDy(dy);
    return dy;
}

}  // namespace TE
