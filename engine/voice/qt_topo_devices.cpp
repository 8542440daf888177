/*
 * Serves device selection, level, volume and change notification for the voice graph, and also
 * ends receive streams and hands out a packed ability block. Render calls go to m_pRnd, capture
 * calls to m_pCap, and capture volume is kept as the send gain of m_pPrep, so each path first
 * checks that its member exists. Volumes coming in pass through ToLevel, and volumes going out are
 * scaled back by 65535 / 100. BuildAbilityBlock has to fill m_ability before GetSEAbilityProperty
 * copies from it.
 */
#include <cstring>

#include "engine/device/audio_object_property_listener_manager.h"
#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/zoft_audio_object.h"
#include "engine/observer/volume_table.h"
#include "engine/os/qt_result.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/qt_topo.h"

namespace TE {

namespace {

// External volume 0..65535 to the device scale 0..100, rounded.
uint32_t ToLevel(uint32_t v) {
    // The product is taken in 64 bits because v * 100 leaves 32 bits once v passes 42949672.
    // Adding 32767, just under half the divisor, rounds to nearest: 655 gives 98267 / 65535 = 1.
    // Nothing is clamped, so 131070 gives 200.
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * 100u + 32767u) / 65535u);
}

// Index of name in the list, or -1.
int IndexOf(const char* name, std::initializer_list<const char*> names) {
    int i = 0;
    for (const char* n : names) {
        // A null name matches no entry and ends as -1, and strcmp never receives it.
        if (name != nullptr && std::strcmp(name, n) == 0) return i;
        ++i;
    }
    return -1;
}

}  // namespace

// ---- Render device ----

int CQTTopo::GetOutDevCnt(int* n) {
    return m_pRnd ? m_pRnd->GetDevCnt(n) : QT_E_POINTER;
}

int CQTTopo::GetOutDevName(int index, char* name, int nameSize, char* id, int idSize) {
    return m_pRnd ? m_pRnd->GetDevName(index, name, nameSize, id, idSize) : QT_E_POINTER;
}

int CQTTopo::SelOutDev(int index) {
    if (!m_pRnd) return QT_E_POINTER;
    // A device change never meets a half-linked graph.
    CSysAutoLock lock(&m_oTopoLock);
    return m_pRnd->SelDev(index);
}

// Checks whether the audio unit already runs on the devices that the stored ids resolve to, and if
// so stores the resolved ids. On false the stored ids stay as they were.
bool CQTTopo::KeepsSelectedDevices() {
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    auto resolve = [](uint32_t id, uint32_t selector) {
        // Only an id of 0 is looked up as the default device. The lookup writes to the lambda's
        // own copy, and a failed lookup resets it to 0, so a result of 0 means that no device was
        // found.
        if (id == 0 && ZoftAudioObjectDefaultDevice(selector, &id) != 0) id = 0;
        return id;
    };
    const uint32_t playback = resolve(unit->GetPlaybackAudioDeviceID(), kZoftDefaultOutputDevice);
    const uint32_t recording = resolve(unit->GetRecordingAudioDeviceID(), kZoftDefaultInputDevice);
    if (!unit->RunsOn(playback, recording)) return false;
    unit->SetPlaybackAudioDeviceID(playback);
    // An unresolved recording device leaves the stored recording id untouched instead of
    // overwriting it with 0.
    if (recording != 0) unit->SetRecordingAudioDeviceID(recording);
    return true;
}

int CQTTopo::GetSelOutDev(int* index) {
    return m_pRnd ? m_pRnd->GetSelDev(index) : QT_E_POINTER;
}

int CQTTopo::GetOutDevLvl(uint32_t* level) {
    return m_pRnd ? m_pRnd->GetDevLvl(level) : QT_E_POINTER;
}

bool CQTTopo::IsOutDevStarted() {
    return m_pRnd && m_pRnd->IsDevStarted();
}

int CQTTopo::GetDigtalOutDevVol(uint32_t* v) {
    if (!m_pRnd || v == nullptr) return QT_E_POINTER;
    // Scaling back truncates, yet a level survives the round trip: 50 gives 32767, which ToLevel
    // turns into 50 again. The output is written whatever rc says, so callers must check the
    // return code before using it.
    uint32_t level = 0;
    const int rc = m_pRnd->GetDevVol(&level);
    *v = level * 65535u / 100u;
    return rc;
}

int CQTTopo::SetDigtalOutDevVol(uint32_t v) {
    if (!m_pRnd) return QT_E_POINTER;
    const uint32_t level = ToLevel(v);
    ZoftLogPrintf(2, __FILE__, __LINE__, "SetDevVol nVol = %d ---> nVolDbLevel = %d\n", static_cast<int>(v),
                  static_cast<int>(level));
    return m_pRnd->SetDevVol(level);
}

int CQTTopo::GetRndDeviceManager() {
    if (!m_pRnd) return -1;
    // The position in the list is the return value, from 0 for WinWasapiRender to 3 for
    // OutDevWrap, so reordering the names changes what callers receive. An unlisted name gives -1,
    // just like a missing render device.
    return IndexOf(m_pRnd->GetParserName(), {"WinWasapiRender", "DSOut", "WaveOut", "OutDevWrap"});
}

// ---- Capture device ----

int CQTTopo::GetCapDevCnt(int* n) {
    return m_pCap ? m_pCap->GetDevCnt(n) : QT_E_POINTER;
}

int CQTTopo::GetCapDevName(int index, char* name, int nameSize, char* id, int idSize) {
    return m_pCap ? m_pCap->GetDevName(index, name, nameSize, id, idSize) : QT_E_POINTER;
}

int CQTTopo::SelCapDev(int index) {
    return m_pCap ? m_pCap->SelDev(index) : QT_E_POINTER;
}

int CQTTopo::GetSelCapDev(int* index) {
    return m_pCap ? m_pCap->GetSelDev(index) : QT_E_POINTER;
}

int CQTTopo::GetCapDevLvl(uint32_t* level) {
    if (!m_pCap) return QT_E_POINTER;
    // Cleared first so that the caller reads 0 if the device call leaves the value unwritten.
    if (level != nullptr) *level = 0;
    return m_pCap->GetDevLvl(level);
}

bool CQTTopo::IsInDevStarted() {
    return m_pCap && m_pCap->IsDevStarted();
}

int CQTTopo::GetCapMicBoost(bool* on) {
    return m_pCap ? m_pCap->GetDevMicBoost(on) : QT_E_POINTER;
}

int CQTTopo::SetCapMicBoost(bool on) {
    return m_pCap ? m_pCap->SetDevMicBoost(on) : QT_E_POINTER;
}

int CQTTopo::SetVirtual_Mic_Kind(int kind) {
    return m_pCap ? m_pCap->SetVirtual_Mic_Kind(kind) : QT_E_POINTER;
}

int CQTTopo::SetVirtual_Mic_Gain(uint32_t gain) {
    return m_pCap ? m_pCap->SetVirtual_Mic_Gain(gain) : QT_E_POINTER;
}

int CQTTopo::GetCapDeviceManager() {
    if (!m_pCap) return -1;
    // Numbered by list position like the render side, so new names belong at the end.
    return IndexOf(m_pCap->GetParserName(), {"WinWasapiCapture", "DSIn", "WaveIn", "InDevWrap"});
}

int CQTTopo::GetDigtalCapDevVol(uint32_t* v) {
    if (!m_pPrep || v == nullptr) return QT_E_POINTER;
    float g = m_pPrep->GetSendGain();
    if (g < 0) g = 0;
    // Zero and negative gains report volume 0 here, before the table search.
    if (g == 0) {
        *v = 0;
        return 0;
    }
    // An index inside the table is scaled like a render level, so index 100 gives 65535. A gain
    // beyond the table yields the fixed top value 131070.
    const int i = VolumeTableIndexAtLeast(g);
    *v = i < VOLUME_TABLE_SIZE ? static_cast<uint32_t>(i) * 65535u / 100u : 131070u;
    return 0;
}

int CQTTopo::SetDigtalCapDevVol(uint32_t v) {
    if (!m_pPrep) return QT_E_POINTER;
    // Level can exceed 100 here, since 131070 maps to 200. The index is therefore limited to the
    // last table entry, and larger volumes all get that entry's gain.
    const uint32_t level = ToLevel(v);
    ZoftLogPrintf(2, __FILE__, __LINE__, "SetDevVol nVol = %d ---> nVolDbLevel = %d\n", static_cast<int>(v),
                  static_cast<int>(level));
    // 0..65535 cover -29.7 dB to 0 dB; up to 131070 reaches +12 dB.
    m_pPrep->SetSendGain(Myvolumes[std::min<uint32_t>(level, VOLUME_TABLE_SIZE - 1)]);
    return 0;
}

// ---- Device-change notification ----

int CQTTopo::RegisterDeviceEvent(IDeviceNotification* n) {
    AudioObjectPropertyListenerManager::SharedInstance()->SetNotification(n);
    return 0;
}

int CQTTopo::UnregisterDeviceEvent() {
    return RegisterDeviceEvent(nullptr);
}

int CQTTopo::RegisterAudioDeviceNotification(IDeviceNotification* n) {
    // Clears the previous notification by setting null before the new one goes in.
    UnregisterDeviceEvent();
    return RegisterDeviceEvent(n);
}

int CQTTopo::UnregisterAudioDeviceNotification() {
    return UnregisterDeviceEvent();
}

// ---- Receive state ----

int CQTTopo::WhiteListClearAudioRecvState(const uint32_t* idLow, const uint32_t* idHigh, uint32_t count) {
    if (!m_pDmx) return -1;
    int n = 0;
    m_pDmx->GetOutputCount(&n);
    // A list longer than the number of outputs is refused as a whole: nothing is cleared, and the
    // call still returns 0.
    if (count > static_cast<uint32_t>(std::max(n, 0))) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo]%s, nListNum: %d > nStrmCnt: %d",
                      "WhiteListClearAudioRecvState", static_cast<int>(count), n);
        return 0;
    }
    if (!m_bStarted || !m_pNetSrc || n <= 0) return 0;
    const auto& slots = m_pDmx->Slots();
    // Bounded by both the reported count and the real slot vector, so a mismatch between them
    // cannot index past the end.
    for (int i = 0; i < n && i < static_cast<int>(slots.size()); ++i) {
        const auto& slot = slots[static_cast<size_t>(i)];
        if (slot.nState != CDmx::SLOT_ACTIVE) continue;
        const uint64_t uid = slot.llUid;
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo]%s, UID:%llu, DCS_STRM",
                      "WhiteListClearAudioRecvState", static_cast<unsigned long long>(uid));
        bool listed = false;
        // Each listed id arrives as two halves: high 1 and low 2 form 4294967298. With a count of
        // 0 the arrays are not read and every active stream counts as unlisted.
        for (uint32_t j = 0; j < count && !listed; ++j)
            listed = (static_cast<uint64_t>(idHigh[j]) << 32 | idLow[j]) == uid;
        if (listed) continue;
        // End-of-stream goes to the network source only for active streams missing from the list,
        // with the id split into low and high halves again.
        m_pNetSrc->ReceiveEOS(static_cast<uint32_t>(uid), static_cast<uint32_t>(uid >> 32));
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo][Info]%s, Clear recv state of uin %ld\n",
                      "WhiteListClearAudioRecvState", static_cast<long>(uid));
    }
    return 0;
}

// ---- Stream-ability blocks ----

void CQTTopo::BuildAbilityBlock() {
    static constexpr struct {
        uint16_t id;
        int v1, v2, v3;
    } kRows[8] = {{41, 8000, 40000, 30000},  {43, 6000, 40000, 15000},  {46, 8000, 40000, 25000},
                  {64, 24000, 32000, 24000}, {65, 24000, 64000, 24000}, {66, 24000, 64000, 24000},
                  {80, 16000, 25000, 15000}, {81, 48000, 40000, 15000}};
    // The eight flag bytes of every entry go to bits 7, 6, 5, 0, 4, 3, 2, 1 of the first word and
    // three more to bits 7, 6, 5 of the second.
    static constexpr uint8_t kFlags[8] = {0, 1, 1, 0, 1, 0, 0, 0};
    static constexpr int kBits[8] = {7, 6, 5, 0, 4, 3, 2, 1};
    static constexpr uint8_t kFlags2[3] = {1, 0, 1};
    uint16_t word1 = 0;
    // With these flags, bits 6, 5 and 4 are set, giving 0x70. The second word sets bits 7 and 5,
    // giving 0xA0.
    for (int i = 0; i < 8; ++i) word1 = static_cast<uint16_t>(word1 | (kFlags[i] << kBits[i]));
    uint16_t word2 = 0;
    for (int i = 0; i < 3; ++i) word2 = static_cast<uint16_t>(word2 | (kFlags2[i] << (7 - i)));
    uint8_t* p = m_ability;
    // Writes 16 bits with the high byte first, whatever the host byte order, and moves p along.
    const auto put16 = [&p](int v) {
        *p++ = static_cast<uint8_t>(v >> 8);
        *p++ = static_cast<uint8_t>(v);
    };
    // The block is 6 leading bytes, 8 rows of 12 bytes and 4 closing bytes, 106 in total.
    // m_ability must hold that many, because p is not checked against its end.
    for (uint8_t b : {0x87, 0x65, 0x43, 0x21, 0x00, 0x02}) *p++ = b;
    for (const auto& r : kRows) {
        put16(r.id);
        // The three values are stored in tens: 8000, 40000 and 30000 become 800, 4000 and 3000.
        put16(r.v1 / 10);
        put16(r.v2 / 10);
        put16(r.v3 / 10);
        put16(word1);
        put16(word2);
    }
    for (uint8_t b : {0x12, 0x34, 0x56, 0x78}) *p++ = b;
}

int CQTTopo::GetSEAbilityPropertySize(int* n) {
    if (n == nullptr) return -1;
    *n = kAbilityBytes;
    return 0;
}

int CQTTopo::GetSEAbilityProperty(void* buf, int size) {
    if (buf == nullptr || size <= 0) return -1;
    // A buffer larger than the block gets a zero tail, and a smaller one gets only the leading
    // bytes. Both cases return 0.
    std::memset(buf, 0, static_cast<size_t>(size));
    std::memcpy(buf, m_ability, static_cast<size_t>(std::min(size, kAbilityBytes)));
    return 0;
}

int CQTTopo::GetSEAbilityPropertySizeDec(int* n) {
    if (n == nullptr) return -1;
    *n = 1;
    return 0;
}

int CQTTopo::GetSEAbilityPropertyDec(void* buf, int size) {
    if (buf == nullptr || size <= 0) return -1;
    // The matching size query reports one byte, and the content is all zeros.
    std::memset(buf, 0, static_cast<size_t>(size));
    return 0;
}

}  // namespace TE
