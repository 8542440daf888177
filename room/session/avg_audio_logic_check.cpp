// The audio logic's speaking check, black list, audio stamps, audio parameters and capability.
#include <cstddef>
#include <cstring>
#include <vector>

#include "room/protocol/ability_option.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/report_control_records.h"
#include "room/session/avg_audio_logic.h"
#include "room/session/me_engine_ability.h"
#include "runtime/base/xp_time.h"
#include "runtime/bin/bi_array_impl.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
// Tracks which members are speaking and reports the changes, and keeps the black list, the audio
// stamps and the audio parameters that go to the engine and into the ability option.
// CheckUserAudio puts a member into m_mapSpeak with a zero count, OnTimer raises the counts and
// drops members that stay silent, and both send the change to the sink through NotifySwitch. Codec
// parameters are copied by SetAudioCodecParam, while a QoS push is stored beside them and takes
// precedence in ApplyAudioCodecParam. Each group of state has its own mutex, and results are
// gathered under it and delivered after it is released.
constexpr const char* kTag = LogWriter::kTag;
}  // namespace

void CAVGAudioLogic::SetCheckTimer(uint32_t intervalMs, uint32_t threshold) {
    // The threshold is stored before the timer work, which may only be posted, so a zero stops
    // CheckUserAudio from adding members at once, even while the old timer is still running.
    m_dwSpeakThreshold.store(threshold);
    if (intervalMs == 0 || threshold == 0)
        KillCheckTimer(this);
    else
        StartCheckTimer(intervalMs, this);
}

void CAVGAudioLogic::StartCheckTimer(uint32_t intervalMs, AVObject* obj) {
    // The lambda holds a bare this; when the call is posted, the reference to obj is what keeps
    // the object alive until the worker task runs it.
    OnWorker("StartCheckTimer", obj, [this, intervalMs] { ArmCheckTimer(intervalMs); });
}

void CAVGAudioLogic::KillCheckTimer(AVObject* obj) {
    // Ending the check also ends every speaking state: the members still in the map are reported
    // as stopped, so the sink is not left with speakers that no later tick would clear.
    OnWorker("KillCheckTimer", obj, [this] {
        StopCheckTimers();
        std::vector<uint64_t> stopped;
        {
            std::lock_guard<std::mutex> guard(m_speakLock);
            for (const auto& entry : m_mapSpeak) stopped.push_back(entry.first);
            m_mapSpeak.clear();
        }
        NotifySwitch({}, stopped);
    });
}

void CAVGAudioLogic::NotifySwitch(const std::vector<uint64_t>& began, const std::vector<uint64_t>& stopped) {
    // Ticks without a change end here and do not reach the sink.
    if (began.empty() && stopped.empty()) return;
    // The sink is called with m_sinkLock held, which keeps the pointer from being swapped during
    // the call. The mutex is not recursive, so the callback must not enter a method that takes it
    // again.
    std::lock_guard<std::mutex> guard(m_sinkLock);
    if (m_pSink) m_pSink->OnUserSwitch(began, stopped, {}, {});
}

void CAVGAudioLogic::CheckUserAudio(uint64_t id) {
    // Black-listed members are ignored at the event, not removed from the map. One who is added to
    // the black list while speaking therefore drops out by ageing in OnTimer.
    if (Blacklist_Exist(id) || m_dwSpeakThreshold.load() == 0) return;
    std::vector<uint64_t> began;
    {
        std::lock_guard<std::mutex> guard(m_speakLock);
        auto it = m_mapSpeak.find(id);
        // Only a member missing from the map counts as having begun; for one already there the
        // event just resets the silence count to 0.
        if (it == m_mapSpeak.end()) began.push_back(id);
        m_mapSpeak[id] = 0;
    }
    NotifySwitch(began, {});
}

void CAVGAudioLogic::OnTimer(uint32_t /*id*/) {
    const uint32_t threshold = m_dwSpeakThreshold.load();
    std::vector<uint64_t> stopped;
    {
        std::lock_guard<std::mutex> guard(m_speakLock);
        for (auto it = m_mapSpeak.begin(); it != m_mapSpeak.end();) {
            // The count is raised first and must exceed the threshold. With a threshold of 3, a
            // member last heard at count 0 survives ticks 1, 2 and 3 and is reported as stopped on
            // the fourth.
            if (++it->second > threshold) {
                stopped.push_back(it->first);
                it = m_mapSpeak.erase(it);
            } else {
                ++it;
            }
        }
    }
    NotifySwitch({}, stopped);
    std::lock_guard<std::mutex> guard(m_accLock);
    for (auto it = m_mapOtherAcc.begin(); it != m_mapOtherAcc.end();) {
        // Other members' accompaniment times age by the same ticks and threshold as speakers, but
        // they expire without a report to the sink.
        if (++it->second.age > threshold)
            it = m_mapOtherAcc.erase(it);
        else
            ++it;
    }
}

// Unlike KillCheckTimer this empties the map silently: no member is reported as stopped, and one
// who speaks afterwards is reported as begun again.
void CAVGAudioLogic::ClearCheckMap() {
    std::lock_guard<std::mutex> guard(m_speakLock);
    m_mapSpeak.clear();
}

bool CAVGAudioLogic::MakeIdArray(const std::set<uint64_t>& ids, bi_array** out) {
    if (out == nullptr) return AVAssertFail();
    // The new array is handed over through out and no pointer to it is kept here. The ids come
    // from a set, so they are unique and inserted in ascending order.
    auto* array = new bi_array_impl();
    for (uint64_t id : ids) array->insert_uint64(-1, id);
    *out = array;
    return true;
}

bool CAVGAudioLogic::GetAllSpeakingUin(bi_array** out) {
    std::set<uint64_t> ids;
    {
        std::lock_guard<std::mutex> guard(m_speakLock);
        for (const auto& entry : m_mapSpeak) ids.insert(entry.first);
    }
    return MakeIdArray(ids, out);
}

bool CAVGAudioLogic::IsUinSpeaking(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_speakLock);
    return m_mapSpeak.count(id) != 0;
}

void CAVGAudioLogic::Blacklist_Add(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_blackLock);
    m_setBlackList.insert(id);
}

void CAVGAudioLogic::Blacklist_Remove(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_blackLock);
    m_setBlackList.erase(id);
}

void CAVGAudioLogic::Blacklist_Clear() {
    std::lock_guard<std::mutex> guard(m_blackLock);
    m_setBlackList.clear();
}

bool CAVGAudioLogic::Blacklist_Exist(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_blackLock);
    return m_setBlackList.count(id) != 0;
}

bool CAVGAudioLogic::Blacklist_GetAll(bi_array** out) {
    std::set<uint64_t> ids;
    {
        std::lock_guard<std::mutex> guard(m_blackLock);
        // The set is copied so that the array is built without holding up CheckUserAudio, which
        // asks the black list on each audio event.
        ids = m_setBlackList;
    }
    return MakeIdArray(ids, out);
}

void CAVGAudioLogic::AudioStampAccount(uint64_t id, uint64_t stamp) {
    std::lock_guard<std::mutex> guard(m_stampLock);
    m_mapStamp[id] = stamp;
}

bool CAVGAudioLogic::GetUserAudioStamp(uint64_t id, uint64_t& out, bool stored) {
    std::lock_guard<std::mutex> guard(m_stampLock);
    // Without stored the answer is the current tick count, whatever the id. With it, an unknown id
    // gives false and leaves out untouched.
    if (!stored) {
        out = xp_gettickcount();
        return true;
    }
    auto it = m_mapStamp.find(id);
    if (it == m_mapStamp.end()) return false;
    out = it->second;
    return true;
}

bool CAVGAudioLogic::SetAudioCodecParam(tagAudParam* param) {
    if (param == nullptr) return false;
    std::lock_guard<std::mutex> guard(m_paramLock);
    // This replaces only the local copy; a running engine sees the values once
    // ApplyAudioCodecParam is called.
    m_codecParam = *param;
    return true;
}

bool CAVGAudioLogic::GetPushAudioParam(tagMEAudParam* out) {
    if (out == nullptr) return AVAssertFail();
    std::lock_guard<std::mutex> guard(m_paramLock);
    if (!m_pPushParam) return false;
    *out = *m_pPushParam;
    return true;
}

void CAVGAudioLogic::ApplyAudioCodecParam() {
    OnWorker("ApplyAudioCodecParam", this, [this] {
        AVScopePtr<CMultiMediaEngine> bridge = Bridge();
        // With both streams off nothing is applied.
        if (!bridge || (!IsRecStreamEnabled() && !IsPlayStreamEnabled())) return;
        {
            // Pushed parameters are the room server's choice for this call and stay.
            std::lock_guard<std::mutex> guard(m_paramLock);
            // The lock is confined to this block because BuildSpeciAudParam takes the same
            // non-recursive mutex.
            if (m_pPushParam) return;
        }
        VYX_LOGI(kTag, "ApplyAudioCodecParam: the role's codec parameters reach the running engine");
        ApplyAudParam(bridge.get());
    });
}

tagMEAudParam CAVGAudioLogic::BuildSpeciAudParam() const {
    tagAudParam p;
    {
        std::lock_guard<std::mutex> guard(m_paramLock);
        p = m_codecParam;
    }
    tagMEAudParam out;
    // Fields that are not assigned below keep the value Clear gives them; rsFirst, rrStatistics
    // and fecMergeMode are fixed here and do not follow the codec copy.
    out.Clear();
    out.sampleRate = p.dwFs;
    out.codecType = p.dwCodec;
    out.channels = p.dwCh;
    out.bitRate = p.dwBitrate;
    out.packetSpan = p.dwDuration;
    out.rsFirst = 6;
    // The flags are narrowed to one byte, so only the low 8 bits count: 1 stays 1, but 256 would
    // become 0.
    out.aec = static_cast<uint8_t>(p.dwAecFlag);
    out.agc = static_cast<uint8_t>(p.dwAgcFlag);
    out.ns = static_cast<uint8_t>(p.dwAnsFlag);
    out.vad = static_cast<uint8_t>(p.dwVadFlag);
    out.rrStatistics = 1;
    out.jitterMax1 = p.dwAudJitterMinMaxDelayMs;
    out.jitterMax2 = p.dwAudJitterMaxMaxDelayMs;
    out.jitterMax3 = p.dwAudJitterDropScalefactor;
    out.jitterMinDelay = p.dwAudJitterMinDelayMs;
    out.fecMergeMode = 1;
    return out;
}

void CAVGAudioLogic::OnRecvQosPush(tagAudioControl* control) {
    AVScopePtr<CMultiMediaEngine> bridge = Bridge();
    if (control == nullptr || !bridge) {
        AVAssertFail();
        return;
    }
    const tagAudioControl& c = *control;
    tagMEAudParam p;
    p.sampleRate = c.dwSampleRate;
    p.codecType = c.dwCodecType;
    p.channels = c.dwChannels;
    p.bitRate = c.dwBitRate;
    p.packetSpan = c.dwPacketSpan;
    p.packetRedundance = c.dwPacketRedundance;
    p.rsFirst = c.dwRSParam1;   // the push's field 8
    p.rsSecond = c.dwRSParam2;  // the push's field 7
    p.rateControlType = c.dwRateCtrlType;
    p.audioMtu = c.dwAudioMTU;
    p.aec = c.bAEC;
    p.agc = c.bAGC;
    p.ns = c.bNS;
    p.dtx = c.bDTX;
    p.vad = c.bVAD;
    p.rrStatistics = c.bRRStat;
    p.dspWord = 0;
    p.jitterMax1 = c.dwJBM1;
    p.jitterMax2 = c.dwJBM2;
    p.jitterMax3 = c.dwJBM3;
    p.jitterMinDelay = c.dwJBM0;
    p.fecMergeMode = c.bRS;
    p.field23 = 0;
    p.kalmanThreshold = c.dwKth;
    p.arqOn = c.bArq;
    // Only the low byte of the mode is kept, so 0x102 becomes 2.
    p.arqMode = static_cast<uint8_t>(c.dwArqMode & 0xFF);
    p.field27 = c.dwMode;
    const uint32_t arq[8] = {c.dwVar,    c.dwAvg,    c.dwFactor, c.dwArqDl,
                             c.dwReqCnt, c.dwJitFac, c.dwGap,    c.dwJDelay};
    // The eight words are copied as one 32-byte block to the offset of arq, so their order in the
    // array above must match the layout of that member.
    std::memcpy(reinterpret_cast<uint8_t*>(&p) + offsetof(tagMEAudParam, arq), arq, sizeof arq);
    {
        // The push is stored before the engine gets it, and from then on GetPushAudioParam returns
        // it and ApplyAudioCodecParam leaves the engine alone. A later push overwrites the whole
        // record.
        std::lock_guard<std::mutex> guard(m_paramLock);
        if (m_pPushParam)
            *m_pPushParam = p;
        else
            m_pPushParam = std::make_unique<tagMEAudParam>(p);
    }
    bridge->SetAudParam(p);
}

bool CAVGAudioLogic::FillAudioLimit(stMediaEngineAbilityDef* table, tagAVGAbilityOption* option) {
    if (table == nullptr || option == nullptr || !Bridge()) return AVAssertFail();
    const std::vector<uint8_t>& blob = table->encoderAbility;
    TAudioLimit limit;
    // The blob is decoded into a local first, so a failure returns with the option unchanged.
    if (!AudioCapabilityDec(blob.data(), static_cast<int>(blob.size()), &limit)) {
        VYX_LOGE(kTag, " AudioCapabilityDec audio enc err");
        return false;
    }
    tagAudioLimit& audio = option->limitAudio;
    audio.dwCheckInfo = limit.reserved1;
    audio.dwVersion = limit.version;
    audio.dwChannel = limit.reserved2;
    // An empty blob that still decodes leaves both buffers as they were.
    if (!blob.empty()) {
        static constexpr uint8_t kEncode[4] = {0x00, 0xB0, 0x00, 0xB0};
        audio.bufEncode.assign(kEncode, 4);
        audio.bufDecode.assign(blob.data(), static_cast<int>(blob.size()));
    }
    VYX_LOGI(kTag, "CAVGAudioLogic::FillAudioLimit");
    static constexpr uint8_t kSection68[2] = {0xAA, 0x88};
    static constexpr uint8_t kSection79[2] = {0x00, 0xB0};
    // Sections 2..9 live at index section - 2; their presence bits are section - 1.
    option->bufSection[6 - 2].assign(kSection68, 2);
    option->bufSection[8 - 2].assign(kSection68, 2);
    option->bufSection[7 - 2].assign(kSection79, 2);
    option->bufSection[9 - 2].assign(kSection79, 2);
    option->cSection10 = 3;
    // Section 6 has index 4 and bit 5, and so on up to section 9 with bit 8; bit 9 belongs to
    // cSection10. The bits are ORed in, so flags set earlier by other code survive.
    option->dwFlags |= 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9;
    FillSpeciLimit(option);
    return true;
}

bool CAVGAudioLogic::FillSpeciLimit(tagAVGAbilityOption* option) {
    if (option == nullptr) return true;
    tagAudParam p;
    {
        std::lock_guard<std::mutex> guard(m_paramLock);
        p = m_codecParam;
    }
    auto& speci = option->limitSpeci.pAudParam;
    // An existing record is reused and its listed fields overwritten; a new one is allocated only
    // when the option has none.
    if (!speci) speci = std::make_unique<tagSpeciAudParam>();
    speci->dwCodec = p.dwCodec;
    speci->dwFs = p.dwFs;
    speci->dwCh = p.dwCh;
    speci->dwDuration = p.dwDuration;
    speci->dwBitrate = p.dwBitrate;
    speci->dwAecFlag = p.dwAecFlag;
    speci->dwAgcFlag = p.dwAgcFlag;
    speci->dwAnsFlag = p.dwAnsFlag;
    speci->dwVadFlag = p.dwVadFlag;
    speci->dwFecFlag = p.dwFecFlag;
    speci->dwSpJitterMinmaxDelayMs = p.dwAudJitterMinMaxDelayMs;
    speci->dwSpJitterMaxmaxDelayMs = p.dwAudJitterMaxMaxDelayMs;
    speci->dwSpJitterDropScalefactor = p.dwAudJitterDropScalefactor;
    speci->dwSpJitterMinDelayMs = p.dwAudJitterMinDelayMs;
    VYX_LOGI(
        kTag,
        "FillAudioSpeciLimit Codec:%d Fs:%d Ch:%d Duration:%d Bitrate:%d Aec:%d Agc:%d Ans:%d Vad:%d Fec:%d, "
        "Jitter:%d[%d--%d, JS:%d]",
        p.dwCodec, p.dwFs, p.dwCh, p.dwDuration, p.dwBitrate, p.dwAecFlag, p.dwAgcFlag, p.dwAnsFlag,
        p.dwVadFlag, p.dwFecFlag, p.dwAudJitterMinDelayMs, p.dwAudJitterMinMaxDelayMs,
        p.dwAudJitterMaxMaxDelayMs, p.dwAudJitterDropScalefactor);
    return true;
}

}  // namespace korvane::av
