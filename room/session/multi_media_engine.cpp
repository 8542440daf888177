#include "room/session/multi_media_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/arq/arq_notify.h"
#include "engine/device/dev_stat.h"
#include "engine/facade/engine_records.h"
#include "engine/facade/interface_families.h"
#include "engine/facade/speech_engine.h"
#include "engine/jitter/jitter.h"
#include "engine/nodes/aecm_aec.h"
#include "engine/stat/engine_stat_interface.h"
#include "engine/voice/rr_stat_details.h"
#include "report/vjx_sample_stat.h"
#include "room/session/audio_quality.h"
#include "room/session/multi_audio_config.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/av_context_parameters.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {

int gAudioCategory = 0;
int gStreamType = 0;
CQOS CMultiMediaEngine::s_qos;

namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr uint32_t kMeterWindow = 400;      // ms
constexpr float kMeterFactor = 0.9765625f;  // 1000 / 1024
constexpr int kPacketOverhead = 48;         // bytes of transport around a packet
constexpr uint64_t kSlowEngineMs = 500;

const char* YesNo(bool b) {
    return b ? "true" : "false";
}

// A force flag from the context's parameter: 0 forces off, 1 on, anything else (-1 when unset)
// lets the record decide.
int ForceFlag(const char* key) {
    AVContextParameters* p = AVContextParameters::Current();
    const std::string text = p ? p->GetParameter(key) : std::string();
    return text.empty() ? -1 : std::atoi(text.c_str());
}

bool Forced(int flag, bool requested) {
    return flag == 0 ? false : flag == 1 ? true : requested;
}

// Holds the helper's engine lock for a scope.
class EngineLockGuard {
public:
    explicit EngineLockGuard(ZoftSingletonHelper* helper) : m_helper(helper) { m_helper->lockEnginelock(); }
    ~EngineLockGuard() { m_helper->unlockEnginelock(); }
    EngineLockGuard(const EngineLockGuard&) = delete;
    EngineLockGuard& operator=(const EngineLockGuard&) = delete;

private:
    ZoftSingletonHelper* m_helper;
};

template <class T>
T* Fetch(ZoftSingletonHelper* helper, const char* id) {
    void* out = nullptr;
    helper->GetEngineInterface(id, &out);
    return static_cast<T*>(out);
}

}  // namespace

void ZOFTLog(int level, const char* /*tag*/, const char* text) {
    // The engine's levels are 0 error, 1 warning, 2 information: only its errors are errors here.
    const int written = level <= 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO;
    // The engine's finished text is never a format: a "%" in it is written as it stands.
    LogWriter::GetInstance()->WriteLog(written, "ZOFT", __FILE__, __LINE__, "ZOFTLog", "%s",
                                       text ? text : "");
}

bool CreateMultiMediaEngine(const char* name, IMultiMediaEngine** out, int audioCategory,
                            int recvMixStreamCount, int streamType, bool wwise) {
    VYX_LOGI(
        kTag,
        "CreateMultiMediaEngine SetScene scene audioCategory[%d] recvMixStreamCount[%d], gStreamType[%d],  "
        "wwise[%d]",
        audioCategory, recvMixStreamCount, gStreamType, wwise ? 1 : 0);
    gAudioCategory = audioCategory;
    gStreamType = streamType;
    if (out) *out = new CMultiMediaEngine(name);
    return true;
}

CMultiMediaEngine::CMultiMediaEngine(const char* name)
    : m_name(name ? name : ""),
      m_recvMeter(kMeterWindow, kMeterFactor),
      m_recvSizeSampler(std::make_unique<CVjxSampleStat>(0)),
      m_snapshots(std::make_unique<StatSnapshots>()) {
    VYX_LOGI(kTag, "CMultiMediaEngine");
    ZoftSingletonHelper::InstallLogFunc(&ZOFTLog);
    s_qos.resetQosData();
    // A configured multi-audio record lowers the quality thresholds, capped element-wise.
    if (const auto configured = ConfiguredMultiAudioParams()) {
        constexpr int32_t kCap[4] = {450, 1050, 9, 90};
        for (int i = 0; i < 4; ++i) {
            m_qualityThreshold1[i] = std::min(configured->secondGroup[i], kCap[i]);
            m_qualityThreshold2[i] = std::min(configured->firstGroup[i], kCap[i]);
        }
    }
    // Reading the engine's abilities creates the engine instance when there is none yet.
    GetAudioAbility();
}

CMultiMediaEngine::~CMultiMediaEngine() {
    VYX_LOGI(kTag, "~CMultiMediaEngine");
    UnInitAudEngine();
    SetMediaEngineSink(nullptr);
}

uint64_t CMultiMediaEngine::Now() const {
    return clock ? clock() : xp_gettickcount();
}

bool CMultiMediaEngine::SetMediaEngineSink(IMediaEngineSink* sink) {
    if (sink) sink->AddRef();
    IMediaEngineSink* old;
    {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        old = m_sink;
        m_sink = sink;
    }
    if (old) old->Release();
    if (m_netSink) m_netSink->SetSink(sink);
    if (m_speechNotify) m_speechNotify->SetSink(sink);
    return true;
}

bool CMultiMediaEngine::SetUserID(uint64_t id) {
    m_userId = id;
    return true;
}

bool CMultiMediaEngine::InitAudEngine() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    {
        EngineLockGuard engineLock(helper);
        VYX_LOGI(kTag, "InitAudEngine() gAudioCategory = %d", gAudioCategory);
        m_spatializer = Fetch<void>(helper, "zoft_spatializer");
        helper->initZoft(kStartEngineCategoryRoom);
        TE::CSpeechEngine* engine = helper->GetSpeechEngine();
        // Without the engine's main interface nothing below can be registered; the room's user mark
        // goes again so that the instance is not held for a user that never ran.
        if (!engine) {
            helper->uninitZoft(kStartEngineCategoryRoom);
            return false;
        }
        engine->SetUserID(static_cast<uint32_t>(m_userId), static_cast<uint32_t>(m_userId >> 32));
        IMediaEngineSink* sink;
        {
            std::lock_guard<std::mutex> guard(m_sinkLock);
            sink = m_sink;
            if (sink) sink->AddRef();
        }
        // The callback objects of an earlier run are reused: the engine may still be calling them.
        if (!m_netSink) m_netSink = std::make_unique<CNetWorkSinkImp>();
        m_netSink->Init(sink);
        engine->SetNetworkSink(m_netSink.get());
        if (!m_speechNotify) m_speechNotify = std::make_unique<CSpeechNotifyImp>(sink);
        m_speechNotify->SetSink(sink);
        engine->SetNotify(m_speechNotify.get());
        if (!m_deviceNotify || m_deviceNotifySink != sink) {
            if (m_deviceNotify) m_retiredDeviceNotify.push_back(std::move(m_deviceNotify));
            m_deviceNotify = std::make_unique<CDeviceNotifyImp>(sink);
            m_deviceNotifySink = sink;
        }
        engine->RegisterDeviceEvent(m_deviceNotify.get());
        if (sink) sink->Release();
        engine->GetSpeakerControl(&m_speakerCtrl);
        engine->GetMicControl(&m_micCtrl);
        m_quality.Reset();
    }
    // Volumes set before the speaker control existed go to it now, in open id order.
    std::lock_guard<std::mutex> volumes(m_volumeLock);
    if (m_speakerCtrl) {
        for (const auto& [openId, volume] : m_pendingVolumes)
            m_speakerCtrl->SetSpeakerVolumeByOpenID(openId, volume);
        m_pendingVolumes.clear();
    }
    return true;
}

int CMultiMediaEngine::UnInitAudEngine() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    EngineLockGuard engineLock(helper);
    VYX_LOGI(kTag, "UnInitAudEngine() m_pAudioEngine[%p]", static_cast<void*>(helper->GetSpeechEngine()));
    if (helper->GetSpeechEngine()) {
        if (auto* arq = Fetch<TE::CZOFTArq>(helper, "zoft_arq")) {
            arq->EnableZoftArq(false);
            arq->RegisterARQFunc(nullptr, nullptr);
        }
    }
    m_spatializer = nullptr;
    ClearCachedInterfaces();
    {
        std::lock_guard<std::mutex> volumes(m_volumeLock);
        m_speakerCtrl = nullptr;
    }
    m_micCtrl = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_releaseLock);
        if (helper->GetSpeechEngine()) {
            helper->resetZoft();
            helper->uninitZoft(kStartEngineCategoryRoom);
        }
    }
    // The callback objects go once the engine that may call them is gone; while another user keeps
    // the engine they stay, detached from the session.
    if (!helper->GetCZOFTInstance()) {
        m_netSink.reset();
        m_speechNotify.reset();
        m_deviceNotify.reset();
        m_deviceNotifySink = nullptr;
        m_retiredDeviceNotify.clear();
    } else {
        if (m_netSink) m_netSink->SetSink(nullptr);
        if (m_speechNotify) m_speechNotify->SetSink(nullptr);
    }
    m_audParam.Clear();
    m_quality.Reset();
    return 0;
}

uint32_t CMultiMediaEngine::SetAudParam(const tagMEAudParam& param) {
    return InternalSetAudParam(param, true);
}
uint32_t CMultiMediaEngine::ResetAudParam(const tagMEAudParam& param) {
    return InternalSetAudParam(param, false);
}

uint32_t CMultiMediaEngine::SetAudEncArg(uint32_t codec, uint32_t sampleRate, uint32_t channels,
                                         uint32_t bitRate) {
    if (TE::CSpeechEngine* engine = ZoftSingletonHelper::GetInstance()->GetSpeechEngine()) {
        engine->SetAudioFormat(static_cast<int>(sampleRate), static_cast<int>(channels));
        engine->SetBitRate(static_cast<int>(bitRate), false);
        engine->SetCodec(static_cast<int>(codec), false);
    }
    return 1;
}

uint32_t CMultiMediaEngine::SetAudFecArg(uint32_t redundance, uint32_t rsFirst, uint32_t rsSecond) {
    if (TE::CSpeechEngine* engine = ZoftSingletonHelper::GetInstance()->GetSpeechEngine()) {
        engine->SetPacketRedundance(static_cast<int>(redundance), false);
        engine->SetRSPacketRedundance(static_cast<int>(rsFirst), static_cast<int>(rsSecond), false);
    }
    return 1;
}

uint32_t CMultiMediaEngine::InternalSetAudParam(const tagMEAudParam& p, bool onlyIfChanged) {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    if (!helper->GetSpeechEngine()) return 0;
    if (onlyIfChanged && p.SameBytes(m_audParam)) {
        VYX_LOGI(kTag, "[INFO] audio Param is same");
        return 0;
    }
    const int aecFlag = ForceFlag("AECFlag");
    const int agcFlag = ForceFlag("AGCFlag");
    const int nsFlag = ForceFlag("ANSFlag");
    const int vadFlag = ForceFlag("VADFlag");
    VYX_LOGI(
        kTag,
        "[INFO] codetype:%d %d %d %d FEC arg:%d,%d,%d Arg:%d %d %d DTX:%d VAD:%d AEC:%d NS:%d AGC:%d FB:%d "
        "RS:%d ARQ:%d JBM:%d,%d-%d-%d fflags:AEC%d NS:%d AGC:%d VAD:%d",
        p.codecType, p.sampleRate, p.channels, p.bitRate, p.packetRedundance, p.rsFirst, p.rsSecond,
        p.audioMtu, p.packetSpan, p.rateControlType, p.dtx, p.vad, p.aec, p.ns, p.agc, p.rrStatistics,
        p.fecMergeMode, p.arqOn, p.jitterMinDelay, p.jitterMax1, p.jitterMax2, p.jitterMax3, aecFlag, nsFlag,
        agcFlag, vadFlag);
    VYX_LOGI(
        kTag,
        "[INFO] Arq Param Arq:%d, Mode:%d, Var:%d Avg:%d Factor:%d ArqDl:%d ReqCnt:%d HoldFactor:%d Gap:%d "
        "JDel:%d, KTh:%d.",
        p.arqOn, p.arqMode, p.arq[0], p.arq[1], p.arq[2], p.arq[3], p.arq[4], p.arq[5], p.arq[6], p.arq[7],
        p.kalmanThreshold);
    SetAudEncArg(p.codecType, p.sampleRate, p.channels, p.bitRate);
    SetAudFecArg(p.packetRedundance, p.rsFirst, p.rsSecond);
    m_kalmanThreshold = p.kalmanThreshold;
    if (TE::CSpeechEngine* engine = helper->GetSpeechEngine()) {
        engine->SetSEAudioMTU(static_cast<int>(p.audioMtu));
        engine->SetPacketSpan(static_cast<int>(p.packetSpan));
        engine->SetCodecRateControlType(static_cast<int>(p.rateControlType));
        engine->EnableAEC(Forced(aecFlag, p.aec == 1));
        engine->EnableAGC(Forced(agcFlag, p.agc == 1));
        engine->EnableNS(Forced(nsFlag, p.ns == 1));
        engine->EnableVAD(Forced(vadFlag, p.vad == 1));
        engine->EnableDTX(p.dtx == 1);
        engine->EnableRRStatistics(p.rrStatistics == 1);
    }
    IConfigPBProtocol* protocol = s_configProtocol.load();
    const ConfigSysInfoNew config = protocol ? protocol->GetConfigSysInfoNew() : ConfigSysInfoNew();
    const ConfigSysInfoNew::SwtichInfo& sw = config.m_SwitchInfo;
    if (auto* dsp = Fetch<TE::CZOFTDSPCtrl>(helper, "zoft_DSPctrl")) {
        if (p.dspWord != 0) {
            const auto dy = static_cast<float>((p.dspWord >> 24) & 0xFF);
            const auto vadKind = static_cast<float>((p.dspWord >> 16) & 0xFF);
            const float volMax = static_cast<float>(p.dspWord & 0xFFFF) / 1000.0f;
            dsp->SetDSPParameter("DSP1.0", "preAGCdy", dy, 2);
            dsp->SetDSPParameter("DSP1.0", "preVADkind", vadKind, 2);
            dsp->SetDSPParameter("DSP1.0", "preAGCvvolmax", volMax, 2);
            VYX_LOGI(kTag,
                     "[DSP]CMultiMediaEngine:DSPparameter has been set by server:dy[%f]vadkind[%f]fbmax[%f]",
                     static_cast<double>(dy), static_cast<double>(vadKind), static_cast<double>(volMax));
        }
        VYX_LOGI(kTag, "[DSP]CMultiMediaEngine:DSPparameter bIsBeConfig:%d, m_isHowlingEnable:%d",
                 sw.bIsBeConfig, sw.m_isHowlingEnable);
        if (sw.bIsBeConfig)
            dsp->SetDSPParameter("DSP1.0", "howlingOn", sw.m_isHowlingEnable ? 1.0f : 0.0f, 0);
    }
    VYX_LOGI(kTag, "[DSP]CMultiMediaEngine:DSPparameter bIsBeConfig: %d, m_isRNNEnable:%d", sw.bIsBeConfig,
             sw.m_isRNNEnable);
    if (sw.bIsBeConfig) {
        if (auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id"))
            stat->EnableRnn(sw.m_isRNNEnable);
    }
    if (auto* fec = Fetch<TE::CZOFTFecConfig>(helper, "zoft_fecconfig"))
        fec->FecSetMergePacketMode(p.fecMergeMode == 1);
    if (auto* jitter = Fetch<TE::CZOFTJitterCtrl>(helper, "zoft_JitterInfo")) {
        jitter->SetJitterMinDelay(static_cast<int>(p.jitterMinDelay));
        jitter->SetJitterMaxDelayThreshold(static_cast<int>(p.jitterMax1), static_cast<int>(p.jitterMax2),
                                           static_cast<int>(p.jitterMax3));
    }
    if (auto* arq = Fetch<TE::CZOFTArq>(helper, "zoft_arq")) {
        arq->EnableZoftArq(p.arqOn != 0);
        arq->SetZoftArqMode(p.arqMode);
        arq->RegisterARQFunc(&CMultiMediaEngine::FECARQ_CBFunction, this);
        stArqParam record{};
        record.ulCurJitterVarTh = p.arq[0];
        record.ulCurAvgJitterTh = p.arq[1];
        record.ulJitterVarFactor = p.arq[2];
        record.ulMaxArqDelayTh = p.arq[3];
        record.ulMaxArqRequestCnTh = p.arq[4];
        record.ulBigJitterHoldFactor = p.arq[5];
        record.ulNackPacketMissGapTh = p.arq[6];
        record.ulArqJitterListATh = p.arq[7];
        arq->SetZoftArqParam(&record);
    }
    m_audParam = p;
    return 1;
}

uint32_t CMultiMediaEngine::EnableSend(bool on) {
    InitAudEngine();
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    EngineLockGuard engineLock(helper);
    TE::CSpeechEngine* engine = helper->GetSpeechEngine();
    return engine ? static_cast<uint32_t>(engine->EnableMic(on)) : kNoEngine;
}

uint32_t CMultiMediaEngine::EnableRecv(bool on) {
    InitAudEngine();
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    EngineLockGuard engineLock(helper);
    if (helper->GetCZOFTInstance()) {
        if (auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id"))
            stat->EnableNetStream(on);
    }
    return 0;
}

uint32_t CMultiMediaEngine::EnableMixPlayout(bool on) {
    InitAudEngine();
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    EngineLockGuard engineLock(helper);
    TE::CSpeechEngine* engine = helper->GetSpeechEngine();
    return engine ? static_cast<uint32_t>(engine->EnableSpeaker(on)) : kNoEngine;
}

uint32_t CMultiMediaEngine::MethodNoArg(const char* name) {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    // Only an existing instance is asked: a query must not create one.
    if (!helper->GetCZOFTInstance()) return kNoEngine;
    auto* methods = Fetch<TE::CZOFTMethods>(helper, "zoft_methods");
    return methods ? static_cast<uint32_t>(methods->call_method_name_noarg(name)) : kNoEngine;
}

uint32_t CMultiMediaEngine::GetScene() {
    return MethodNoArg("GetScene");
}
uint32_t CMultiMediaEngine::ClearAudioRecvState() {
    return MethodNoArg("ClearAudioRecvState");
}
uint32_t CMultiMediaEngine::ResetJitterBuffer() {
    return MethodNoArg("ResetJitterBuffer");
}

uint32_t CMultiMediaEngine::SetScene(int scene) {
    VYX_LOGI(kTag, "SetScene scene %d", scene);
    gAudioCategory = scene;
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    if (!helper->GetCZOFTInstance()) return 0;
    auto* methods = Fetch<TE::CZOFTMethods>(helper, "zoft_methods");
    if (!methods) return 0;
    int32_t value = scene;
    const int result = methods->call_method_name("SetScene", &value, 4);
    if (result != 0) return static_cast<uint32_t>(result);
    // The stored parameters are submitted again; unchanged, they are not applied twice.
    const tagMEAudParam stored = m_audParam;
    SetAudParam(stored);
    return 0;
}

uint32_t CMultiMediaEngine::GetAudioMetrics(int metric, xp::strutf16* out) {
    if (!out || (metric != 7 && metric != 8)) return 0;
    TE::DEV_INFO_t info{};
    int got = -1;
    if (metric == 8) {
        if (!m_speakerCtrl) return 0;
        got = m_speakerCtrl->GetCurrentDeviceInfo(&info);
    } else {
        if (!m_micCtrl) return 0;
        got = m_micCtrl->GetCurrentDeviceInfo(&info);
    }
    if (got != 0) return 0;
    info.szId[sizeof info.szId - 1] = 0;
    *out = xp::strutf16(info.szId);
    return 1;
}

uint32_t CMultiMediaEngine::ReselectAudioDevice(uint8_t playback) {
    xp::strutf16 id;
    if (GetAudioMetrics(playback ? 8 : 7, &id)) SelectDevice(playback, id);
    const tagMEAudParam stored = m_audParam;
    return InternalSetAudParam(stored, false);
}

uint32_t CMultiMediaEngine::GetAudioDeviceCount(uint8_t playback, int* count) {
    if (!count) return 0;
    if (playback) {
        if (!m_speakerCtrl) return 0;
        m_speakerCtrl->GetDeviceCount(count);
    } else {
        if (!m_micCtrl) return 0;
        m_micCtrl->GetDeviceCount(count);
    }
    return 1;
}

uint32_t CMultiMediaEngine::GetAudioDeviceName(uint8_t playback, int index, xp::strutf16* name,
                                               xp::strutf16* id, int) {
    if (!name || !id) return 0;
    TE::DEV_INFO_t info{};
    int got = -1;
    if (playback) {
        if (m_speakerCtrl) got = m_speakerCtrl->DescribeDevice(index, &info);
    } else if (m_micCtrl) {
        got = m_micCtrl->DescribeDevice(index, &info);
    }
    if (got != 0) return 0;
    info.szName[sizeof info.szName - 1] = 0;
    info.szId[sizeof info.szId - 1] = 0;
    *name = xp::strutf16(info.szName);
    *id = xp::strutf16(info.szId);
    return 1;
}

uint32_t CMultiMediaEngine::GetVolumn(uint8_t playback, uint32_t* out) {
    if (!out) return 0;
    if (playback ? !m_speakerCtrl : !m_micCtrl) return 0;
    playback ? m_speakerCtrl->GetVolume(out) : m_micCtrl->GetVolume(out);
    return 1;
}

uint32_t CMultiMediaEngine::SetVolumn(uint8_t playback, uint32_t volume) {
    if (playback && m_speakerCtrl) m_speakerCtrl->SetVolume(volume);
    if (!playback && m_micCtrl) m_micCtrl->SetVolume(volume);
    return 1;
}

uint32_t CMultiMediaEngine::GetDeviceVolumn(uint8_t playback, uint32_t* out) {
    if (!out) return 0;
    if (playback ? !m_speakerCtrl : !m_micCtrl) return 0;
    playback ? m_speakerCtrl->GetHardwareVolume(out) : m_micCtrl->GetHardwareVolume(out);
    return 1;
}

uint32_t CMultiMediaEngine::SetDeviceVolumn(uint8_t playback, uint32_t volume) {
    if (playback && m_speakerCtrl) m_speakerCtrl->SetHardwareVolume(volume);
    if (!playback && m_micCtrl) m_micCtrl->SetHardwareVolume(volume);
    return 1;
}

uint32_t CMultiMediaEngine::GetDynamicVolumn(uint8_t playback, uint32_t* out) {
    if (!out) return 0;
    if (playback ? !m_speakerCtrl : !m_micCtrl) return 0;
    playback ? m_speakerCtrl->GetLevel(out) : m_micCtrl->GetLevel(out);
    return 1;
}

bool CMultiMediaEngine::GetEngineStat(char* buffer, int size) {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    if (!helper->GetCZOFTInstance()) {
        VYX_LOGE(kTag, "no pinst");
        return false;
    }
    if (auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id"))
        stat->getAudioEngineStat(buffer, size);
    else
        VYX_LOGE(kTag, "no pEngieStatInterface");
    return true;
}

uint32_t CMultiMediaEngine::GetDynamicVolume(uint64_t member) {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    if (!helper->GetCZOFTInstance()) {
        VYX_LOGE(kTag, "no pinst");
        return kNoEngine;
    }
    auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id");
    if (!stat) {
        VYX_LOGE(kTag, "no pEngieStatInterface");
        return kNoEngine;
    }
    return static_cast<uint32_t>(
        stat->GetDynamicVolume(static_cast<uint32_t>(member), static_cast<uint32_t>(member >> 32)));
}

uint32_t CMultiMediaEngine::GetSendDynamicVolume() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    if (!helper->GetCZOFTInstance()) return 0;
    auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id");
    if (!stat) {
        VYX_LOGE(kTag, "no pEngieStatInterface");
        return 0;
    }
    return static_cast<uint32_t>(stat->GetSendDynamicVolume());
}

TE::CZOFTInstance* CMultiMediaEngine::GetZoftInstance() {
    return ZoftSingletonHelper::GetInstance()->GetCZOFTInstance();
}

void CMultiMediaEngine::GetAudioAbility() {
    auto* engine = Fetch<TE::CSpeechEngine>(ZoftSingletonHelper::GetInstance(), "zoft_qt");
    if (!engine) return;
    m_ability = stMediaEngineAbilityDef();
    int size = 0;
    engine->GetSEAbilityPropertySize(&size);
    if (size > 0) {
        m_ability.encoderAbility.resize(static_cast<size_t>(size));
        engine->GetSEAbilityProperty(m_ability.encoderAbility.data(), size);
    }
    size = 0;
    engine->GetSEAbilityPropertySizeDec(&size);
    if (size > 0) {
        m_ability.decoderAbility.resize(static_cast<size_t>(size));
        engine->GetSEAbilityPropertyDec(m_ability.decoderAbility.data(), size);
    }
}

uint32_t CMultiMediaEngine::GetLocalAbilityTable(stMediaEngineAbilityDef* out) {
    if (!out) return 0;
    out->CopyFrom(m_ability);
    return 1;
}

uint32_t CMultiMediaEngine::EnableLoopback(bool on) {
    auto* loopback = Fetch<TE::CZOFTLoopback>(ZoftSingletonHelper::GetInstance(), "zoft_loopback");
    return loopback ? static_cast<uint32_t>(loopback->EnableLoopback(on)) : 0;
}

int CMultiMediaEngine::FECARQ_CBFunction(uint32_t* idLow, uint32_t* idHigh, uint32_t* count,
                                         uint32_t* sequences, void* /*reserved*/, void* bridge) {
    if (!bridge || !idLow || !idHigh || !count || !sequences) return static_cast<int>(0xFFFFFFFF);
    auto* self = static_cast<CMultiMediaEngine*>(bridge);
    // The sink is taken under the sink lock and held while it is called: the session may replace it
    // at the same moment on another thread.
    IMediaEngineSink* sink;
    {
        std::lock_guard<std::mutex> guard(self->m_sinkLock);
        sink = self->m_sink;
        if (sink) sink->AddRef();
    }
    if (sink) {
        sink->OnMEArqRequest((uint64_t{*idHigh} << 32) | *idLow, 1, sequences, *count);
        sink->Release();
    }
    return 0;
}

uint32_t CMultiMediaEngine::SelectDevice(uint8_t playback, uint32_t index) {
    VYX_LOGI(kTag, "bPlayback= %d devId:%d", playback, static_cast<int>(index));
    if (playback) {
        if (!m_speakerCtrl) return 1;
        VYX_LOGI(kTag, "enum_device:: on_cmutliengine select speak index=%d", static_cast<int>(index));
        m_speakerCtrl->SelectDevice(static_cast<int>(index));
    } else {
        if (!m_micCtrl) return 1;
        VYX_LOGI(kTag, "enum_device:: on_cmutliengine select mic index=%d", static_cast<int>(index));
        m_micCtrl->SelectDevice(static_cast<int>(index));
    }
    return 1;
}

uint32_t CMultiMediaEngine::SelectDevice(uint8_t playback, const xp::strutf16& id) {
    InitAudEngine();
    if (id.empty()) {
        SelectDevice(playback, 0xFFFFFFFFu);
        return 1;
    }
    int count = 0;
    if (playback ? (m_speakerCtrl && m_speakerCtrl->GetDeviceCount(&count) == 0)
                 : (m_micCtrl && m_micCtrl->GetDeviceCount(&count) == 0)) {
        VYX_LOGI(kTag, "SelectDevice devcount %d", count);
    }
    for (int i = 0; i < count; ++i) {
        TE::DEV_INFO_t info{};
        const int got =
            playback ? m_speakerCtrl->DescribeDevice(i, &info) : m_micCtrl->DescribeDevice(i, &info);
        if (got != 0) continue;
        info.szId[sizeof info.szId - 1] = 0;
        if (xp::strutf16(info.szId) == id) {
            SelectDevice(playback, static_cast<uint32_t>(i));
            VYX_LOGI(kTag, "SelectDevice index: %d %d", i, playback);
            return 1;
        }
    }
    return 0;
}

int CMultiMediaEngine::SetSpeakerVolumeByOpenID(uint64_t openId, int volume) {
    std::lock_guard<std::mutex> guard(m_volumeLock);
    if (m_speakerCtrl) return m_speakerCtrl->SetSpeakerVolumeByOpenID(openId, volume);
    m_pendingVolumes[openId] = volume;
    return 0;
}

int CMultiMediaEngine::GetSpeakerVolumeByOpenID(uint64_t openId) {
    std::lock_guard<std::mutex> guard(m_volumeLock);
    if (m_speakerCtrl) return m_speakerCtrl->GetSpeakerVolumeByOpenID(openId);
    const auto it = m_pendingVolumes.find(openId);
    return it == m_pendingVolumes.end() ? 100 : it->second;
}

uint32_t CMultiMediaEngine::PauseThroughHelper() {
    return ZoftSingletonHelper::GetInstance()->PauseEngine();
}

uint32_t CMultiMediaEngine::PauseEngine() {
    m_clientPause = true;
    VYX_LOGI(kTag, "mediaEngine PauseEngine enter  %p   %s",
             static_cast<void*>(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance()),
             YesNo(m_clientPause));
    return PauseThroughHelper();
}

uint32_t CMultiMediaEngine::InterruptPause() {
    m_interruptPause = true;
    VYX_LOGI(kTag, " mediaEngine interrupt pause enter   %p   %s",
             static_cast<void*>(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance()),
             YesNo(m_clientPause));
    return PauseThroughHelper();
}

uint32_t CMultiMediaEngine::InterruptPauseForPtt() {
    m_interruptPttPause = true;
    VYX_LOGI(kTag,
             " mediaEngine InterruptPauseForPtt  m_pAudioEngine: %p  isClientPause: %s  isInterruptPause %s ",
             static_cast<void*>(ZoftSingletonHelper::GetInstance()->GetSpeechEngine()), YesNo(m_clientPause),
             YesNo(m_interruptPause));
    return PauseThroughHelper();
}

uint32_t CMultiMediaEngine::PauseEngineInternal() {
    return PauseThroughHelper();
}

int CMultiMediaEngine::ChagenInterrtptPauseFlages() {
    m_interruptPause = true;
    return 0;
}

void CMultiMediaEngine::AskResume() {
    // The sink is held by a reference and called outside the sink lock: a session that restarts the
    // engine at once takes the engine lock, which InitAudEngine holds while it takes the sink lock.
    IMediaEngineSink* sink;
    {
        std::lock_guard<std::mutex> guard(m_sinkLock);
        sink = m_sink;
        if (sink) sink->AddRef();
    }
    if (sink) {
        sink->OnAsyResumeZOFT();
        sink->Release();
    }
}

uint32_t CMultiMediaEngine::StartEngine() {
    m_clientPause = false;
    VYX_LOGI(kTag, " mediaEngine StartEngine enter   %p   isInterruptPause:%s   isInterruptPttPause:%s",
             static_cast<void*>(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance()),
             YesNo(m_interruptPause), YesNo(m_interruptPttPause));
    AskResume();
    return 0;
}

uint32_t CMultiMediaEngine::InterruptResume() {
    m_interruptPause = false;
    VYX_LOGI(kTag, " mediaEngine interrupt resume    %p  isClientPause: %s isInterruptPttPause:%s",
             static_cast<void*>(ZoftSingletonHelper::GetInstance()->GetCZOFTInstance()), YesNo(m_clientPause),
             YesNo(m_interruptPttPause));
    AskResume();
    return 0;
}

uint32_t CMultiMediaEngine::InterruptResumeForPtt() {
    m_interruptPttPause = false;
    VYX_LOGI(
        kTag,
        " mediaEngine InterruptResumeForPtt  m_pAudioEngine: %p  isClientPause: %s  isInterruptPause %s ",
        static_cast<void*>(ZoftSingletonHelper::GetInstance()->GetSpeechEngine()), YesNo(m_clientPause),
        YesNo(m_interruptPause));
    AskResume();
    return 0;
}

void CMultiMediaEngine::StartEngineInternal() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    EngineLockGuard engineLock(helper);
    TE::CSpeechEngine* engine = helper->GetSpeechEngine();
    VYX_LOGI(kTag,
             " StartEngineInternal m_pAudioEngine: %p  isClientPause: %s  isInterruptPause %s  "
             "isInterruptPttPause %s",
             static_cast<void*>(engine), YesNo(m_clientPause), YesNo(m_interruptPause),
             YesNo(m_interruptPttPause));
    if (engine && !m_clientPause && !m_interruptPause && !m_interruptPttPause) engine->StartEngine();
}

int CMultiMediaEngine::SetAudioMixCount(int count) {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    EngineLockGuard engineLock(helper);
    VYX_LOGI(kTag, "SetAudioMixCount nCount=%d", count);
    TE::CSpeechEngine* engine = helper->GetSpeechEngine();
    return engine ? engine->SetSpeechMixCount(count) : 0;
}

bool CMultiMediaEngine::SetUdtSwitch(uint32_t on) {
    if (m_udtSwitch.exchange(on != 0) != (on != 0))
        VYX_LOGI(kTag, "MultiME: SetUdtSwitch %d", on != 0 ? 1 : 0);
    return true;
}

bool CMultiMediaEngine::OnHelloEnd(uint32_t rtt, uint16_t value) {
    m_helloRtt = rtt;
    m_helloValue = value;
    return true;
}

int CMultiMediaEngine::ReceiveNetData(int /*kind*/, uint64_t sender, uint32_t seq, uint8_t* data,
                                      uint32_t len, int* outResult, uint32_t seqOverride) {
    if (!data || len < kMinPacket) return 0;
    if (len > kMaxPacket) {
        VYX_LOGE(kTag, "nDataLen:not right %d ", static_cast<int>(len));
        return 0;
    }
    const uint32_t seq2 = seqOverride != 0 ? seqOverride : seq;
    uint32_t stamp;
    std::memcpy(&stamp, data, sizeof stamp);  // host byte order
    const bool udt = m_udtSwitch;
    if (udt) {
        if (data[4] != 1) return 1;
        m_transportQos.UpdateStatistics(seq2, stamp, Now());
    } else {
        s_qos.CalQosParam(seq, stamp);
        if (data[4] != 1) return 1;
        m_transportQos.UpdateStatistics(seq, stamp, Now());
    }
    {
        std::lock_guard<std::mutex> guard(m_recvStatLock);
        m_recvSizeSampler->AddSample(len);
        const uint64_t now = Now();
        m_recvMeter.Update(len + kPacketOverhead, now);
        m_recvBitRate = 8 * m_recvMeter.Rate(now);
        ++m_recvPackets;
        m_lastRecvTick = now;
    }
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    // The network thread never waits for the engine: a busy engine drops the packet.
    if (helper->trylockEnginelock() != 0) {
        ++m_busyDrops;
        return 1;
    }
    TE::CSpeechEngine* engine = helper->GetSpeechEngine();
    if (!engine) {
        helper->unlockEnginelock();
        return 1;
    }
    const uint64_t begin = xp_gettickcount();
    const auto lo = static_cast<uint32_t>(sender);
    const auto hi = static_cast<uint32_t>(sender >> 32);
    if (udt) {
        engine->ReceiveNetPacket(data + kMinPacket, static_cast<int>(len - kMinPacket), lo, hi, outResult,
                                 stamp, seq2);
        if (auto* arq = Fetch<TE::CZOFTArq>(helper, "zoft_arq")) arq->SetRttValue(m_helloRtt);
    } else {
        engine->ReceiveNetPacket(data + kMinPacket, static_cast<int>(len - kMinPacket), lo, hi, outResult,
                                 stamp);
    }
    {
        std::lock_guard<std::mutex> guard(m_syncLock);
        if (auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id")) {
            uint32_t capture = 0;
            uint32_t play = 0;
            stat->getAudioSynChroInfoReport(lo, hi, &capture, &play);
            m_captureStamps[sender] = capture;
            m_playStamps[sender] = play;
        }
    }
    const uint64_t spent = xp_gettickcount() - begin;
    if (spent > kSlowEngineMs)
        VYX_LOGE(kTag, "CMultiMediaEngine::ReceiveNetData, ReceiveNetPacket cost Long time: %llu",
                 static_cast<unsigned long long>(spent));
    helper->unlockEnginelock();
    return 1;
}

bool CMultiMediaEngine::GetTATimeStamp(uint64_t sender, uint32_t* capture, uint32_t* play) {
    std::lock_guard<std::mutex> guard(m_syncLock);
    const auto c = m_captureStamps.find(sender);
    if (c != m_captureStamps.end() && capture) *capture = c->second;
    const auto p = m_playStamps.find(sender);
    if (p != m_playStamps.end() && play) *play = p->second;
    return true;
}

bool CMultiMediaEngine::GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) {
    m_quality.GetAudioQuality(breaks, codec, low);
    return true;
}

uint32_t CMultiMediaEngine::ReceivedPackets() {
    std::lock_guard<std::mutex> guard(m_recvStatLock);
    return m_recvPackets;
}

uint32_t CMultiMediaEngine::ReceiveBitRate() {
    std::lock_guard<std::mutex> guard(m_recvStatLock);
    return m_recvBitRate;
}

bool CMultiMediaEngine::GetAudioStat(tagMEAudioStatDef* out, bool refresh) {
    // The release lock keeps the statistics from overlapping the engine's release.
    std::lock_guard<std::mutex> guard(m_releaseLock);
    if (!out || !ZoftSingletonHelper::GetInstance()->GetSpeechEngine()) return false;
    if (refresh) RefreshAudioStat();
    out->CopyFrom(m_stat);
    return true;
}

namespace {

// The engine reports at most this many members of each kind to one refresh.
constexpr int kMaxReports = tagMEAudioStatDef::kMaxReports;

// A count from the engine cut to the room of the bridge's arrays.
int CapCount(int n, int cap) {
    return n < 0 ? 0 : n > cap ? cap : n;
}

template <class Entry>
const Entry* FindMember(const Entry* entries, int count, uint32_t lo, uint32_t hi) {
    for (int i = 0; i < count; ++i) {
        uint32_t id[2];
        std::memcpy(id, &entries[i], sizeof id);
        if (id[0] == lo && id[1] == hi) return &entries[i];
    }
    return nullptr;
}

// Copies n bytes of an engine entry into the report at offset.
void CopyInto(MEReportDef& r, size_t offset, const void* src, size_t n) {
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + offset, src, n);
}

uint32_t WordAt(const uint8_t* block, size_t offset) {
    uint32_t v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

}  // namespace

// The engine's records read by one refresh: at most ten receive reports, jitter and retransmission
// entries, and the scored speech-break entries.
struct CMultiMediaEngine::EngineRecords {
    struct BreakEntry {
        uint64_t member = 0;
        uint32_t quality = 0;  // break score << 8 | codec score
        uint8_t flags = 0;
    };
    static constexpr int kMaxBreakEntries = 32;
    TE::SERReport_t rr[kMaxReports];
    int rrCount = 0;
    TE::JITTERInfo_t jitter[kMaxReports];
    int jitterCount = 0;
    TE::ArqReport_t arq[kMaxReports];
    int arqCount = 0;
    uint8_t engineInfo[272];  // the engine's state block, zero past its end
    BreakEntry breaks[kMaxBreakEntries];
    int breakCount = 0;
};

struct CMultiMediaEngine::StatSnapshots {
    TE::tagAECInfo_t aecInfo{};
    uint8_t agcInfo[32] = {};
    uint8_t vadInfo[8] = {};
    uint8_t cngInfo[8] = {};
    uint8_t howlingInfo[4] = {};
    DevStat_t devState{};
};

void CMultiMediaEngine::RefreshAudioStat() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    tagMEAudioStatDef& st = m_stat;
    // On the stack, so that an engine writing past a request is caught by the address checks.
    EngineRecords rec;

    // Receive reports, jitter and retransmission entries, each cut to the bridge's room.
    rec.rrCount = rec.jitterCount = rec.arqCount = 0;
    if (TE::CSpeechEngine* engine = helper->GetSpeechEngine()) {
        int n = 0;
        engine->GetRRStatisticsSize(&n);
        if (n >= kMaxReports) {
            VYX_LOGI(kTag, "nSize = %d\n", n);
            n = kMaxReports;
        }
        if (n > 0 && engine->GetRRStatistics(rec.rr, &n) == 0) rec.rrCount = CapCount(n, kMaxReports);
    }
    if (auto* jitter = Fetch<TE::CZOFTJitterCtrl>(helper, "zoft_JitterInfo")) {
        int m = 0;
        jitter->GetJitterInfoSize(&m);
        m = CapCount(m, kMaxReports);
        if (m > 0 && jitter->GetJitterInfoStatistic(rec.jitter, &m) == 0)
            rec.jitterCount = CapCount(m, kMaxReports);
    }
    if (auto* arq = Fetch<TE::CZOFTArq>(helper, "zoft_arq")) {
        int k = 0;
        arq->GetZoftArqInfoSize(&k);
        k = CapCount(k, kMaxReports);
        if (k > 0 && arq->GetZoftArqStat(rec.arq, &k) == 0) rec.arqCount = CapCount(k, kMaxReports);
    }
    // The engine's state block; the fields stay as they were when the engine cannot be asked.
    auto* stat = Fetch<CZOFTEngieStatInterface>(helper, "zoft_engine_stat_interface_id");
    bool haveEngineInfo = false;
    if (stat) {
        TE::tagAudioEngineStat_t info{};
        if (stat->getAudioEngineInfo(&info) == 0) {
            std::memset(rec.engineInfo, 0, sizeof rec.engineInfo);
            std::memcpy(rec.engineInfo, &info, sizeof info);
            haveEngineInfo = true;
        }
    }

    UpdateSpeechQuality(rec);

    // One report per receive report, joined by member id with its jitter, retransmission and
    // speech-break entries.
    st.reportCount = 0;
    for (MEReportDef& r : st.reports) r = MEReportDef();
    for (int i = 0; i < rec.rrCount; ++i) {
        MEReportDef& r = st.reports[st.reportCount++];
        CopyInto(r, 0, &rec.rr[i], sizeof rec.rr[i]);
        const uint32_t lo = r.dwKeyLow, hi = r.dwKeyHigh;
        // Jitter and retransmission figures follow the member id (8 bytes) in the engine's entries.
        if (const auto* j = FindMember(rec.jitter, rec.jitterCount, lo, hi))
            CopyInto(r, offsetof(MEReportDef, nEstJitterMs), reinterpret_cast<const uint8_t*>(j) + 8, 28);
        if (const auto* a = FindMember(rec.arq, rec.arqCount, lo, hi))
            CopyInto(r, offsetof(MEReportDef, arqInfo), reinterpret_cast<const uint8_t*>(a) + 8,
                     sizeof r.arqInfo);
        const uint64_t member = (uint64_t{hi} << 32) | lo;
        for (int b = 0; b < rec.breakCount; ++b) {
            if (rec.breaks[b].member != member) continue;
            r.audio_quality = rec.breaks[b].quality & 0xFF;
            r.audio_qualityeva = (rec.breaks[b].quality >> 8) & 0xFF;
            r.nAudQualityLow = rec.breaks[b].flags;
            break;
        }
    }

    // The room's own meters.
    uint32_t expected = 0, received = 0, jitter = 0;  // the record is packed: aligned locals first
    float transportLoss = 0;
    m_transportQos.Statistics(&expected, &received, &jitter, &transportLoss, Now());
    st.expected = expected;
    st.received = received;
    st.jitter = jitter;
    st.helloValue = m_helloValue;
    {
        // The receive rate reads 0 once no packet arrived since the previous refresh and the last
        // one is more than 6000 ms old; the meter itself keeps its last rate.
        std::lock_guard<std::mutex> recv(m_recvStatLock);
        const bool silent = m_recvPackets == m_statRecvPackets && Now() - m_lastRecvTick >= 6001;
        st.recvBitRate = silent ? 0 : m_recvBitRate;
        m_statRecvPackets = m_recvPackets;
        m_recvSizeSampler->UpdateStat();
        m_recvSizeRate = m_recvSizeSampler->GetValueRate(8) / 1000;
    }
    st.helloRtt = m_helloRtt;
    st.codecScore = m_roomQuality & 0xFF;
    st.breakScore = (m_roomQuality >> 8) & 0xFF;
    st.lowFlags = m_roomLowFlags;
    st.scoreValid = m_roomQualityValid ? 1 : 0;
    if (m_netSink) {
        st.uploadBitRate = m_netSink->ulGetAudioBr();
        st.uploadPktRate = m_netSink->ulGetAudioPktBr();
        VYX_LOGI(kTag, "Upload enc_br:%2d kbps, %2d kbps, dec_pktbr:%2d kbps, dwflow:%2d kbps. \n",
                 st.uploadBitRate, st.uploadPktRate, st.recvBitRate, m_recvSizeRate);
    }

    // The engine's state block by position.
    if (haveEngineInfo) {
        const uint8_t* e = rec.engineInfo;
        st.engineScene = WordAt(e, 12);
        st.engineLoopback = e[4];
        st.engineSwitch = WordAt(e, 0);
        st.engineDevState = WordAt(e, 8);
        st.enginePaused = e[16];
        st.engineStreamSwitch = e[17];
        std::memcpy(st.engineMeters, e + 20, sizeof st.engineMeters);
        std::memcpy(st.engineBlock40, e + 40, sizeof st.engineBlock40);
        st.engineByte56 = e[56];
        st.engineWord60 = WordAt(e, 60);
        st.engineWord64 = WordAt(e, 64);
        const uint32_t count = WordAt(e, 68);
        st.engineEntryCount = count >= 1 && count <= tagMEAudioStatDef::kEngineArrayEntries ? count : 0;
        constexpr size_t kArrayAt[tagMEAudioStatDef::kEngineArrays] = {72, 112, 152, 192, 232};
        for (int a = 0; a < tagMEAudioStatDef::kEngineArrays; ++a) {
            for (uint32_t i = 0; i < tagMEAudioStatDef::kEngineArrayEntries; ++i)
                st.engineArrays[a][i] = i < st.engineEntryCount ? WordAt(e, kArrayAt[a] + 4 * i) : 0;
        }
    }

    std::memcpy(st.threshold1, m_qualityThreshold1, sizeof st.threshold1);
    std::memcpy(st.threshold2, m_qualityThreshold2, sizeof st.threshold2);
    const float downLoss = s_qos.LossRate();  // percent
    const uint32_t upLoss = m_upLinkLoss, upDelay = m_upLinkDelay;
    st.alert = upLoss > 200u * static_cast<uint32_t>(m_qualityThreshold2[3]) ||
               upDelay > 2u * static_cast<uint32_t>(m_qualityThreshold2[1]) ||
               downLoss > static_cast<float>(m_qualityThreshold2[3]);
    if (st.alert)
        VYX_LOGI(kTag, "!!!Alert!!! [Down Loss]: %d , [Up Loss]: %d , [Up Delay]: %d",
                 static_cast<int>(downLoss), static_cast<int>(upLoss), static_cast<int>(upDelay));

    UpdateAudioDSPStatistic();
    UpdateAudioDeviceStatistic();
    UpdateAudioArqStatistic();
}

void CMultiMediaEngine::UpdateSpeechQuality(EngineRecords& rec) {
    rec.breakCount = 0;
    m_roomQuality = 0;
    m_roomLowFlags = 0;
    m_roomQualityValid = false;
    if (util::IsOnMainThreadNow()) return;
    auto* detect =
        Fetch<TE::CZOFTSpeechBreakDetect>(ZoftSingletonHelper::GetInstance(), "zoft_SpeechBreakDetect");
    if (!detect) return;
    TE::QTSTSpeechBreakStat entries[EngineRecords::kMaxBreakEntries]{};
    int n = EngineRecords::kMaxBreakEntries;
    if (detect->GetSpeechBreakInfo_Multi(entries, &n) != 0) n = 0;
    n = CapCount(n, EngineRecords::kMaxBreakEntries);
    uint32_t weights[EngineRecords::kMaxBreakEntries]{};
    uint32_t qualities[EngineRecords::kMaxBreakEntries]{};
    uint8_t flags[EngineRecords::kMaxBreakEntries]{};
    const int codec = static_cast<int>(m_audParam.codecType);
    double largeSum = 0, smallSum = 0;
    int counted = 0;
    for (int i = 0; i < n; ++i) {
        const TE::QTSTSpeechBreakStat& e = entries[i];
        const auto small = static_cast<float>((e.ulBreaks >> 8) & 0xFF);
        const auto large = static_cast<float>((e.ulBreaks >> 16) & 0xFF);
        weights[i] = e.nWeight > 0 ? static_cast<uint32_t>(e.nWeight) : 0;
        if (e.nWeight > 0 || e.ulFecFigure != 0) {
            qualities[i] = GetAvgAudioQuality(codec, static_cast<int>(e.ulSampleRate), i,
                                              static_cast<float>(e.ulFecFigure), 0, large, small, flags[i]);
        }
        if (e.nWeight > 0 && e.ulFecFigure != 0) {
            ++counted;
            largeSum += large / 2.0;
            smallSum += small / 2.0;
            VYX_LOGI(kTag, "=XS= nTotalNum arSB_large[i] = %d, arSB_small[i] = %d, nBreakCount = %d",
                     static_cast<int>(large), static_cast<int>(small), counted);
        }
        rec.breaks[i] = {(uint64_t{e.ulUidHi} << 32) | e.ulUidLo, qualities[i], flags[i]};
    }
    rec.breakCount = n;
    if (counted > 0) {
        m_quality.AddBreaks(largeSum / counted, smallSum / counted);
        VYX_LOGI(kTag, "=XS= nTotalNum m_audioBigBreak = %f, m_audioSmallBreak = %f", m_quality.LargeBreaks(),
                 m_quality.SmallBreaks());
    }
    bool valid = false;
    m_roomQuality = GetMultiAudioQuality(n, weights, qualities, valid);
    m_roomLowFlags = GetMultiQualityLow(flags, n, 0);
    m_roomQualityValid = valid;
    if (valid) m_quality.Count(m_roomQuality, m_roomLowFlags);
}

void CMultiMediaEngine::UpdateAudioDSPStatistic() {
    ZoftSingletonHelper* helper = ZoftSingletonHelper::GetInstance();
    if (auto* aec = Fetch<TE::CZOFTAecCtrl>(helper, "zoft_AecInfo"))
        aec->GetAecInfoStatistic(&m_snapshots->aecInfo);
    else
        VYX_LOGE(kTag, "MultiMediaEngine::UpdateAudioDSPStatistic pAecCtrl == NULL");
    if (auto* dsp = Fetch<TE::CZOFTDSPCtrl>(helper, "zoft_DSPctrl")) {
        dsp->GetDSPParameter("AGCinfo", m_snapshots->agcInfo, sizeof m_snapshots->agcInfo);
        dsp->GetDSPParameter("VADinfo", m_snapshots->vadInfo, sizeof m_snapshots->vadInfo);
        dsp->GetDSPParameter("antiDTX_CNGinfo", m_snapshots->cngInfo, sizeof m_snapshots->cngInfo);
        dsp->GetDSPParameter("howlinginfo", m_snapshots->howlingInfo, sizeof m_snapshots->howlingInfo);
    } else {
        VYX_LOGE(kTag, "MultiMediaEngine::UpdateAudioDSPStatistic pDSPCtrl == NULL");
    }
}

void CMultiMediaEngine::UpdateAudioDeviceStatistic() {
    if (auto* stat = Fetch<CZOFTEngieStatInterface>(ZoftSingletonHelper::GetInstance(),
                                                    "zoft_engine_stat_interface_id"))
        stat->getDevState(&m_snapshots->devState);
    else
        VYX_LOGE(kTag, "CMultiMediaEngine::UpdateAudioDeviceStatistic pEngieStatInterface is NULL");
}

void CMultiMediaEngine::UpdateAudioArqStatistic() {
    tagMEAudioStatDef& st = m_stat;
    TE::ArqReport_t entries[kMaxReports]{};
    int k = 0;
    if (auto* arq = Fetch<TE::CZOFTArq>(ZoftSingletonHelper::GetInstance(), "zoft_arq")) {
        arq->GetZoftArqInfoSize(&k);
        k = CapCount(k, kMaxReports);
        if (k > 0 && arq->GetZoftArqStat(entries, &k) != 0) k = 0;
        k = CapCount(k, kMaxReports);
    }
    std::memset(st.arqSummary, 0, sizeof st.arqSummary);
    st.arqWord80 = st.arqWord84 = 0;
    for (int i = 0; i < k; ++i) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&entries[i]);
        if (WordAt(bytes, 0) == 0) continue;
        std::memcpy(st.arqSummary, bytes + 8, sizeof st.arqSummary);
        st.arqWord80 = WordAt(bytes, 80);
        st.arqWord84 = WordAt(bytes, 84);
        break;
    }
    st.bandwidth = m_audioBandwidth;
    st.netStatus = m_audioNetStatus;
}

uint32_t CMultiMediaEngine::GetAudioErrorInfo(tagMEAudioErrorInfoDef* out) {
    if (!out) return 0;
    uint32_t large = 0, small = 0;
    GetAudioBreakNum(large, small);
    *out = {0, GetRSGroupFail(), large, small};
    return 1;
}

void CMultiMediaEngine::GetAudioBreakNum(uint32_t& large, uint32_t& small) {
    std::lock_guard<std::mutex> guard(m_releaseLock);  // the statistics refresh adds to them
    large = static_cast<uint32_t>(m_quality.LargeBreaks());
    small = static_cast<uint32_t>(m_quality.SmallBreaks());
}

uint32_t CMultiMediaEngine::GetRSGroupFail() {
    auto* fec = Fetch<TE::CZOFTRsFEC>(ZoftSingletonHelper::GetInstance(), "zoft_rsfec");
    if (!fec) return 0;
    int n = 0;
    fec->GetFECStatisticsSize(&n);
    if (n <= 0) return 0;
    std::vector<TE::RSFECReport_t> entries(static_cast<size_t>(n));
    uint32_t failures = 0;
    fec->GetFECStatistics(entries.data(), &n, &failures);
    return failures;
}

void CMultiMediaEngine::SetForceAudioDev(uint32_t count, const xp::strutf16* texts, uint32_t count2,
                                         const xp::strutf16* texts2) {
    std::lock_guard<std::mutex> guard(m_forceDevLock);
    m_forceDev.assign(texts, texts ? texts + count : texts);
    m_forceDev2.assign(texts2, texts2 ? texts2 + count2 : texts2);
}

void CMultiMediaEngine::OnRoomUserNetStateNotify(const std::vector<MEUserUpLinkState>* states) {
    if (!states) return;
    uint64_t loss = 0, delay = 0;
    for (const MEUserUpLinkState& s : *states) {
        loss += s.loss;
        delay += s.delay;
    }
    const uint64_t n = states->size();
    m_upLinkLoss = n ? static_cast<uint32_t>(loss / n) : 0;
    m_upLinkDelay = n ? static_cast<uint32_t>(delay / n) : 0;
}

}  // namespace korvane::av
