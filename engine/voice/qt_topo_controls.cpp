/*
 * Applies control calls to the modules of a voice engine and reads their state back. A setter
 * typically checks that its module exists, keeps the requested value in a field for the matching
 * getter, and pushes it to the send side or across the receive channels in m_channels. Callbacks
 * that carry a sender's id are routed to the channel decoding that sender, so retransmission
 * tracking follows the right stream. Module events enter through GRRStatProc and collect in
 * m_oRRDetails while statistics are enabled, and the report getters read from there. A spatializer
 * resource must load before the spatializer can be switched on.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/device/dev_error.h"
#include "engine/net/arq_history_answer.h"
#include "engine/nodes/spatializer.h"
#include "engine/observer/data_observer.h"
#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/qt_topo.h"

namespace TE {

namespace {

CZOFTEngineStat* Stat() {
    return CZOFTEngineStat::GetEngineStatInstance();
}

// True while the observer needs the send mix (its mix-to-send points are enabled).
bool ObserverNeedsSendMix() {
    // A missing observer counts as not needing the mix, so EnableVAD and EnableMic then follow
    // their argument alone.
    CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
    return obs != nullptr && (obs->isenable(eMixToSend) || obs->isenable(eSyncMixtosend));
}

}  // namespace

// ---- Network and stream identity ----

int CQTTopo::SetNetworkSink(CNetworkSink* sink) {
    if (!m_pNetSink) return QT_E_POINTER;
    // A null sink means detaching. The pending delayed stop of the bit stream is cancelled, and
    // the encoder and preprocessor are asked to start afresh, before the null pointer reaches the
    // network sink module. A non-null sink skips all of this.
    if (sink == nullptr) {
        if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
            obs != nullptr && obs->IsDelayDisableBitStream()) {
            obs->SetDelayDisableBitStream(false);
            ZoftLogPrintf(2, __FILE__, __LINE__, "CZOFTDataObserver [%s]  %s", "SetDelayDisableBitStream",
                          "false");
        }
        if (m_pAutoEnc) m_pAutoEnc->RequestRecreate();
        if (m_pPrep) m_pPrep->RequestSinkReset();
    }
    m_pNetSink->SetNetworkSink(sink);
    return 0;
}

// Gives the same stream id, low word first and third word zero, to the FEC encoder's output, the
// encoder's input and the network sink's input. The two encoders are optional and their results
// are not returned; only the sink's result reaches the caller.
int CQTTopo::SetUserID(uint32_t idLow, uint32_t idHigh) {
    if (!m_pNetSink) return QT_E_POINTER;
    CParStrmId id{{idLow, idHigh, 0}};
    if (m_pFecEnc) m_pFecEnc->SetOutputStrmId(0, &id);
    if (m_pQTEnc) m_pQTEnc->SetInputStrmId(0, &id);
    return m_pNetSink->SetInputStrmId(0, &id);
}

int CQTTopo::ReceiveNetPacket(const uint8_t* data, int length) {
    return m_pNetSrc ? m_pNetSrc->Receive(data, length) : QT_E_POINTER;
}

int CQTTopo::ReceiveNetPacket(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* delay,
                              uint32_t senderTick) {
    return m_pNetSrc ? m_pNetSrc->Receive(data, length, idLow, idHigh, delay, senderTick) : QT_E_POINTER;
}

int CQTTopo::ReceiveNetPacket(const uint8_t* data, int length, uint32_t idLow, uint32_t idHigh, int* delay,
                              uint32_t senderTick, uint32_t netSeq) {
    return m_pNetSrc ? m_pNetSrc->Receive(data, length, idLow, idHigh, delay, senderTick, netSeq)
                     : QT_E_POINTER;
}

int CQTTopo::ReceiveEOS(uint32_t streamId) {
    return m_pNetSrc ? m_pNetSrc->ReceiveEOSStream(streamId) : QT_E_POINTER;
}

int CQTTopo::ReceiveEOS(uint32_t idLow, uint32_t idHigh) {
    return m_pNetSrc ? m_pNetSrc->ReceiveEOS(idLow, idHigh) : QT_E_POINTER;
}

// Returns 0 even when there is no network sink, so the result does not tell whether a request went
// out. SendArqRequestPacketAck behaves the same way.
int CQTTopo::SendArqRequestPacket(int length, uint8_t* payload, uint32_t flags) {
    if (m_pNetSink) m_pNetSink->SendArqRequest(length, payload, flags);
    return 0;
}

int CQTTopo::SendArqRequestPacketAck(int length, uint8_t* payload, uint32_t flags) {
    if (m_pNetSink) m_pNetSink->SendArqRequestAck(length, payload, flags);
    return 0;
}

// ---- Codec and packetisation ----

int CQTTopo::SetCodec(int codec, bool flag) {
    if (!m_pAutoEnc) return QT_E_POINTER;
    // Retired codec numbers are mapped before the list check, so they end up as 4107 and not as
    // the fallback: 4099 becomes 4107, while an unknown 5000 becomes 4129.
    if (codec == 4099 || codec == 4103) {
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[CQTTopo]QT_CODEC_CELT_0_11_1 and QT_CODEC_ECELT %d is removed from dovedivadir1.8.4 \n", codec);
        codec = 4107;
    }
    if (codec != 4097 && codec != 4102 && codec != 4106 && codec != 4107 && codec != 4108 && codec != 4129) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Warning][CQTTopo]: Codec type is Wrong: %d, use opus by defualt.\n", codec);
        codec = 4129;
    }
    // Stored after the substitutions, so GetCodec reports the codec handed to the encoder and not
    // the number the caller asked for.
    m_nCodec = codec;
    m_pAutoEnc->SetCodec(codec, flag);
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s %d\n", "SetCodec", codec);
    return 0;
}

int CQTTopo::GetCodec(int* codec) {
    if (codec == nullptr) return QT_E_POINTER;
    *codec = m_nCodec;
    return 0;
}

int CQTTopo::SetBitRate(int rate, bool flag) {
    // Stored before the range check, so GetBitRate returns the last requested value even when this
    // call returned -1 and the encoder kept its earlier rate. SetInternalSampleRate and
    // SetComplexity store first in the same way.
    m_nBitRate = rate;
    if (rate < 1) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning][CQTTopo]: BitRate is Wrong, %d.\n", rate);
        return -1;
    }
    if (!m_pAutoEnc) return QT_E_POINTER;
    m_pAutoEnc->SetBitRate(rate, flag);
    return 0;
}

int CQTTopo::GetBitRate(int* rate) {
    if (rate == nullptr) return QT_E_POINTER;
    *rate = m_nBitRate;
    return 0;
}

int CQTTopo::SetInternalSampleRate(int rate, bool) {
    m_nInternalSampleRate = rate;
    if (rate < 1) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning][CQTTopo]: InternalSampleRate is Wrong, %d.\n", rate);
        return -1;
    }
    if (!m_pAutoEnc) return QT_E_POINTER;
    m_pAutoEnc->SetInternalSampleRate(rate);
    return 0;
}

int CQTTopo::SetComplexity(int complexity, bool) {
    m_nComplexity = complexity;
    if (complexity < 0 || complexity > 2) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning][CQTTopo]: nComplexity is Wrong, %d.\n", complexity);
        return -1;
    }
    if (!m_pAutoEnc) return QT_E_POINTER;
    m_pAutoEnc->SetComplexity(complexity);
    return 0;
}

// Brings the span into range and rounds it to whole 20 ms frames. Values above 80 become 80 and
// values below 1 become 20, so bad input is corrected and logged, not refused.
int CQTTopo::SetPacketSpan(int ms) {
    if (ms > 80) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning][CQTTopo]: Packet span is too large, %d.\n", ms);
        ms = 80;
    } else if (ms < 1) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning][CQTTopo]: Packet span is Wrong, %d.\n", ms);
        ms = 20;
    }
    // Adding 0.5 before the cast rounds to the nearest frame count, with halves going up: 50 ms
    // gives 2.5 + 0.5 = 3 frames, or 60 ms. For 9 ms the cast yields 0, and the max keeps one
    // frame, or 20 ms.
    const int frames = std::max(1, static_cast<int>(ms / 20.0 + 0.5));
    m_nPacketSpan = frames * 20;
    if (!m_pAutoEnc || !m_pQTEnc) return QT_E_POINTER;
    // Must follow the write to m_nPacketSpan, because the helper takes no arguments and can only
    // work from the object's state. The redundancy setters also store their fields before calling
    // it.
    ApplyPacketisation();
    return 0;
}

int CQTTopo::SetPacketSizeInband(int frames, bool flag) {
    if (!m_pAutoEnc) return QT_E_POINTER;
    m_pAutoEnc->SetPacketSizeInband(frames, flag);
    return 0;
}

int CQTTopo::SetPacketRedundance(int r, bool flag) {
    if (!m_pAutoEnc) return QT_E_POINTER;
    // Keeps the value as requested, while the encoder gets it clamped to 0..100. With r = 150 the
    // encoder receives 100 and GetPacketRedundance returns 150.
    m_nPacketRedundance = r;
    ApplyPacketisation();
    r = std::clamp(r, 0, 100);
    // Packet redundancy and RS FEC exclude each other.
    if (r != 0) SetRSPacketRedundance(0, 0, false);
    m_pAutoEnc->SetPacketRedundance(r, flag);
    return 0;
}

int CQTTopo::GetPacketRedundance(int* r) {
    if (r == nullptr) return QT_E_POINTER;
    *r = m_nPacketRedundance;
    return 0;
}

// Sets the RS FEC pair n, m and, for a non-zero n, turns packet redundancy off. The two setters
// call each other, but the nested call passes zero and zero never calls back, so the recursion
// ends after one level.
int CQTTopo::SetRSPacketRedundance(int n, int m, bool flag) {
    if (!m_pAutoEnc) return QT_E_POINTER;
    m_nRSN = n;
    m_nRSM = m;
    ApplyPacketisation();
    if (n != 0) SetPacketRedundance(0, false);
    // The unsigned cast makes a negative n huge, so one comparison covers both ends of 0..10, and
    // it also runs before 2 * n is computed. The second test limits m to twice n: n = 3 with m = 7
    // fails since 6 < 7, while m = 6 passes.
    if (static_cast<unsigned>(n) > 10u || 2 * n < m) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR][Received From Server]RS FEC N %d M %d\n", n,
                      m);
        // A refused pair turns RS FEC off in both encoders instead of leaving the earlier pair
        // active. The call still returns 0, and GetRSPacketRedundance still reports the requested
        // numbers.
        n = m = 0;
    } else if (static_cast<unsigned>(m) > 20u) {
        // With n at most 10 and m at most 2 * n, m cannot exceed 20 here, so what this branch
        // catches is a negative m. For n = 4 and m = -1 the earlier test passes, then the cast
        // turns -1 into a huge value.
        ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][Received From Server]RS FEC N %d M %d\n", n, m);
        n = m = 0;
    }
    m_pAutoEnc->SetRSPacketRedundance(n, m);
    if (m_pFecEnc) m_pFecEnc->SetRSPacketRedundance(n, m, flag);
    return 0;
}

int CQTTopo::GetRSPacketRedundance(int* n, int* m) {
    if (n == nullptr || m == nullptr) return QT_E_POINTER;
    *n = m_nRSN;
    *m = m_nRSM;
    return 0;
}

int CQTTopo::SetMergePacketMode(bool on) {
    if (!m_pFecEnc) return QT_E_POINTER;
    m_pFecEnc->SetMergePacketMode(on);
    return 0;
}

int CQTTopo::EnableEnergyReport(bool on) {
    if (!m_pAutoEnc) return QT_E_POINTER;
    m_pAutoEnc->EnableEnergyReport(on);
    return 0;
}

int CQTTopo::GetFrameEnergy() {
    if (!m_pQTEnc || !m_pAutoEnc) return QT_E_POINTER;
    return m_pAutoEnc->GetFrameEnergy();
}

int CQTTopo::SetAudioFormat(int rate, int channels) {
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[CQTTopo] Preferred Audio Format -- Sample rate: %d, Channels: %d\n", rate, channels);
    // Repeating the current format is a cheap no-op unless m_bFormatDirty is set, which forces the
    // format through once more and is then cleared.
    if (rate == m_nSampleRate && channels == m_nChannels && !m_bFormatDirty) return 0;
    m_bFormatDirty = false;
    m_nSampleRate = rate;
    m_nChannels = channels;
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[CQTTopo] Audio Format to be set -- Sample rate: %d, Channels: %d\n", rate, channels);
    // Without both capture and render modules the format is only remembered in the fields, and the
    // call still succeeds.
    if (!m_pCap || !m_pRnd) return 0;
    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw, rate, channels, 16, 200000) != 0 || raw == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Error][CQTTopo]: Create new Type Failed\n");
        return -1;
    }
    CRefPtr<CPCMStrmType> type;
    type.Attach(raw);
    if (m_pAec) m_pAec->RequestOutputFormat(rate, channels);
    return 0;
}

int CQTTopo::GetAudioFormat(int* rate, int* channels) {
    if (rate == nullptr || channels == nullptr) return QT_E_POINTER;
    *rate = m_nSampleRate;
    *channels = m_nChannels;
    return 0;
}

// ---- Voice processing ----

int CQTTopo::EnableVAD(bool on) {
    if (!m_pPrep) return QT_E_POINTER;
    // While the observer takes the send mix, VAD is held off whatever the caller asks. The call
    // still returns 0, so IsVADEnabled is the way to learn the resulting state.
    if (ObserverNeedsSendMix()) {
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[CQTTopo][Info] now vad force set to false,when CZOFTDataObserver don't need bitstream,it "
            "will emit a signal to recover ");
        on = false;
    }
    if (m_pPrep->IsVADOn() != on)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] Prep -- VAD %s\n", on ? "[ON ]" : "[OFF]");
    m_pPrep->EnableVAD(on);
    return 0;
}

bool CQTTopo::IsVADEnabled() {
    return m_pPrep && m_pPrep->IsVADOn();
}

int CQTTopo::EnableAGC(bool on) {
    if (!m_pPrep) return QT_E_POINTER;
    if (m_pPrep->IsAGCOn() != on)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] Prep -- AGC %s\n", on ? "[ON ]" : "[OFF]");
    m_pPrep->EnableAGC(on);
    // Switching AGC off also asks the preprocessor to clear its AGC step. Switching it on leaves
    // the step alone; a full restart goes through ResetAGC.
    if (!on) m_pPrep->RequestAgcStepClear();
    return 0;
}

int CQTTopo::ResetAGC() {
    if (!m_pPrep) return QT_E_POINTER;
    m_pPrep->RequestAgcReset();
    return 0;
}

bool CQTTopo::IsAGCEnabled() {
    return m_pPrep && m_pPrep->IsAGCOn();
}

// Noise suppression lives in the echo canceller module. Without that module the request is
// dropped, yet the call returns 0 and IsNSEnabled stays false.
int CQTTopo::EnableNS(bool on) {
    if (m_pAec) {
        if (m_pAec->IsNSOn() != on)
            ZoftLogPrintf(2, __FILE__, __LINE__, "CAecmAec -- %s ANS.\n", on ? "Enable" : "Disable");
        m_pAec->EnableNS(on);
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo][Info][Warning]  HighQuality scene  support NS,%s\n",
                  on ? "On" : "Off");
    return 0;
}

bool CQTTopo::IsNSEnabled() {
    return m_pAec && m_pAec->IsNSOn();
}

int CQTTopo::EnableAEC(bool on) {
    if (!m_pAec) return QT_E_POINTER;
    m_pAec->SetAecSetting(on ? 1 : 0);
    ZoftLogPrintf(2, __FILE__, __LINE__, "OnReportExSetSoftAECParam %s\n", on ? "On" : "Off");
    return 0;
}

bool CQTTopo::IsAECEnabled() {
    return !m_pAec || m_pAec->AecSetting() == 1;
}

// ---- Microphone and speaker ----

int CQTTopo::EnableMic(bool on) {
    // Held for the whole switch, so IsMicEnabled cannot see m_bMicEnabled change while the modules
    // are still being updated.
    CSysAutoLock lock(&m_oMicLock);
    if (!m_pPrep || !m_pCap) return QT_E_POINTER;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo]EnableMic: %s\n", on ? "on" : "off");
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][ZOFT] CAuxInMix::SetMicOpen = %s\n", on ? "true" : "false");
    if (m_pAuxInMix) m_pAuxInMix->EnableMic(on);
    Stat()->onReportMicStat(on);
    // The old state is read before it is overwritten; the delayed stop below applies only to a
    // real change from on to off, not to a repeated off.
    const bool wasOn = m_bMicEnabled;
    m_bMicEnabled = on;
    if (on) {
        // Preprocessor output follows the microphone, except that switching off leaves the output
        // running while the observer needs the send mix. Stopping it then would cut off the
        // observer's data.
        m_pPrep->EnableOutput(true);
    } else if (!ObserverNeedsSendMix()) {
        m_pPrep->EnableOutput(false);
        // A microphone switched off well after the start lets the observer stop the bit stream later.
        if (wasOn && m_bStarted && WallClockMs() - m_nStartTimeMs > 2000) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "SetDelayDisableBitStream true\n");
            if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
                obs != nullptr && !obs->IsDelayDisableBitStream()) {
                obs->SetDelayDisableBitStream(true);
                ZoftLogPrintf(2, __FILE__, __LINE__, "CZOFTDataObserver [%s]  %s", "SetDelayDisableBitStream",
                              "true");
            }
        }
    }
    return 0;
}

bool CQTTopo::IsMicEnabled() {
    CSysAutoLock lock(&m_oMicLock);
    return m_pPrep && m_bMicEnabled;
}

int CQTTopo::EnableSpeaker(bool on) {
    if (m_channels.empty() || !m_pMix) return QT_E_POINTER;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo]EnableSpeaker: %s\n", on ? "on" : "off");
    m_bSpeakerEnabled = on;
    // The mixer's switch has the opposite sense, so the flag is inverted here. The observer's
    // loopback point is muted in the same way and stays in step with the speaker.
    m_pMix->SetSpeakerOff(!on);
    Stat()->onReportSpeakerStat(on);
    if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance()) obs->mute(eLoopback, !on);
    return 0;
}

// Offers the request to every channel that has a decoder, without looking up which one serves the
// user. The result is 0 whether or not some decoder knows the id.
int CQTTopo::EnableSpeakerByUid(bool on, uint32_t idLow, uint32_t idHigh) {
    if (m_channels.empty()) return QT_E_POINTER;
    for (CQTDecChannel& ch : m_channels)
        if (ch.m_pQTDec) ch.m_pQTDec->EnableOutputByUid(on, idLow, idHigh);
    return 0;
}

// Applies the volume to the existing jitter buffers and also keeps it in a table.
// JitterUpdateVolume reads that table, so a stored volume can be fetched again later by id.
int CQTTopo::SetSpeakerVolumeByOpenID(uint64_t openId, int volume) {
    for (CQTDecChannel& ch : m_channels)
        if (ch.m_pJitter) ch.m_pJitter->SetSpeakerVolumeByOpenID(openId, volume);
    // A full table does not undo the change: the jitter buffers above already have the volume.
    // Only the later lookup by id will lack it.
    if (!m_oOpenIdVolume.Set(openId, volume))
        ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR] member volume table full, %llu not kept",
                      static_cast<unsigned long long>(openId));
    return 0;
}

int CQTTopo::GetSpeakerVolumeByOpenID(uint64_t openId) {
    return m_oOpenIdVolume.Get(openId);
}

int CQTTopo::JitterUpdateVolume(unsigned long long uid) {
    return GetSpeakerVolumeByOpenID(uid);
}

int CQTTopo::SetSpeechMixCount(int n) {
    // The limit has to fit both the channel count here and the mixer's actual input count below.
    // Zero is accepted.
    if (n < 0 || n > GetChannelCount()) return QT_E_INVALID_ARG;
    if (!m_pMix) return QT_E_POINTER;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][Mix] SetStreamCountMixLimit: %d", n);
    int inputs = 0;
    m_pMix->GetInputCount(&inputs);
    if (n > inputs) return QT_E_INVALID_ARG;
    m_pMix->SetMixLimit(n);
    return 0;
}

// ---- Jitter buffers and retransmission ----

int CQTTopo::SetJitterMinDelay(int ms) {
    // Enforces a floor of 80 ms: a request of 79 or less becomes 80, while 120 passes unchanged.
    // Channels without a jitter buffer are skipped.
    for (CQTDecChannel& ch : m_channels)
        if (ch.m_pJitter) ch.m_pJitter->SetJitterMinDelay(ms > 79 ? ms : 80);
    return 0;
}

int CQTTopo::SetJitterMaxDelayThreshold(int a, int b, int c) {
    // The three thresholds count as one set. A single zero discards the other two as well: (1000,
    // 0, 50) applies 1600, 2000, 100.
    const bool given = a != 0 && b != 0 && c != 0;
    for (CQTDecChannel& ch : m_channels) {
        if (!ch.m_pJitter) continue;
        if (given) {
            ch.m_pJitter->SetJitterMaxDelayThreshold(a, b, c);
        } else {
            ch.m_pJitter->SetJitterMaxDelayThreshold(1600, 2000, 100);
        }
    }
    return 0;
}

// Switches retransmission on the sending side and on the receiving side together. The send side is
// touched only on a change, while FEC decoders and jitter buffers get the setting on each call.
int CQTTopo::EnableZoftArq(bool on) {
    if (m_channels.empty()) return -1;
    if (m_pFecEnc && m_pFecEnc->IsArqOn() != on) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Received From Server]blEnableArq %s\n", on ? "On" : "Off");
        m_pFecEnc->SetArqOn(on);
    }
    for (CQTDecChannel& ch : m_channels) {
        if (ch.m_pFecDec) ch.m_pFecDec->EnableZoftArq(on);
        if (ch.m_pJitter) ch.m_pJitter->EnableZoftArq(on);
    }
    return 0;
}

int CQTTopo::SetZoftArqParam(stArqParam* param) {
    if (param == nullptr || m_channels.empty()) return -1;
    for (CQTDecChannel& ch : m_channels) ch.SetZoftArqParam(param);
    return 0;
}

int CQTTopo::SetZoftArqMode(int mode) {
    if (m_channels.empty()) return -1;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo][Received From Server]enArqMode %d\n", mode);
    for (CQTDecChannel& ch : m_channels)
        if (ch.m_pFecDec) ch.m_pFecDec->SetZoftArqMode(mode);
    return 0;
}

int CQTTopo::RegisterARQFunc(ArqRequestFunc fn, void* ctx) {
    if (m_channels.empty()) return -1;
    for (CQTDecChannel& ch : m_channels)
        if (ch.m_pFecDec) ch.m_pFecDec->RegisterARQFunc(fn, ctx);
    return 0;
}

// Finds the first channel whose FEC decoder reports exactly this id. Channels without a decoder,
// or whose decoder has no id yet, are passed over. A returned channel therefore has a non-null
// m_pFecDec, and the callbacks below rely on that when they dereference it unchecked.
CQTDecChannel* CQTTopo::ChannelOfSender(uint32_t idLow, uint32_t idHigh) {
    for (CQTDecChannel& ch : m_channels) {
        uint32_t lo = 0, hi = 0;
        if (ch.m_pFecDec && ch.m_pFecDec->Core().GetUid(&lo, &hi) && lo == idLow && hi == idHigh) return &ch;
    }
    return nullptr;
}

// The index is only a hint that saves a search. The id is still compared, and an index that is out
// of range or points to a channel now serving someone else falls back to the full scan.
CQTDecChannel* CQTTopo::ChannelOfSender(int i, uint32_t idLow, uint32_t idHigh) {
    if (i >= 0 && i < GetChannelCount()) {
        CQTDecChannel& ch = m_channels[static_cast<size_t>(i)];
        uint32_t lo = 0, hi = 0;
        if (ch.m_pFecDec && ch.m_pFecDec->Core().GetUid(&lo, &hi) && lo == idLow && hi == idHigh) return &ch;
    }
    return ChannelOfSender(idLow, idHigh);
}

// The callbacks receive the high half of the id first, while the lookup takes the low half first,
// so the arguments are swapped on purpose. An unknown sender is ignored.
void CQTTopo::JitterBufferEmptyCallBack(int i, unsigned uidHi, unsigned uidLo) {
    if (CQTDecChannel* ch = ChannelOfSender(i, uidLo, uidHi))
        if (ARQNotify* arq = ch->m_pFecDec->Core().Arq()) arq->Reset();
}

// Tells the sender's retransmission tracker which packet was decoded last. The sequence number is
// cut to 16 bits, so 65537 arrives as 1.
void CQTTopo::UpdateLastDecodedPacketCallBack(int i, unsigned seq, unsigned timeStamp, unsigned uidHi,
                                              unsigned uidLo) {
    if (CQTDecChannel* ch = ChannelOfSender(i, uidLo, uidHi))
        if (ARQNotify* arq = ch->m_pFecDec->Core().Arq())
            arq->OnPacketDecoded(static_cast<uint16_t>(seq), timeStamp);
}

void CQTTopo::JitterBufferEmptyCallBack(unsigned uidHi, unsigned uidLo) {
    // The sender's buffer ran dry: its losses so far say nothing about the next talk spurt.
    if (CQTDecChannel* ch = ChannelOfSender(uidLo, uidHi))
        if (ARQNotify* arq = ch->m_pFecDec->Core().Arq()) arq->Reset();
}

void CQTTopo::UpdateLastDecodedPacketCallBack(unsigned seq, unsigned timeStamp, unsigned uidHi,
                                              unsigned uidLo) {
    if (CQTDecChannel* ch = ChannelOfSender(uidLo, uidHi))
        if (ARQNotify* arq = ch->m_pFecDec->Core().Arq())
            arq->OnPacketDecoded(static_cast<uint16_t>(seq), timeStamp);
}

// Smooths the round trip time separately for each channel that has a retransmission tracker, then
// passes the tracker an effective value that can be lower when the measured delays are much
// shorter.
int CQTTopo::SetRttValue(uint32_t rtt) {
    for (CQTDecChannel& ch : m_channels) {
        ARQNotify* arq = ch.m_pFecDec ? ch.m_pFecDec->Core().Arq() : nullptr;
        if (arq == nullptr) continue;
        // The new sample weighs one quarter: 100 followed by a sample of 200 gives (200 + 300) / 4
        // = 125. Integer division drops the remainder, so a rising value can settle up to 3 below
        // a steady input; at 97 a sample of 100 gives 391 / 4 = 97 again.
        ch.m_nSmoothedRtt = (rtt + 3 * ch.m_nSmoothedRtt) / 4;
        const uint32_t smoothed = ch.m_nSmoothedRtt;
        uint32_t effective = smoothed;
        const uint32_t a = arq->RingA().CalcAvg();
        const uint32_t b = arq->RingB().CalcAvg();
        // Both delay figures well below the round trip: lean on the measured delay instead.
        if (2 * b < smoothed && a != 0 && b != 0 && 2 * a < smoothed) {
            // Example: smoothed 200, averages a = 50 and b = 60, and a delay limit of 200. Both
            // averages are under half of 200, d = min(50, 100) = 50, and the result is (200 + 150)
            // / 3 + 1 = 117. A zero average blocks this branch, so the smoothed value is then used
            // as it is.
            const uint32_t d = std::min(a, arq->Param().ulMaxArqDelayTh / 2);
            effective = (smoothed + 3 * d) / 3 + 1;
        }
        arq->SetRtt(effective);
    }
    return 0;
}

// ---- Spatializer ----

int CQTTopo::SetSpatializerResourcePath(const char* path, int length) {
    if (!m_pMix) return 0;
    if (path == nullptr || length < 1 || length > 511) return -1;
    std::lock_guard ctl(m_oSpatialCtlLock);
    // The copy stops at the first terminator or after length characters, whichever comes first, so
    // the caller's buffer need not be terminated.
    m_strSpatialPath.assign(path, strnlen(path, static_cast<size_t>(length)));
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s,%s,pathLen = %d\n", "SetSpatializerResourcePath",
                  m_strSpatialPath.c_str(), length);
    ZoftLogPrintf(2, __FILE__, __LINE__, "NEW_3D_LIB");
    // Cleared before the file is examined. If a check below fails, the new path stays stored but
    // EnableSpatializer returns -5 until a later call loads a usable file.
    m_bSpatialLoaded = false;
    FILE* f = std::fopen(m_strSpatialPath.c_str(), "rb");
    if (f == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Cannot open this file,may be file %s not exist\n",
                      m_strSpatialPath.c_str());
        return 253;
    }
    long len = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) len = std::ftell(f);
    // A failed ftell is treated as length zero, which then fails the size check and returns 252
    // like any other file of the wrong size. A file that cannot be opened returns 253.
    if (len < 0) len = 0;
    std::fclose(f);
    if (len != CSpatializer::kResourceBytes) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "fileLen is not match,yourfileLen = %u,needLen = %u\n",
                      static_cast<unsigned>(len), static_cast<unsigned>(CSpatializer::kResourceBytes));
        return 252;
    }
    // The taps themselves must be usable; the instances already made take the new file.
    auto probe = std::make_unique<CSpatializer>(48000);
    if (probe->LoadResource(m_strSpatialPath.c_str()) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] spatializer resource %s has unusable taps\n",
                      m_strSpatialPath.c_str());
        return 252;
    }
    m_bSpatialLoaded = true;
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s,read file success\n", "SetSpatializerResourcePath");
    // Only inputs that already have a spatializer are rebuilt here. Empty inputs wait for
    // EnableSpatializer, so loading a resource before the first enable creates no instances in the
    // mixer.
    return MakeSpatializers(true);
}

// Builds spatializers from the stored path for one group of mixer inputs: those already holding
// one when remake is true, those still empty when it is false. Callers must have checked m_pMix,
// and both hold m_oSpatialCtlLock so that the path cannot change midway.
int CQTTopo::MakeSpatializers(bool remake) {
    int rc = 0;
    const int rate = m_pMix->MixRate() > 0 ? m_pMix->MixRate() : 48000;
    for (int i = 0; i < CMix::kMaxInputs; ++i) {
        if (m_pMix->HasSpatializer(i) != remake) continue;
        auto sp = std::make_unique<CSpatializer>(rate);
        if (sp->LoadResource(m_strSpatialPath.c_str()) != 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][Mix] malloc(sizeof(NEW_3D_ID) failed: %d", i);
            // One failure does not stop the loop. That input keeps what it had, the remaining
            // inputs are still handled, and the caller gets 254 at the end.
            rc = 254;
            continue;
        }
        m_pMix->SetSpatializer(i, std::move(sp));
    }
    return rc;
}

int CQTTopo::EnableSpatializer(bool on) {
    if (m_channels.empty() || !m_pMix) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR] EnableSpatializer null");
        return -1;
    }
    std::lock_guard ctl(m_oSpatialCtlLock);
    // Applies to both directions: even switching off returns -5 while no resource is loaded.
    if (!m_bSpatialLoaded) return -5;
    if (m_pMix->IsSpatializerEnabled() != on) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s_%s", "OnReportSpatializer", on ? "Y" : "N");
    }
    if (!on) {
        // Switching off leaves the instances in the mixer, so the next enable has to create only
        // those still missing.
        m_pMix->EnableSpatializer(false);
        return 0;
    }
    const int rc = MakeSpatializers(false);
    // Done after the instances are in place. It also happens when some could not be built, in
    // which case the spatializer is on and the returned 254 tells of the gap.
    m_pMix->EnableSpatializer(true);
    return rc;
}

bool CQTTopo::IsEnableSpatializer() {
    if (m_channels.empty() || !m_pMix) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR] EnableSpatializer null");
        return false;
    }
    return m_pMix->IsSpatializerEnabled();
}

int CQTTopo::UpdateSpatializer(uint32_t idLow, uint32_t idHigh, float azimuth, float elevation,
                               float distance) {
    if (m_channels.empty() || !m_pMix) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[CQTTopo][ERROR] EnableSpatializer null");
        return -1;
    }
    return m_pMix->UpdateSpatializer(idLow, idHigh, azimuth, elevation, distance);
}

// Converts a position to angles in degrees and a distance. Azimuth is 0 along +y, 90 along +x and
// -90 along -x; elevation is the angle above the xy plane. The origin has no direction and yields
// zero for all three results.
void CQTTopo::SpatialFromXyz(float x, float y, float z, float* azimuthOut, float* elevationOut,
                             float* distanceOut) {
    const float distance = std::sqrt(x * x + y * y + z * z);
    float azimuth = 0;
    float elevation = 0;
    if (distance != 0) {
        // Handled apart because y / x would divide by zero.
        if (x == 0) {
            azimuth = y > 0 ? 0.0f : 180.0f;
        } else if (y != 0) {
            // Starting from the side given by the sign of x puts atan's result in the right
            // quadrant: (1, 1) gives 90 - 45 = 45, (1, -1) gives 90 + 45 = 135, and (-1, 1) gives
            // -90 + 45 = -45.
            azimuth = (x > 0 ? 90.0f : -90.0f) - std::atan(y / x) * 57.295776f;
        } else {
            azimuth = x > 0 ? 90.0f : -90.0f;
        }
        const float flat = std::sqrt(x * x + y * y);
        if (flat != 0) {
            elevation = std::atan(z / flat) * 57.295776f;
        } else {
            // The point lies straight above or below, where z / flat would divide by zero, so the
            // sign of z picks the pole.
            elevation = z > 0 ? 90.0f : -90.0f;
        }
    }
    *azimuthOut = azimuth;
    *elevationOut = elevation;
    *distanceOut = distance;
}

int CQTTopo::UpdateSpatializer_xyz(uint32_t idLow, uint32_t idHigh, float x, float y, float z) {
    if (m_channels.empty() || !m_pMix) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR] UpdateSpatializer_xyz null");
        return -1;
    }
    float azimuth = 0;
    float elevation = 0;
    float distance = 0;
    SpatialFromXyz(x, y, z, &azimuth, &elevation, &distance);
    // Logs one conversion in every 500 calls, the first at call 500, because position updates may
    // come often enough to flood the log.
    if (++m_nXyzCalls % 500 == 0)
        ZoftLogPrintf(
            2, __FILE__, __LINE__,
            "[INFO] UpdateSpatializer_xyz: (x:%.3f, y:%.3f, z:%.3f) -> (azi: %.3f, ele: %.3f, dis:%.3f)", x,
            y, z, azimuth, elevation, distance);
    return m_pMix->UpdateSpatializer(idLow, idHigh, azimuth, elevation, distance);
}

// ---- Receiver reports ----

int CQTTopo::EnableRRStatistics(bool on) {
    m_bRRStatEnabled = on;
    // Switching off discards what was collected, so a later enable starts from empty records.
    if (!on) m_oRRDetails.ClearRRDetails();
    return 0;
}

// Static entry point for module events; context carries the CQTTopo. The meaning of a and b
// depends on the event: plain numbers, a pointer, or a pointer with a size. The result is 0 for
// ignored and unknown events too.
int CQTTopo::GRRStatProc(void* context, uint32_t event, SysGenericType_t& a, SysGenericType_t& b) {
    auto* g = static_cast<CQTTopo*>(context);
    // This gate covers every event below, including 3007, so retransmission requests arriving here
    // are answered only while statistics are enabled.
    if (g == nullptr || !g->m_bRRStatEnabled) return 0;
    switch (event) {
        case FEC_EVENT_RR: {
            const auto* n = reinterpret_cast<const RRStatNotify_t*>(a);
            // Reports of the remote side (kind 1) are not kept.
            if (n != nullptr && n->kind == 0 && n->data != nullptr)
                g->m_oRRDetails.MergeRR(*static_cast<const RRStatRecord_t*>(n->data));
            break;
        }
        case 3002:
            g->m_oRRDetails.StreamEntered(static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                          Stat()->getRecvMixStrmCnt());
            break;
        case JITTER_EVENT_REPORT:
            // Here b is the size in bytes of the record behind a. A shorter record is ignored,
            // since the cast would otherwise read past its end.
            if (a != 0 && b >= static_cast<SysGenericType_t>(sizeof(JITTERInfo_t)))
                g->m_oRRDetails.StoreJitter(*reinterpret_cast<const JITTERInfo_t*>(a));
            break;
        case 3007:
            // For this event the roles are reversed: a is the length and b is the pointer to the
            // bytes. Both the FEC encoder and the network sink must exist, as the answer is made
            // with both.
            if (g->m_pFecEnc && g->m_pNetSink && b != 0)
                AnswerArqRequest(static_cast<int>(a), reinterpret_cast<const uint8_t*>(b), arq_gettickcount(),
                                 g->m_pFecEnc.get(), g->m_pNetSink.get());
            break;
        case FEC_EVENT_ARQ_COMMON:
            if (a != 0) g->m_oRRDetails.StoreArqCommon(*reinterpret_cast<const ArqCommonReport_t*>(a));
            break;
        case FEC_EVENT_ARQ_SPECIAL:
            if (a != 0) g->m_oRRDetails.StoreArqSpecial(*reinterpret_cast<const ArqSpecialReport_t*>(a));
            break;
        default:
            break;
    }
    return 0;
}

int CQTTopo::GetRRStatisticsSize(int* n) {
    return m_oRRDetails.GetRRDetailsSize(n) == 0 ? 0 : QT_E_POINTER;
}

// FEC figures and receiver reports share one record count, so this simply forwards.
int CQTTopo::GetFECStatisticsSize(int* n) {
    return GetRRStatisticsSize(n);
}

int CQTTopo::GetJitterInfoSize(int* n) {
    return m_oRRDetails.GetJitterStatSize(n);
}

int CQTTopo::GetZoftArqInfoSize(int* n) {
    return m_oRRDetails.GetZoftArqInfoSize(n);
}

int CQTTopo::GetJitterInfoStatistic(JITTERInfo_t* out, int* n) {
    return m_oRRDetails.GetJitterStatisticInfo(out, n);
}

int CQTTopo::GetZoftArqStat(ArqReport_t* out, int* n) {
    return m_oRRDetails.GetZoftArqStat(out, n);
}

int CQTTopo::GetRRStatistics(SERReport_t* out, int* n) {
    // *n is input as well as output and must be non-zero on entry; zero is an error. With
    // statistics disabled the call succeeds and sets *n to 0. The two FEC getters below follow the
    // same rule.
    if (out == nullptr || n == nullptr || *n == 0) return -1;
    if (!m_bRRStatEnabled) {
        *n = 0;
        return 0;
    }
    m_oRRDetails.GetRRStatistics(out, n);
    return 0;
}

int CQTTopo::GetFECStatistics(RSFECReport_t* out, int* n, uint32_t* loss) {
    if (out == nullptr || n == nullptr || loss == nullptr || *n == 0) return -1;
    if (!m_bRRStatEnabled) {
        *n = 0;
        return 0;
    }
    m_oRRDetails.GetFECStatistics(out, n, loss);
    return 0;
}

int CQTTopo::GetFECStatisticsUID(uint32_t idLow, uint32_t idHigh, RSFECReport_t* out, int* n) {
    if (out == nullptr || n == nullptr || *n == 0) return -1;
    if (!m_bRRStatEnabled) {
        *n = 0;
        return 0;
    }
    m_oRRDetails.GetFECStatisticsUID(idLow, idHigh, out, n);
    return 0;
}

// Packs error flags of the modules into m_moduleReport and returns a pointer to that array, not a
// copy. The pointer is valid only as long as this object, and a later call updates the same words.
// A missing module contributes zero bits.
int CQTTopo::GetModuleReportInfo(uint32_t** out) {
    if (out == nullptr) return QT_E_POINTER;
    CSysAutoLock lock(&m_oSpeechBreak.ResultLock());
    // Decoder-side figures come from the channel the demultiplexer served last.
    int served = m_pDmx ? m_pDmx->GetCurrentChannel() : 0;
    int outputs = 0;
    if (m_pDmx) m_pDmx->GetOutputCount(&outputs);
    // The demultiplexer's index is checked against its own outputs and against the channels here.
    // If it fits neither or only one, for example 4 with 3 outputs, channel 0 is used.
    if (served < 0 || served >= outputs || served >= GetChannelCount()) served = 0;
    CQTDecChannel* ch = m_channels.empty() ? nullptr : &m_channels[static_cast<size_t>(served)];
    // The shifts are done on unsigned values because the upper fields reach bit 31: a flag value
    // of 2 shifted by 30 gives 0x80000000, which does not fit a signed int.
    const auto u = [](int v) { return static_cast<uint32_t>(v); };
    uint32_t* w = m_moduleReport;
    w[0] |= _error_info.load();
    // Words 0 and 1 are only ever ORed into here, so an error seen once stays visible in later
    // reports. The fields are not masked, so a value wider than the gap to the next shift would
    // spill into its neighbour.
    w[1] |= (m_pFecEnc ? u(m_pFecEnc->GetErrorFlags()) << 14 : 0u) |
            (ch && ch->m_pFecDec ? u(ch->m_pFecDec->Core().GetErrorFlags()) << 17 : 0u) |
            (m_pQTEnc ? u(m_pQTEnc->GetErrorFlags()) << 20 : 0u) |
            (ch && ch->m_pQTDec ? u(ch->m_pQTDec->GetErrorFlags()) << 21 : 0u) |
            (m_pAutoEnc ? u(m_pAutoEnc->GetError()) << 23 : 0u) |
            (ch && ch->m_pAutoDec ? u(ch->m_pAutoDec->GetError()) << 27 : 0u) |
            (m_pNetSrc ? u(m_pNetSrc->GetModuleFlags()) << 30 : 0u);
    // Only the low 15 bits accumulate: the mask drops the upper part of the old word, and the echo
    // canceller and sink fields are then filled with current values. The encode error starts at
    // bit 0 and the decode error at bit 9, so a decode error of 3 adds 1536.
    w[2] = (((ch && ch->m_pAutoDec ? u(ch->m_pAutoDec->GetCodecDecodeError()) << 9 : 0u) |
             (m_pAutoEnc ? u(m_pAutoEnc->GetEncodeError()) : 0u) | w[2]) &
            0x7FFFu) |
           (m_pAec ? m_pAec->GetErrorWord() << 16 : 0u) |
           (m_pNetSink ? u(m_pNetSink->GetModuleFlags()) << 25 : 0u);
    *out = m_moduleReport;
    return 0;
}

int CQTTopo::GetEngineStat(uint32_t* out, int bytes) {
    constexpr int kBytes = 8968;
    // The buffer must hold the full 8968 bytes even though only two words are filled, because the
    // whole block is zeroed first. The channel count in the second word is capped at 20, so 25
    // channels are reported as 20.
    if (out == nullptr || bytes < kBytes) return QT_E_POINTER;
    std::memset(out, 0, kBytes);
    out[0] = m_pNetSink ? m_pNetSink->GetMaxQueueDepth() : 0;
    out[1] = static_cast<uint32_t>(std::min(GetChannelCount(), 20));
    return 0;
}

}  // namespace TE
