/*
 * Keeps one process-wide record of what the voice engine is doing and hands it out as single
 * values, small structures or one long status text. Engine parts push changes in through the
 * report and set calls; getAudioEngineStat later gathers them, together with figures asked from
 * the linked nodes and the device layer, into a member buffer and copies that to the caller. The
 * text lock covers the buffer, the node links and the device names, the slot lock covers the
 * decoding channels, and the jitter map has its own. Where the text and slot locks are both
 * needed, the text lock is taken first.
 */
#include "engine/stat/engine_stat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/os/log_element.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"

namespace TE {

// Holds the state as a name, next to the number kept in the record, so the state can be tested
// without an instance.
std::atomic<const char*> g_strEngineRunState{strEngineRunState[E_UNKOWN]};

namespace {

// Must not exceed the size of m_strStat, since every formatting step below takes it as the end of
// that buffer.
constexpr int kStatTextSize = 4096;
constexpr uint32_t kSendVolumeHoldMs = 200;

// Set once, when the record is made; read by every lookup (the receive path looks it up per packet).
std::atomic<CZOFTEngineStat*> g_pEngineStat{nullptr};
std::once_flag g_engineStatOnce;

const char* YN(bool b) {
    return b ? "Y" : "N";
}
const char* TrueFalse(bool b) {
    return b ? "true" : "false";
}
const char* OnOffUpper(bool b) {
    return b ? "ON" : "OFF";
}
const char* OnOff(bool b) {
    return b ? "On" : "Off";
}

// The names are compared by content because the pointer may come from a table or a lookup. The
// initial state E_UNKOWN does not count as gone.
bool EngineGone() {
    const char* name = g_strEngineRunState.load();
    return std::strcmp(name, "E_UNINIT") == 0 || std::strcmp(name, "E_DESTROY") == 0;
}

// Appends a formatted text at pos of a buffer of size bytes, cutting at its end; returns the new
// length.
__attribute__((format(printf, 4, 5))) int AppendText(char* buf, int size, int pos, const char* fmt, ...) {
    // Once the terminator is the only thing that fits, further appends do nothing, so a caller can
    // chain them without checking for a full buffer.
    if (pos >= size - 1) return pos;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf + pos, static_cast<size_t>(size - pos), fmt, args);
    va_end(args);
    // After a formatting error the terminator is put back at the old end, which drops whatever was
    // partly written.
    if (n < 0) {
        buf[pos] = '\0';
        return pos;
    }
    // vsnprintf returns the length it wanted, not what it wrote. With size 4096, pos 4090 and 20
    // wanted characters the result is 4095, the index of the terminator.
    return std::min(pos + n, size - 1);
}

}  // namespace

// The instance is filled with defaults before its pointer is stored with release order, so a
// thread that loads a non-null pointer with acquire order also sees the filled record. Nothing
// reached from LoadDefaultConfig may call back into this method, because the pointer is still null
// then and the once-call would wait for itself.
CZOFTEngineStat* CZOFTEngineStat::GetEngineStatInstance() {
    // Made already: one load, without the once-call's bookkeeping.
    if (CZOFTEngineStat* made = g_pEngineStat.load(std::memory_order_acquire)) return made;
    std::call_once(g_engineStatOnce, [] {
        static CZOFTEngineStat instance;
        instance.LoadDefaultConfig();
        g_pEngineStat.store(&instance, std::memory_order_release);
    });
    return g_pEngineStat.load(std::memory_order_acquire);
}

// Asks without creating, unlike GetEngineStatInstance.
bool CZOFTEngineStat::HasInstance() {
    return g_pEngineStat.load(std::memory_order_acquire) != nullptr;
}

CZOFTEngineStat::CZOFTEngineStat() : m_pTick(&xc_tick_count) {}

// A null function restores the system tick, so m_pTick can be called without a check.
void CZOFTEngineStat::SetTickFunc(TickFn fn) {
    m_pTick = fn ? fn : &xc_tick_count;
}

// Cutting the tick to 32 bits makes it wrap about every 49.7 days. Intervals must therefore be
// taken as unsigned differences: from 0xFFFFFFF0 to 0x10 gives 32 ms.
uint32_t CZOFTEngineStat::NowMs() const {
    return static_cast<uint32_t>(m_pTick());
}

// Returns the record to its start values, both for a new instance and for reuse. Both locks are
// held during the reset, text before slots, in the order getAudioEngineStat uses; the reverse
// order elsewhere could deadlock.
void CZOFTEngineStat::LoadDefaultConfig() {
    std::lock_guard<std::mutex> text(m_textLock);
    {
        std::lock_guard<std::mutex> slots(m_decSlotLock);
        // The cast limits the assignment to the base record. Members of the derived class, such as
        // the locks and the tick function, are not touched by it, which is why the others are
        // reset one by one below.
        static_cast<CZOFTEngineStatRecord&>(*this) = CZOFTEngineStatRecord{};
        // The stopped count is derived from the slots just overwritten, so it is recomputed before
        // the slot lock is released.
        PublishRecvStopped();
    }
    // One reading serves the three stamps, so uptime, microphone time and speaker time start from
    // the same instant.
    const uint32_t now = NowMs();
    m_nTimeBase = now;
    m_nLastMicChange = now;
    m_nLastSpkChange = now;
    m_eEngineState = E_UNKOWN;
    g_strEngineRunState = strEngineRunState[E_UNKOWN];
    m_nSwitchBits = 0;
    m_bRecvNetStream = true;
    m_bRouteChangeRecvNetStream = true;
    m_bNeedResetJitter = false;
    {
        std::lock_guard<std::mutex> guard(m_targetJitterLock);
        m_mapTargetJitter.clear();
    }
    m_oCapMeters.Publish(DevMeterHistory_t{});
    m_oRndMeters.Publish(DevMeterHistory_t{});
    m_oAgcGains.Publish(AgcGains_t{});
    // The linked nodes belong to the graph of the engine instance that is going away.
    m_pPrepNode = nullptr;
    m_pNetSinkNode = nullptr;
    m_pNetSrcNode = nullptr;
    TraceRunState(__LINE__);
}

// getAudioEngineStat holds the same lock for as long as it uses the node. When a call with null
// returns, no status text is still reading the old node, which is what an owner needs before
// deleting it. The two network node setters work the same way.
void CZOFTEngineStat::SetPrepNode(CZOFTStatPrepNode* node) {
    std::lock_guard<std::mutex> text(m_textLock);
    m_pPrepNode = node;
}

void CZOFTEngineStat::SetNetSinkNode(CZOFTStatNetNode* node) {
    std::lock_guard<std::mutex> text(m_textLock);
    m_pNetSinkNode = node;
}

void CZOFTEngineStat::SetNetSrcNode(CZOFTStatNetNode* node) {
    std::lock_guard<std::mutex> text(m_textLock);
    m_pNetSrcNode = node;
}

// Names longer than the fields are cut and null becomes an empty text. The lock keeps the status
// text from reading a half-written name.
void CZOFTEngineStat::SetDeviceNames(const char* maker, const char* model) {
    std::lock_guard<std::mutex> text(m_textLock);
    std::snprintf(m_strDevMaker, sizeof(m_strDevMaker), "%s", maker != nullptr ? maker : "");
    std::snprintf(m_strDevModel, sizeof(m_strDevModel), "%s", model != nullptr ? model : "");
}

// The old state is read before it is overwritten, for the log. Number and name must change
// together: the status text prints from the number, while EngineGone looks at the name.
void CZOFTEngineStat::OnReportEngineRunState(EEngineRunState state) {
    const int old = m_eEngineState.load();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[EngineStateSwitch] %s to %s \n", NameAt(strEngineRunState, 9, old),
                  NameAt(strEngineRunState, 9, state));
    m_eEngineState = state;
    g_strEngineRunState = NameAt(strEngineRunState, 9, state);
    TraceRunState(__LINE__);
}

void CZOFTEngineStat::onReportCodetype(int codec) {
    m_codecType = codec;
    LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
    trace.add(&codec, "m_codecType");
}

// The kind selects which rate and channel pair is replaced: 4 mixer, 5 capture, 6 playback, 7
// encoder. Another value is logged and changes nothing.
void CZOFTEngineStat::onReportPCMStrmType(int kind, int rate, int channels) {
    switch (kind) {
        case 4:
            m_nMixSr = rate;
            m_nMixCh = channels;
            break;
        case 5:
            m_nCapSr = rate;
            m_nCapCh = channels;
            {
                LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
                trace.add(&rate, "m_nCapSr");
                trace.add(&channels, "m_nCapCh");
            }
            break;
        case 6:
            m_nPlaySr = rate;
            m_nPlayCh = channels;
            {
                LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
                trace.add(&rate, "m_nPlaySr");
                trace.add(&channels, "m_nPlayCh");
            }
            break;
        case 7:
            m_nEncSr = rate;
            m_nEncCh = channels;
            {
                LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
                trace.add(&rate, "m_nEncSr");
                trace.add(&channels, "m_nEncCh");
            }
            break;
        default:
            ZoftLogPrintf(1, __FILE__, __LINE__, "%s Wrong pcm strmtype", "onReportPCMStrmType");
            break;
    }
}

// Same name as above, but chosen by the type of the rate argument and meant for the echo
// canceller: point 0 is its input, 1 its output, 2 the far-end signal. The status text prints them
// in the order input, far end, output.
void CZOFTEngineStat::onReportPCMStrmType(int point, SampleRateParamType rate, int channels, int) {
    switch (point) {
        case 0:
            m_nAECInSr = rate;
            m_nAECInCh = channels;
            {
                // The trace takes the address of an int, so the rate is first converted from its
                // own type.
                int hz = rate;
                LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
                trace.add(&hz, "m_nAECInSr");
                trace.add(&channels, "m_nAECInCh");
            }
            break;
        case 1:
            m_nAECOutSr = rate;
            m_nAECOutCh = channels;
            {
                int hz = rate;
                LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
                trace.add(&hz, "m_nAECOutSr");
                trace.add(&channels, "m_nAECOutCh");
            }
            break;
        case 2:
            m_nAECFarSr = rate;
            m_nAECFarCh = channels;
            {
                int hz = rate;
                LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
                trace.add(&hz, "m_nAECFarSr");
                trace.add(&channels, "m_nAECFarCh");
            }
            break;
        default:
            ZoftLogPrintf(1, __FILE__, __LINE__, "%s Wrong aec strmtype", "onReportPCMStrmType");
            break;
    }
}

// Node type 5 is the capture side and 6 the playback side. The first value of each side is logged
// once and its flag then cleared, so later values do not fill the log.
void CZOFTEngineStat::onReportDevMeter(int nodeType, short value) {
    if (nodeType == 5) {
        m_nCapMeter = value;
        if (m_bFirstCapMeter) {
            m_bFirstCapMeter = false;
            ZoftLogPrintf(2, __FILE__, __LINE__, " FirstCapMeter %d\n", value);
        }
        // Adding 100000 makes every short value positive, so negative levels can be compared as
        // unsigned numbers. The kept maximum includes this offset: a level of -30 is stored as
        // 99970.
        const uint32_t shifted = static_cast<uint32_t>(value + 100000);
        if (shifted > m_nMaxCapMeter) m_nMaxCapMeter = shifted;
    } else if (nodeType == 6) {
        m_nRndMeter = value;
        if (m_bFirstRndMeter) {
            m_bFirstRndMeter = false;
            ZoftLogPrintf(2, __FILE__, __LINE__, " FirstRndMeter %d\n", value);
        }
    } else {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s Wrong TopoNode type, one val", "onReportDevMeter");
    }
}

void CZOFTEngineStat::onReportDevMeter(int nodeType, short* five) {
    if (five == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[%s] Val == NULL", "onReportDevMeter");
        return;
    }
    DevMeterHistory_t history;
    // The pointer must lead to at least as many values as the history holds, because the copy
    // takes the full size whatever the caller passed. The copy is then published as one block
    // instead of value by value.
    std::memcpy(history.values, five, sizeof(history.values));
    if (nodeType == 6) {
        m_oRndMeters.Publish(history);
        TraceMeters(__LINE__, "m_OutDevMeterStr", "m_rndMeter", history.values);
    } else if (nodeType == 5) {
        m_oCapMeters.Publish(history);
        TraceMeters(__LINE__, "m_IndevMeterStr", "m_capMeter", history.values);
    } else {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s Wrong TopoNode type", "onReportDevMeter");
    }
}

// Starting from the last published set lets e be optional: with a null pointer the previous e is
// published again beside the three new gains.
void CZOFTEngineStat::onReportAgcGains(float g, float n, float m, const float* e) {
    AgcGains_t gains = m_oAgcGains.Read();
    gains.g = g;
    gains.n = n;
    gains.m = m;
    if (e != nullptr) gains.e = *e;
    m_oAgcGains.Publish(gains);
}

void CZOFTEngineStat::onReportPlayDelayRTS(int ms) {
    // Listeners receive the value returned by SetPlayDelay, which need not equal the argument.
    m_sigPlayDelay.emit(SetPlayDelay(ms));
}

// Bit 0 of the switch bits is the microphone. Time is booked on real changes alone, so a repeated
// report neither restarts nor doubles an interval. Switched on at 1000 and off at 6000, it adds
// 5000 ms to the open time; going from off to on adds nothing.
void CZOFTEngineStat::onReportMicStat(bool on) {
    const bool was = (m_nSwitchBits.load() & 1u) != 0;
    if (was != on) {
        const uint32_t now = NowMs();
        const uint32_t elapsed = now - m_nLastMicChange;
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Warning]Mic State From %s To %s Spent %u ms\n",
                      was ? "On" : "Off", on ? "On" : "Off", elapsed);
        if (!on) m_nMicOpenTime += elapsed;
        // Moves the start of the next interval, and therefore comes after the elapsed time has
        // been taken.
        m_nLastMicChange = now;
    }
    if (on)
        m_nSwitchBits |= 1u;
    else
        m_nSwitchBits &= ~1u;
}

// Works like the microphone report with bit 1, but keeps no total; the time since the last change
// goes to the log alone.
void CZOFTEngineStat::onReportSpeakerStat(bool on) {
    const bool was = (m_nSwitchBits.load() & 2u) != 0;
    if (was != on) {
        const uint32_t now = NowMs();
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Warning]Speaker State From %s To %s Spent %u ms\n",
                      was ? "On" : "Off", on ? "On" : "Off", now - m_nLastSpkChange);
        m_nLastSpkChange = now;
    }
    if (on)
        m_nSwitchBits |= 2u;
    else
        m_nSwitchBits &= ~2u;
}

void CZOFTEngineStat::onReportLoopbackStat(bool on) {
    m_bLoopbackState = on;
    LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
    trace.add(&m_bLoopbackState, "m_bLoopbackState");
}

void CZOFTEngineStat::onReportEnginePauseStat(bool paused) {
    m_bEnginePause = paused;
    LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
    trace.add(&paused, "m_bEnginePause");
}

void CZOFTEngineStat::onReportDeviceErrorCode(int code) {
    // In the states E_UNINIT and E_DESTROY the code is dropped, so errors raised during teardown
    // do not replace the last one from normal running.
    if (!HasInstance() || EngineGone()) return;
    m_nDeviceErrCode = code;
    int logged = code;
    LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
    trace.add(&logged, "m_nDeviceErrCode");
}

// Assigns a decoding channel slot to a member or frees it. The index is checked first because it
// addresses the fixed slot array directly.
void CZOFTEngineStat::addDeleteDecChannel(int index, bool enter, uint64_t uid) {
    if (index < 0 || index >= DEC_CHANNEL_SLOTS) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[%s], WRONG nChIdex!!,nChIdex: %d", "addDeleteDecChannel",
                      index);
        return;
    }
    {
        std::lock_guard<std::mutex> slots(m_decSlotLock);
        DecChannelSlot_t& slot = m_decSlots[index];
        // Entering marks the stream as receiving and clears the previous member's playout delay.
        // Leaving does not touch these fields: it clears the active mark and the id, and lookups
        // skip the slot because it is no longer active.
        if (enter) {
            slot.bEntered = true;
            slot.bReceiving = true;
            slot.nPlayoutDelayMs = 0;
        }
        slot.bActive = enter;
        slot.llUid = enter ? uid : 0;
        // Entering may turn a stopped slot into a receiving one, so the count that resumeRecv
        // checks without the lock is renewed in the same locked section.
        PublishRecvStopped();
        // A slot's level belongs to its member: the next one starts silent until its first frame.
        slot.nDynamicVolume = 0;
    }
    m_nLastDecChIndex = index;
    m_bLastDecChEnter = enter;
    m_llLastDecChUid = uid;
    if (uid != 0) {
        LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
        // On platforms with a 32-bit unsigned long the traced id loses its upper half; the slot
        // keeps the full 64 bits.
        unsigned long uin = static_cast<unsigned long>(uid);
        trace.add(&m_nLastDecChIndex, "m_DecChIndex");
        trace.add(&uin, "m_uin");
        trace.add(&m_bLastDecChEnter, "m_bEnter");
    }
}

void CZOFTEngineStat::onReportZoftRef(int count, void* instance) {
    m_nZoftRef = count;
    m_pZoftInstance = instance;
    LogElement trace(LogElement::kMethod, __LINE__, this, "E_S");
    trace.add(&count, "m_nZoftRef");
}

void CZOFTEngineStat::OnReportCurrentScene(int scene) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s, Scene: %d", "OnReportCurrentScene", scene);
    // The change mark is set just for the step from playback to one of the three named game
    // scenes, and this method never clears it. The comparison needs the previous scene, so it has
    // to stay ahead of the store.
    if (m_nScene == eZoftGamePlayback &&
        (scene == eZoftGameHighQuality || scene == eZoftGameLangRengSha || scene == eZoftGameMoba))
        m_bSceneChanged = true;
    m_nScene = scene;
}

int CZOFTEngineStat::getTargetJitterMs(uint64_t uid) {
    std::lock_guard<std::mutex> guard(m_targetJitterLock);
    // find is used instead of the index operator so that asking for an unknown member does not add
    // an entry. Such a member reads as 0, the same as one stored with 0.
    const auto it = m_mapTargetJitter.find(uid);
    return it == m_mapTargetJitter.end() ? 0 : it->second;
}

// Adds or overwrites the entry of a member; LoadDefaultConfig empties the map.
void CZOFTEngineStat::setTargetJitterMs(uint64_t uid, int ms) {
    std::lock_guard<std::mutex> guard(m_targetJitterLock);
    m_mapTargetJitter[uid] = ms;
}

bool CZOFTEngineStat::isHeadSetOn() {
    if (!HasInstance() || EngineGone()) return false;
    // Route 3 is the one that counts as a headset. The value is read from the shared instance and
    // not from this object.
    return g_pEngineStat.load(std::memory_order_acquire)->m_nOutRoute == 3;
}

int CZOFTEngineStat::getAudioEngineInfo(tagAudioEngineStat_t* out) {
    if (out == nullptr) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "%s,m_AudioEngineStat == NULL", "getAudioEngineInfo");
        return -1;
    }
    // The device layer knows the current scene best when it is present, so the stored scene is
    // refreshed before being copied out.
    if (AudioUnitGeneric* unit = m_pAudioUnit.load()) m_nScene = unit->GetScene();
    // Bit 0 is the microphone and bit 1 the speaker. The fields are read one after another without
    // a lock, so a change during the call may show in some of them and not in others.
    out->nSwitch = m_nSwitchBits.load();
    out->bLoopback = m_bLoopbackState;
    out->nDevState = m_nDevState;
    out->nScene = m_nScene;
    out->bPaused = m_bEnginePause;
    out->bStreamSwitch = m_bStreamSwitch;
    out->nCapMeter = m_nCapMeter;
    out->nRndMeter = m_nRndMeter;
    out->nOutRoute = m_nOutRoute;
    out->nDevErrCode = m_nDeviceErrCode;
    out->nPLCKind = m_nPLCKind;
    return 0;
}

int CZOFTEngineStat::getAudioSynChroInfoReport(uint32_t uidLo, uint32_t uidHi,
                                               uint32_t* lastPlayMeCapTimeStamp,
                                               uint32_t* lastPlaySysTimeStamp) {
    if (lastPlayMeCapTimeStamp == nullptr || lastPlaySysTimeStamp == nullptr) {
        ZoftLogPrintf(0, __FILE__, __LINE__,
                      "[ERROR] lastPlayMeCapTimeStamp == NULL || lastPlaySysTimeStamp == NULL");
        return -1;
    }
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Low 5 and high 1 give 4294967301.
    const uint64_t uid = (static_cast<uint64_t>(uidHi) << 32) | uidLo;
    std::lock_guard<std::mutex> slots(m_decSlotLock);
    for (const DecChannelSlot_t& slot : m_decSlots) {
        // Both stamps are copied under one lock. When no active slot matches, the outputs keep
        // their old contents and the caller must go by the -1.
        if (slot.bActive && slot.bEntered && slot.llUid == uid) {
            *lastPlayMeCapTimeStamp = slot.nLastPlayMeCapTimeStamp;
            *lastPlaySysTimeStamp = slot.nLastPlaySysTimeStamp;
            return 0;
        }
    }
    return -1;
}

// Tells an unknown member (-1) from a silent one (0). Unlike the timestamp lookup it does not ask
// whether the slot was entered.
int CZOFTEngineStat::GetDynamicVolume(uint32_t uidLo, uint32_t uidHi) {
    const uint64_t uid = (static_cast<uint64_t>(uidHi) << 32) | uidLo;
    std::lock_guard<std::mutex> slots(m_decSlotLock);
    for (const DecChannelSlot_t& slot : m_decSlots) {
        if (slot.bActive && slot.llUid == uid) return slot.nDynamicVolume;
    }
    return -1;
}

void CZOFTEngineStat::SetSendDynamicVolume(int volume) {
    m_nSendDynamicVolume = volume;
    // GetSendDynamicVolume measures the age of the level from this stamp.
    m_nSendDynamicVolumeTime = NowMs();
}

int CZOFTEngineStat::GetSendDynamicVolume() {
    const uint32_t now = NowMs();
    // A level that is not renewed fades to 0, so the display does not freeze when sending stops. A
    // level set at 1000 is still returned at 1200 and becomes 0 at 1201. The test for non-zero
    // keeps later calls from moving the stamp again.
    if (m_nSendDynamicVolume != 0 && now - m_nSendDynamicVolumeTime > kSendVolumeHoldMs) {
        m_nSendDynamicVolume = 0;
        m_nSendDynamicVolumeTime = now;
    }
    return m_nSendDynamicVolume;
}

// Adds the interval still running to the closed ones, and rounds down to seconds once at the end
// so that fractions are not lost per interval. With 2500 ms booked and the microphone open for
// another 1600 ms the result is 4.
uint32_t CZOFTEngineStat::getMicOpenTotalTime() {
    uint32_t total = m_nMicOpenTime;
    if (m_nSwitchBits.load() & 1u) total += NowMs() - m_nLastMicChange;
    return total / 1000;
}

int CZOFTEngineStat::getDevState(DevStat_t* out) {
    if (out == nullptr) return -1;
    // The block is cleared first, so a caller that ignores the result still reads zeros when there
    // is no device layer.
    std::memset(out, 0, sizeof(*out));
    // Without a device layer there is nobody to fill the block.
    AudioUnitGeneric* unit = m_pAudioUnit.load();
    return unit != nullptr ? unit->getDevState(out) : -1;
}

int CZOFTEngineStat::setRecvMixStrmCnt(int n) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info]setRecvMixStrmCnt %d\n", n);
    // The graph has at most 21 pins per node, one of which the mixer keeps for itself, and 20
    // decoding-channel slots: more channels than that would overrun them.
    if (n <= 0 || n > DEC_CHANNEL_SLOTS) return -1;
    // The count can change just before the graph is built. A refused call, here or at the range
    // check, leaves the old count in force.
    if (m_bTopoCreated) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[Error]setRecvMixStrmCnt Failed,Because QTTopo is Created\n");
        return -1;
    }
    m_nRecvMixStrmCnt = n;
    return 0;
}

int CZOFTEngineStat::getRecvMixStrmCnt() {
    return m_nRecvMixStrmCnt;
}

// A fixed value, unlike the delay in the status text, which is asked from the device layer.
int CZOFTEngineStat::getCapPlayDelay() {
    return 60;
}

int CZOFTEngineStat::setInterruptOwner(EAudioInterruptOwner owner) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s : %s", "setInterruptOwner", NameAt(interruptOwnerStr, 2, owner));
    m_eInterruptOwner = owner;
    return 0;
}

int CZOFTEngineStat::setSpeakerStreamType(int type) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info]setSpeakerStreamType %d\n", type);
    // Values 0 to 2 are accepted, and a wrong one leaves the current type unchanged. The status
    // text shows the type after ForceVpioVol.
    if (type < 0 || type > 2) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info]setSpeakerStreamType wrong param: %d", type);
        return -1;
    }
    m_nSpeakerStreamType = type;
    return 0;
}

int CZOFTEngineStat::EnableRnn(bool enable) {
    // Comparing first keeps repeated calls with the same value out of the log.
    if (m_bRnn != enable) {
        m_bRnn = enable;
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s, bEnable: %d", "EnableRnn", enable ? 1 : 0);
    }
    return 0;
}

// Sets the switch shown as RvNetStream in the status text. It is separate from the one set by
// SetRecvNetStream, which IsNeedRecvNetStream returns.
int CZOFTEngineStat::EnableNetStream(bool enable) {
    if (m_bEnableNetStream != enable) {
        m_bEnableNetStream = enable;
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s, bEnable: %d", "EnableNetStream", enable ? 1 : 0);
    }
    return 0;
}

int CZOFTEngineStat::SetRecvNetStream(bool recv) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s_%s", "SetRecvNetStream", recv ? "true" : "false");
    m_bRecvNetStream = recv;
    return 0;
}

bool CZOFTEngineStat::IsNeedRecvNetStream() {
    return m_bRecvNetStream.load();
}

// The caller passes its own line number, so the trace points to the place of the change and not to
// this helper.
void CZOFTEngineStat::TraceRunState(int line) {
    LogElement trace(LogElement::kMethod, line, this, "E_S");
    char* name = const_cast<char*>(g_strEngineRunState.load());
    trace.add(&name, "m_eStrEngineState");
}

void CZOFTEngineStat::TraceMeters(int line, const char* textName, const char* valueName, int16_t* five) {
    LogElement trace(LogElement::kMethod, line, this, "E_S");
    // Five 16-bit values take at most 6 characters each, plus four commas and the terminator: 35
    // bytes, well within the buffer.
    char text[64];
    std::snprintf(text, sizeof(text), "%d,%d,%d,%d,%d", five[0], five[1], five[2], five[3], five[4]);
    char* textPtr = text;
    trace.add(&textPtr, textName);
    for (int i = 0; i < 5; ++i) {
        char name[32];
        // Numbers the values from 1, which gives names such as m_capMeter1 to m_capMeter5.
        std::snprintf(name, sizeof(name), "%s%d", valueName, i + 1);
        trace.add(&five[i], name);
    }
}

// Writes the fixed first part of the status text. The result is that of snprintf: negative on
// error, or the full wanted length even when the buffer was too small, so the caller has to clamp
// it. The caller must hold the text lock, because the device names are read here.
int CZOFTEngineStat::FormatMainBlock(char* out, int size, AudioUnitGeneric* unit) {
    if (unit != nullptr) m_nScene = unit->GetScene();
    const uint32_t bits = m_nSwitchBits.load();
    const int seconds = static_cast<int>((NowMs() - m_nTimeBase.Load()) / 1000);
    // The meters and gains are read into locals once, so the five values of a line come from one
    // reading.
    const DevMeterHistory_t cap = m_oCapMeters.Read();
    const DevMeterHistory_t rnd = m_oRndMeters.Read();
    const AgcGains_t agc = m_oAgcGains.Read();
    // Format and arguments are matched by position alone, so a field must be added or removed in
    // both at the same place and with a matching type. Wrapped members go through Load because a
    // variadic call needs plain values. The exSetoutDev, MicOrientation and MicPolarPattern
    // indexes are raised by 1, which makes -1 select the first name of their tables.
    return std::snprintf(
        out, static_cast<size_t>(size),
        "V:%s State:%s lowmach:%s  RvMixCnt:%d \n%s_%s\nWin10:%s CapMager:%d MCCh:%d RndMager:%d MRCh %d "
        "274329C:%s M:%d S:%d P:%s InterruptOwner:%s\nAdapter: IO:%s CP:%d LR:%d AGC:%s HQ:%s MR:%d MSReset "
        "%s\noutDev:%s InDev:%s exSetoutDev:%s \nRCRvNS:%s  NdReJt:%s ForceVpioVol:%d bypass:%d\nT:%ds "
        "Mix:%s "
        "PLAY:%d CAP:%d E:%d Ref:%d A:%p\n%-10s:%-6f %-10s:%-6f "
        "%-10s:%-6u\n%-4s:%-3s\n%-4s:%-3s\n%-10s:%-6s "
        "%-10s:%-6s %-10s:%s \n%-4s:%-3s \n%-13s:%-3s\n%-11s:%-3d\n%-11s:%-3s %-11s:%-3d\n%-13s:%-3s "
        "I:%d,%d F:%d,%d O:%d,%d\n%-4s:%-3s G:%.1fdB N:%.1fdB M:%.1fdB E:%.1fdB\n%-4s:%-3s RNN:%d "
        "S:%d\n%-4s:%-3s\n%-4s:%-3s %d,%d,Server mixer: %s\n%-4s:%-3s hw:%d,%d sr:%d,%d, gain:%.2f "
        "delay:%d\n%-4s %-3s %d,%d,%d,%d,%d\n%-4s:%-3s hw:%d,%d sr:%d,%d gain:%.2f\n%-4s %-3s "
        "%d,%d,%d,%d,%d Jack %s 35mm %s \n%-4s:%-3s %s %d,%d B:%d\n%-4s:%-3s HB:%d DevType:%s "
        "loop:%s\nCapVol:Hw:%u Dl:%u VCType:%d KaraType:%d RndVol:Hw:%u Dl:%u\nWWise:%s PullGameBuf:%s "
        "EffectPlay:%s\n3DSetPath:%s Spatializer:%s\n ",
        m_pVersion, NameAt(strEngineRunState, 9, m_eEngineState.load()), YN(m_bLowMachine),
        m_nRecvMixStrmCnt.Load(), m_strDevMaker, m_strDevModel, TrueFalse(m_bWin10), m_nCapMager, m_nMCCh,
        m_nRndMager, m_nMRCh, TrueFalse(m_b274329C), m_nScene.Load(), m_nDevState.Load(),
        OnOffUpper(m_bEnginePause.Load()), NameAt(interruptOwnerStr, 2, m_eInterruptOwner.Load()),
        YN(m_bAdapterIO), m_nAdapterCP, m_nAdapterLR, YN(m_bAdapterAGC), YN(m_bAdapterHQ), m_nAdapterMR,
        TrueFalse(m_bMSReset), NameAt(outRouteStr, 7, m_nOutRoute), NameAt(inRouteStr, 5, m_nInRoute),
        NameAt(outRouteStr, 7, m_nExSetOutRoute + 1), OnOff(m_bRouteChangeRecvNetStream.load()),
        OnOff(m_bNeedResetJitter.load()), m_nSpeakerStreamType.Load(), m_nBypass, seconds,
        OnOff(m_bMixWithOthers.Load()), m_nPlayDelay.Load(), m_nCapShown, m_nDeviceErrCode.Load(),
        m_nZoftRef.Load(), m_pZoftInstance.Load(), "iobuffer(s)", static_cast<double>(m_fIOBuffer),
        "inputgain", static_cast<double>(m_fInputGain), "firstplay",
        m_nFirstPlayTick - m_nDevStartingTime.Load(), "RvNetStream", OnOff(m_bEnableNetStream), "Mic",
        OnOffUpper((bits & 1u) != 0), "MicOrientation", NameAt(micOrientationStr, 5, m_nMicOrientation + 1),
        "MicPolarPattern", NameAt(micPolarPatternStr, 4, m_nMicPolarPattern + 1), "RecordPermission",
        YN(m_bRecordPermission), "Spk", OnOffUpper((bits & 2u) != 0), "StreamSwitch",
        OnOffUpper(m_bStreamSwitch), "PLCKind", m_nPLCKind.Load(), "HardwareAEC", OnOffUpper(m_bHardwareAEC),
        "ExSetAEC", m_nExSetAEC, "SoftwareAEC", OnOffUpper(m_bSoftwareAEC), m_nAECInSr.Load(),
        m_nAECInCh.Load(), m_nAECFarSr.Load(), m_nAECFarCh.Load(), m_nAECOutSr.Load(), m_nAECOutCh.Load(),
        "AGC", OnOffUpper(m_bAGC), static_cast<double>(agc.g), static_cast<double>(agc.n),
        static_cast<double>(agc.m), static_cast<double>(agc.e), "NS", OnOffUpper(m_bNS),
        m_bRnn.Load() ? 1 : 0, m_nNSState.Load(), "VAD", OnOffUpper(m_bVAD), "MIX", "", m_nMixSr.Load(),
        m_nMixCh.Load(), YN(m_bServerMixer.Load()), "CAP", "", m_nCapHwSr, m_nCapHwCh, m_nCapSr.Load(),
        m_nCapCh.Load(), static_cast<double>(m_fCapGain), m_nCapDelay, "", "", cap.values[0], cap.values[1],
        cap.values[2], cap.values[3], cap.values[4], "PLAY", "", m_nPlayHwSr, m_nPlayHwCh, m_nPlaySr.Load(),
        m_nPlayCh.Load(), static_cast<double>(m_fRndGain), "", "", rnd.values[0], rnd.values[1],
        rnd.values[2], rnd.values[3], rnd.values[4], YN(m_bJack), YN(m_b35mm), "ENC", "",
        CodecName(m_codecType.Load()), m_nEncSr.Load(), m_nEncCh.Load(), m_nEncBitRate.Load(), "Howling",
        OnOffUpper(m_bHowling), m_nHowlingHB.Load(), NameAt(androidDeviceType, 6, m_nDevType), "None",
        m_nCapHwVol, m_nCapDigitalVol, m_nVoiceChangeType, m_nKaraokeType, m_nRndHwVol, m_nRndDigitalVol,
        YN(m_bWWise.Load()), YN(m_bPullGameBuf), YN(m_bEffectPlay), YN(m_b3DSetPath), YN(m_bSpatializer));
}

// Builds the whole text in m_strStat and copies it at the end. The return value is the length
// without the terminator; 0 means bad arguments, text switched off, a failed format or a caller
// buffer that is too small.
int CZOFTEngineStat::getAudioEngineStat(char* text, int size) {
    if (text == nullptr || size <= 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "engineStatStr: %p,maxBufLen: %d", static_cast<void*>(text),
                      size);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_textLock);
    if (!m_bEnableStatText) {
        std::memset(text, 0, static_cast<size_t>(size));
        return 0;
    }
    // Gain control and voice detection are asked from the node now, because the main block prints
    // the stored flags.
    if (m_pPrepNode) {
        m_bAGC = m_pPrepNode->IsAGCOn();
        m_bVAD = m_pPrepNode->IsVADOn();
    }
    std::memset(m_strStat, 0, sizeof(m_strStat));
    m_bHardwareAEC = true;
    m_b274329C = true;

    // The decoding channels and the jitter figures are copied out at once, so that the audio threads
    // that write them never wait for the text.
    struct DecLine {
        int index, codec, valA, valB;
    };
    // One entry per slot, so the list cannot overflow even when every channel is active.
    DecLine dec[DEC_CHANNEL_SLOTS];
    int decCount = 0;
    int bufStatistic[10];
    {
        std::lock_guard<std::mutex> slots(m_decSlotLock);
        for (int i = 0; i < DEC_CHANNEL_SLOTS; ++i) {
            const DecChannelSlot_t& slot = m_decSlots[i];
            // The slot number is stored with the line because the list closes the gaps: active
            // slots 0 and 5 become entries 0 and 1 but are still printed as 0 and 5.
            if (slot.bActive) dec[decCount++] = {i, slot.nCodec, slot.nValA, slot.nValB};
        }
        std::copy(std::begin(m_bufStatistic), std::end(m_bufStatistic), bufStatistic);
    }

    AudioUnitGeneric* unit = m_pAudioUnit.load();
    const int limit = kStatTextSize - 1;
    int pos = 0;
    const int written = FormatMainBlock(m_strStat, kStatTextSize, unit);
    if (written < 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[%s] ERROR CONST_STR, nWrittenInBytes: %d",
                      "strcatAudioEngineStat", written);
        // An empty text makes the length check at the end return 0.
        m_strStat[0] = '\0';
    } else {
        // The wanted length may exceed the buffer. A result of 5000 is cut to 4095, which is where
        // the terminator then stands.
        pos = std::min(written, limit);
        bool fits = true;
        m_nDecListed = 0;
        for (int k = 0; k < decCount; ++k) {
            const DecLine& line = dec[k];
            // Room counts characters without the terminator; the extra byte for it is added in the
            // call below.
            const int room = limit - pos;
            const int len =
                std::snprintf(m_strStat + pos, static_cast<size_t>(room + 1), "%-3s%d:%-3s %s %d,%d\n", "DEC",
                              line.index, "", CodecName(line.codec), line.valA, line.valB);
            // A channel line that would be cut is removed completely by restoring the terminator
            // at the old end. The remaining channels and the tail are then left out too.
            if (len < 0 || len > room) {
                ZoftLogPrintf(0, __FILE__, __LINE__, "[%s] ERROR nLen, nLen: %d", "strcatAudioEngineStat",
                              len);
                m_strStat[pos] = '\0';
                fits = false;
                break;
            }
            pos += len;
            // Filled after the line has fitted, so the first m_nDecListed entries match exactly
            // the channels that appear in the text.
            m_reportCodec[m_nDecListed] = line.codec;
            m_reportValA[m_nDecListed] = line.valA;
            m_reportValB[m_nDecListed] = line.valB;
            ++m_nDecListed;
        }
        if (fits) pos = AppendTail(pos, bufStatistic, unit);
    }

    std::memset(text, 0, static_cast<size_t>(size));
    const int len = static_cast<int>(std::strlen(m_strStat));
    // A text that does not fit together with its terminator is not shortened: the caller gets a
    // zeroed buffer and 0. At length 3000 a buffer of 3001 bytes is the smallest that works.
    if (len == 0 || len >= size) return 0;
    std::memcpy(text, m_strStat, static_cast<size_t>(len));
    return len;
}

// Appends one traffic line of a network node: its total count, the milliseconds since the previous
// report and the count gained in that time. With 500 now, 450 at the last report and 2000 ms
// between them, it prints 2000 ms and a cycle of 50.
int CZOFTEngineStat::AppendNetNode(int pos, CZOFTStatNetNode* node, const char* fmt) {
    int textSize = 0;
    char* nodeText = node->GetStatText(&textSize);
    const uint32_t now = NowMs();
    uint32_t lastTick = 0;
    long lastCount = 0;
    node->GetReportPoint(&lastTick, &lastCount);
    const long total = node->GetTotalAudCnt();
    if (nodeText != nullptr && textSize > 0) {
        // The text is first formatted into the node's own buffer. The format passed in must take a
        // long, an unsigned int and a long, in this order.
        std::snprintf(nodeText, static_cast<size_t>(textSize), fmt, total, now - lastTick, total - lastCount);
        // The node text is passed as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        pos = AppendText(m_strStat, kStatTextSize, pos, "%s", nodeText);
    }
    // Starts the next cycle here, also when the node had no buffer. Every status text built
    // therefore shortens the interval that the next one shows.
    node->SetReportPoint(now, total);
    return pos;
}

// Appends the parts after the channel list and returns the new end. No step checks for space,
// because AppendText cuts at the buffer end and ignores later calls. The text lock must be held,
// as the nodes and m_strStat are used.
int CZOFTEngineStat::AppendTail(int pos, const int (&bufStatistic)[10], AudioUnitGeneric* unit) {
    if (m_pNetSinkNode)
        pos = AppendNetNode(pos, m_pNetSinkNode, "NetSend : TotalAudCnt: %-5ld  Last(%u ms)Cycle: %-5ld\n");
    if (m_pNetSrcNode)
        pos = AppendNetNode(pos, m_pNetSrcNode, "NetRecv : TotalAudCnt: %-5ld  Last(%u ms)Cycle: %-5ld\n");

    // A linked node gives the current delay; without one the last reported figure is printed.
    const uint32_t prepDelay = m_pPrepNode ? m_pPrepNode->GetInputDelayMs() : m_nPrepInDelay.Load();
    pos = AppendText(m_strStat, kStatTextSize, pos, "PrepIn:%u AuxIn:%u ECIn_0:%u ECIn_1:%u ms", prepDelay,
                     m_nAuxInDelay.Load(), 0u, 0u);

    const bool accompanyActive = m_nAccompanyState >= 1 && m_nAccompanyState <= 3;
    const bool recordActive = m_nRecordState >= 1 && m_nRecordState <= 2;
    // Accompaniment counts as active in states 1 to 3 and recording in 1 and 2. One active side is
    // enough to print both lines, so the inactive one shows its state as well.
    if (accompanyActive || recordActive) {
        pos = AppendText(m_strStat, kStatTextSize, pos, "\n%s State[%s,%s]\n%s Record[%s,%s,%s]",
                         NameAt(strAccompanyArray, 5, m_nAccompanyState),
                         m_bAccompanyDisableSend ? "DisableSend" : "EnableSend",
                         m_bAccompanyDisablePlay ? "DisablePlay" : "EnablePlay",
                         NameAt(strRecordArray, 4, m_nRecordState), m_bRecordMic ? "Mic" : "",
                         m_bRecordRemote ? "Remote" : "", m_bRecordAccompany ? "Accompany" : "");
    }

    const int* b = bufStatistic;
    // The ten figures are printed in array order: 0 to 4 on the first line, 5 to 8 on the second
    // and 9 as FEC. Reordering the array would put values under the wrong labels.
    pos = AppendText(
        m_strStat, kStatTextSize, pos,
        "BufStatistic:\nPFnd %-4d Least   %-4d Target %-4d Filter %-4d CurBuf %-4d\nAcce  %-4d Preem "
        "%-4d Plc      %-4d Loss %-4d(ms)\nFEC:[%-2d]\n",
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9]);
    if (unit != nullptr) {
        m_nScene = unit->GetScene();
        pos = AppendText(m_strStat, kStatTextSize, pos, "delay:%dms %u_%s\n", unit->getCapPlayDelay(),
                         unit->GetIOsubtype(), unit->GetMode());
        pos = AppendText(m_strStat, kStatTextSize, pos, "%s", unit->GetTips());
    }
    DevStat_t dev;
    // The result is ignored because the block is zeroed before anything else, so without a device
    // layer this part prints zeros.
    getDevState(&dev);
    pos = AppendText(m_strStat, kStatTextSize, pos,
                     "AU:%u,Mode:%u,Category:%u,CategoryOption:%u,iobuf:%u,\nAudioSessionErrorCode:%llu,"
                     "AudioUnitErrorCode:%llu,\n            nMediaServerErrorCode %llu,MaxCapMeter %u\n",
                     dev.nAU, dev.nMode, dev.nCategory, dev.nCategoryOption, dev.nIOBuf,
                     static_cast<unsigned long long>(dev.nAudioSessionErrorCode),
                     static_cast<unsigned long long>(dev.nAudioUnitErrorCode),
                     static_cast<unsigned long long>(dev.nMediaServerErrorCode), dev.nMaxInPeak);
    // Figures of this engine's own, after the text above: the age of the audio being played and the
    // delay the sent audio gathers before its capture stamps (ms).
    pos = AppendText(m_strStat, kStatTextSize, pos, "AGE:%d SEND:%d\n", m_nPlayedAgeMs.Load(),
                     m_nCapDspDelayMs.Load() + m_nEncLookaheadMs.Load());
    return pos;
}

namespace {

// Finds the slot of a member that is active and entered, or null. The pointer leads into the slot
// array, so the caller must hold the slot lock until it has finished with it.
DecChannelSlot_t* EnteredSlot(DecChannelSlot_t* slots, uint64_t uid) {
    for (int i = 0; i < DEC_CHANNEL_SLOTS; ++i)
        if (slots[i].bActive && slots[i].bEntered && slots[i].llUid == uid) return &slots[i];
    return nullptr;
}

}  // namespace

// Marks the member's stream as ended and remembers the timestamp of the end, against which
// resumeRecv judges later packets. An unknown member changes no slot, and the recount then gives
// the same number.
void CZOFTEngineStat::setRecvStopped(uint64_t uid, uint32_t ts) {
    std::lock_guard<std::mutex> slots(m_decSlotLock);
    if (DecChannelSlot_t* s = EnteredSlot(m_decSlots, uid)) {
        s->bReceiving = false;
        s->nRecvEndTs = ts;
    }
    PublishRecvStopped();
}

// Reopens a stopped stream when a packet newer than its end arrives.
void CZOFTEngineStat::resumeRecv(uint64_t uid, uint32_t ts) {
    // No stopped stream as of the latest change: the slot found below would be receiving already.
    if (m_nRecvStoppedSlots.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> slots(m_decSlotLock);
    DecChannelSlot_t* s = EnteredSlot(m_decSlots, uid);
    // The signed difference keeps the order right when the timestamp wraps: an end at 0xFFFFFFF0
    // and a packet at 0x10 give 32, which is newer. A late packet of the ended stream gives 0 or
    // less and leaves it stopped.
    if (s && !s->bReceiving && static_cast<int32_t>(ts - s->nRecvEndTs) > 0) {
        s->bReceiving = true;
        PublishRecvStopped();
    }
}

// Recounts the slots that are not receiving, for the check resumeRecv makes without a lock. The
// caller must hold the slot lock. Inactive slots are counted too, so a count above 0 merely sends
// resumeRecv on to the exact lookup.
void CZOFTEngineStat::PublishRecvStopped() {
    int stopped = 0;
    for (const DecChannelSlot_t& slot : m_decSlots) stopped += slot.bReceiving ? 0 : 1;
    m_nRecvStoppedSlots.store(stopped, std::memory_order_release);
}

// Returns 0 both for an unknown member and for one whose delay has not been set since it entered.
int CZOFTEngineStat::getPlayoutDelayMs(uint64_t uid) {
    std::lock_guard<std::mutex> slots(m_decSlotLock);
    const DecChannelSlot_t* s = EnteredSlot(m_decSlots, uid);
    return s ? s->nPlayoutDelayMs : 0;
}

// A delay for a member without an entered slot is dropped, not kept for a later entry.
void CZOFTEngineStat::setPlayoutDelayMs(uint64_t uid, int ms) {
    std::lock_guard<std::mutex> slots(m_decSlotLock);
    if (DecChannelSlot_t* s = EnteredSlot(m_decSlots, uid)) s->nPlayoutDelayMs = ms;
}

}  // namespace TE
