/*
 * Maps named DSP settings and queries onto the preprocessor, mixer and echo canceller of the voice
 * graph. A string selects the setting, and the code then checks that the owning member exists
 * before it reads or writes. Sizes of raw buffers must match exactly where they are checked,
 * because the data is read or written as fixed 32-bit fields. Return conventions differ: setters
 * mostly use 0 and -1, GetDSPParameter uses 0 and 1, and GetPESVinfo returns how much it filled
 * in.
 */
#include <cmath>
#include <cstdio>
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

// Offers the name to the preprocessor and then to the mixer, and succeeds if at least one of them
// accepts it. An unknown name, or one whose owner does not exist, gives -1.
int CQTTopo::SetDSPParameter(const char* option, const char* name, float value, int flag) {
    if (name == nullptr || !IsDspOption(option)) return -1;
    bool accepted = false;
    if (m_pPrep) {
        // These two names are accepted without any effect, so callers that send them still get 0.
        if (Is(name, "preAGCvvolmin") || Is(name, "preVADkind")) {
            accepted = true;
        } else if (Is(name, "preAGCvvolfst")) {
            // For this and the next two settings a negative flag leaves the stored value alone but
            // still counts as accepted.
            if (flag >= 0) m_pPrep->SetAgcStartGain(value);
            accepted = true;
        } else if (Is(name, "preAGCvvolmax")) {
            if (flag >= 0) m_pPrep->SetAgcMaxGain(value);
            accepted = true;
        } else if (Is(name, "preAGCdy")) {
            if (flag >= 0) m_pPrep->SetAgcDy(static_cast<int>(value));
            accepted = true;
        } else if (Is(name, "howlingOn")) {
            // The value is truncated to int first, so 0.5 switches this off. The mixer branch
            // below handles the same name, which keeps both ends in step.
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
            // Kept in the graph itself, though it is only accepted while a mixer exists.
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

// Fills a block of 32-bit integers for the named query and returns 0. A wrong size, an unknown
// name or a missing owner returns 1 and writes nothing.
int CQTTopo::GetDSPParameter(const char* name, void* out, int size) {
    if (name == nullptr || out == nullptr) return 1;
    auto* v = static_cast<int32_t*>(out);
    if (Is(name, "AGCinfo") && size == 32 && m_pPrep) {
        const CPrep::PesvSnapshot p = m_pPrep->GetPesvSnapshot();
        // Live means that AGC is on and every frame that went in has come out. A side needs more
        // than 500 frames, so exactly 500 is not enough for its level to be reported.
        const bool live = p.inFrames == p.outFrames && p.agcOn;
        const bool inEnough = p.inFrames > 500;
        const bool outEnough = p.outFrames > 500;
        const bool silentStart = p.zeroFrames != 0 && p.zeroFrames != -1;
        v[1] = v[2] = 0;
        v[3] = 0;
        v[4] = static_cast<int>(m_pPrep->GetAgcStartGain());
        v[5] = static_cast<int>(m_pPrep->GetAgcMaxGain());
        v[6] = 0;
        // Levels are handed out in hundredths, so 0.5 becomes 50.
        const int32_t in = static_cast<int32_t>(100.0f * p.in[0]);
        const int32_t outLevel = static_cast<int32_t>(100.0f * p.out[0]);
        int s = 0;
        if (live) {
            if (inEnough && outEnough) {
                s = 1;
                v[1] = in;
                v[2] = outLevel;
            } else {
                // Too few frames while live: state 3 if zeroFrames holds a count other than 0 or
                // -1, else 2. States 8 and 7 below make the same distinction when not live.
                s = silentStart ? 3 : 2;
            }
        } else if (inEnough && !outEnough) {
            s = 4;
            v[1] = in;
        } else if (inEnough && outEnough) {
            s = 6;
            v[1] = in;
            v[2] = outLevel;
        } else if (!inEnough && !outEnough) {
            s = silentStart ? 8 : 7;
        } else {
            // Reached when only the output side has enough frames, so just the output level is
            // filled in and agcLevel picks the state.
            s = p.agcLevel == -5 ? 5 : p.agcLevel == -20 ? 9 : 10;
            v[2] = outLevel;
        }
        v[7] = s;
        // Packed last because it needs the state and both gains. State 1 with gains 10 and 20
        // gives 0x010A0014; each gain keeps only its low 8 bits.
        v[0] =
            static_cast<int32_t>(static_cast<uint32_t>(s) << 24 | (static_cast<uint32_t>(v[4]) & 0xFF) << 16 |
                                 (static_cast<uint32_t>(v[5]) & 0xFF));
        return 0;
    }
    if (Is(name, "VADinfo") && size == 8 && m_pPrep) {
        const uint32_t frames = m_pPrep->VadFrames();
        // The first field is the share of speech frames in ten-thousandths, so 250 of 1000 gives
        // 2500. The zero check avoids a division by zero. With VAD off, the second field tells
        // whether any frames were counted (8) or none (9).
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

// Returns 2 when both input and output values are filled in, 1 for input values only and 0 for
// neither. The size covers only the two strings; out must have room for 14 floats.
int CQTTopo::GetPESVinfo(char* option, char* version, int size, float* out) {
    if (!m_pPrep) return -1;
    if (option != nullptr && size > 0) std::snprintf(option, static_cast<size_t>(size), "%s", kDspOption);
    if (version != nullptr && size > 0) std::snprintf(version, static_cast<size_t>(size), "%s", "PESV1.0");
    if (out == nullptr) return 0;
    const CPrep::PesvSnapshot p = m_pPrep->GetPesvSnapshot();
    const bool live = p.inFrames == p.outFrames && p.agcOn;
    if (live && p.inFrames > 500 && p.outFrames > 500) {
        for (int i = 0; i < 4; ++i) {
            out[i] = p.in[i];
            out[4 + i] = p.out[i];
        }
        out[8] = 0;
        out[9] = m_pPrep->GetAgcStartGain();
        out[10] = m_pPrep->GetAgcMaxGain();
        out[11] = static_cast<float>(m_pPrep->GetAgcDy());
        out[12] = out[13] = 1.0f;
        return 2;
    }
    // Only fields 0 to 3, 12 and 13 are written here, and the others keep what the caller put
    // there.
    if (!live && p.inFrames > 500) {
        for (int i = 0; i < 4; ++i) out[i] = p.in[i];
        out[12] = out[13] = 1.0f;
        return 1;
    }
    if (p.zeroFrames != 0 && p.zeroFrames != -1) out[1] = out[3] = 5.678f;
    return 0;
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
    // Copied into a local struct so that data needs no particular alignment. The static_assert
    // ties the struct to the 20 bytes demanded above.
    std::memcpy(&r, data, sizeof(r));
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(r.weight >= 0.0f && r.weight <= 20.0f)) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][MIX] Set TrackWeight Failed, Out Order! (%u,%u,%f)\n",
                      r.idLow, r.idHigh, static_cast<double>(r.weight));
        return -1;
    }
    const uint64_t uid = static_cast<uint64_t>(r.idHigh) << 32 | r.idLow;
    bool found = false;
    // The scan goes on after a match, so every input carrying this id gets the weight and ramps.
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

int CQTTopo::GetAecInfoStatistic(tagAECInfo_t* info) {
    if (!m_pAec) return QT_E_POINTER;
    m_pAec->GetAecInfoStatistic(info);
    return 0;
}

int CQTTopo::SetAecOption(const char* name, void* value, int len) {
    return m_pAec ? m_pAec->SetAecOption(name, value, len) : QT_E_POINTER;
}

int CQTTopo::GetAecOption(const char* name, void* value, int len) {
    return m_pAec ? m_pAec->GetAecOption(name, value, len) : QT_E_POINTER;
}

int CQTTopo::GetJitterStat(uint64_t* record) {
    if (record == nullptr) return QT_E_POINTER;
    // The record is 13 values of 8 bytes, 104 in all, and the caller must provide that much. All
    // of them are reported as zero.
    std::memset(record, 0, 13 * sizeof(uint64_t));
    return 0;
}

int CQTTopo::SetFB(int fb) {
    // The return value echoes the argument even without a preprocessor, so it does not show
    // whether the setting was applied.
    if (m_pPrep) m_pPrep->SetFB(fb);
    return fb;
}

int CQTTopo::SetDY(int dy) {
    if (m_pPrep) m_pPrep->SetAgcDy(dy);
    return dy;
}

}  // namespace TE
