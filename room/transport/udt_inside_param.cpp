/*
 * Links the transport to the host's statistics through one process-wide object. The host pulls
 * rates and round-trip time through getters that read the linked objects, while the transport
 * pushes skip, window and loss figures out through the installed callback. Each linked object must
 * be unlinked before its owner deletes it; until one is linked, its getters report 0.
 */
#include "room/transport/udt_inside_param.h"

#include "room/transport/avg_rtt.h"
#include "room/transport/avg_speed.h"
#include "room/transport/udt_runtime.h"

namespace {
constexpr const char* kTag = "CUDTInsideParam";
}  // namespace

CUDTInsideParam::CUDTInsideParam() {
    UDT_LOG(2, kTag, "CUDTInsideParam Constructor");
}

CUDTInsideParam* CUDTInsideParam::GetInstance() {
    // Initialisation runs once even when several threads arrive together, and as nothing deletes
    // the object, no destructor can run at exit under a thread still using it.
    static CUDTInsideParam* instance = new CUDTInsideParam;  // lives for the process
    return instance;
}

void CUDTInsideParam::SetSkipInfoTable(tagUDTSkipInfo* rows, int count, uint8_t mic) {
    // Null or empty input keeps the table already installed, so a table can be replaced here but
    // not emptied.
    if (!rows || count <= 0) return;
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        std::vector<tagUDTSkipInfo>& table = mic ? m_micTable : m_otherTable;
        table.assign(rows, rows + count);
    }
    for (int i = 0; i < count; ++i)
        UDT_LOG(3, kTag, "UDTSkipTable DataLen:%ums,LeftFrm:%u,TotalFrm:%u, bMic:%d", rows[i].DataLen,
                rows[i].LeftFrm, rows[i].TotalFrm, mic);
}

std::vector<tagUDTSkipInfo> CUDTInsideParam::GetSkipInfoTable(uint8_t mic) {
    std::lock_guard<std::mutex> guard(m_tableLock);
    // The copy is made before guard is released, so a caller can walk its rows while
    // SetSkipInfoTable replaces the table.
    return mic ? m_micTable : m_otherTable;
}

int CUDTInsideParam::GetSkipInfoTableLen(uint8_t mic) {
    std::lock_guard<std::mutex> guard(m_tableLock);
    return static_cast<int>((mic ? m_micTable : m_otherTable).size());
}

void CUDTInsideParam::SetCongestionSkipInfo(uint8_t skip, unsigned leftFrames, unsigned totalFrames) {
    // The pointer is loaded once, so the one tested is the one called even if SetUDTCallback
    // stores null in between.
    if (IUDTParamCallback* callback = m_callback.load())
        callback->OnSetSkipInfo(skip, leftFrames, totalFrames);
}

void CUDTInsideParam::SetUnsendDataInTick(unsigned ms) {
    if (IUDTParamCallback* callback = m_callback.load()) callback->OnSetUnsendDataInTick(ms);
}

void CUDTInsideParam::SetUDTSendCwnd(unsigned cwnd) {
    if (IUDTParamCallback* callback = m_callback.load()) callback->OnSetUDTSendCwnd(cwnd);
}

void CUDTInsideParam::SetLostRateBeforeArq(unsigned a, unsigned b, unsigned c, unsigned d) {
    // The flag is set even with no callback installed, and a later zero does not clear it: a = 5
    // then a = 0 still leaves it true for GetSendFastFlag.
    if (a != 0) m_lossBeforeArq.store(true);
    if (IUDTParamCallback* callback = m_callback.load()) callback->OnSetLostRateBeforeArq(a, b, c, d);
}

void CUDTInsideParam::SetSpeed(CAVGSpeed* meter, emSpeedType type) {
    // Slots run from 0 to 11; ReadSpeed and Meter index without this check, so they rely on being
    // passed the named slot constants.
    if (type >= emSpeedCount) return;
    std::unique_lock<std::shared_mutex> guard(m_linkLock);
    m_speeds[type] = meter;
}

CAVGSpeed* CUDTInsideParam::Meter(emSpeedType type) {
    std::shared_lock<std::shared_mutex> guard(m_linkLock);
    // The lock ends with the return, so the pointer may be printed but not dereferenced.
    return m_speeds[type];
}

void CUDTInsideParam::ReadSpeed(emSpeedType type, unsigned& rate, unsigned& packets) {
    rate = 0;
    packets = 0;
    // Held across both meter calls, so SetSpeed cannot swap the slot and let the owner delete the
    // meter between them.
    std::shared_lock<std::shared_mutex> guard(m_linkLock);
    CAVGSpeed* meter = m_speeds[type];
    if (!meter) return;
    packets = meter->GetPacketCount();
    rate = meter->CalculateSpeed();
}

void CUDTInsideParam::GetTotalSendSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedTotalSend, rate, packets);
    // Meter locks again after ReadSpeed has let go, so the logged address can belong to a newer
    // meter than the figures do.
    UDT_LOG(2, kTag, "GetTotalSendSpeed:%u,Packet:%u,Speed:%p", rate, packets,
            static_cast<void*>(Meter(emSpeedTotalSend)));
}
void CUDTInsideParam::GetSendSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedSend, rate, packets);
}
void CUDTInsideParam::GetTotalAudioSendSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedTotalAudioSend, rate, packets);
    UDT_LOG(3, kTag, "GetTotalAudioSendSpeed:%u,Packet:%u,Speed:%p", rate, packets,
            static_cast<void*>(Meter(emSpeedTotalAudioSend)));
}
void CUDTInsideParam::GetAudioSendSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedAudioSend, rate, packets);
}
void CUDTInsideParam::GetTotalVideoSendSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedTotalVideoSend, rate, packets);
    UDT_LOG(3, kTag, "GetTotalVideoSendSpeed:%u,Packet:%u,Speed:%p", rate, packets,
            static_cast<void*>(Meter(emSpeedTotalVideoSend)));
}
void CUDTInsideParam::GetVideoSendSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedVideoSend, rate, packets);
}
void CUDTInsideParam::GetTotalRecvSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedTotalRecv, rate, packets);
    UDT_LOG(2, kTag, "GetTotalRecvSpeed:%u,Packet:%u,Speed:%p", rate, packets,
            static_cast<void*>(Meter(emSpeedTotalRecv)));
}
void CUDTInsideParam::GetRecvSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedRecv, rate, packets);
}
void CUDTInsideParam::GetTotalAudioRecvSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedTotalAudioRecv, rate, packets);
    UDT_LOG(3, kTag, "GetTotalAudioRecvSpeed:%u,Packet:%u,Speed:%p", rate, packets,
            static_cast<void*>(Meter(emSpeedTotalAudioRecv)));
}
void CUDTInsideParam::GetAudioRecvSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedAudioRecv, rate, packets);
}
void CUDTInsideParam::GetTotalVideoRecvSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedTotalVideoRecv, rate, packets);
    UDT_LOG(3, kTag, "GetTotalVideoRecvSpeed:%u,Packet:%u,Speed:%p", rate, packets,
            static_cast<void*>(Meter(emSpeedTotalVideoRecv)));
}
void CUDTInsideParam::GetVideoRecvSpeed(unsigned& rate, unsigned& packets) {
    ReadSpeed(emSpeedVideoRecv, rate, packets);
}

unsigned CUDTInsideParam::GetSendRTT() {
    std::shared_lock<std::shared_mutex> guard(m_linkLock);
    return m_rtt ? m_rtt->GetRTT() : 0;
}

void CUDTInsideParam::SetSendRTT(CAVGRTT* rtt) {
    std::unique_lock<std::shared_mutex> guard(m_linkLock);
    m_rtt = rtt;
}

void CUDTInsideParam::SetUDTRecv(IUDTRecv* recv) {
    std::unique_lock<std::shared_mutex> guard(m_linkLock);
    m_recv = recv;
}

bool CUDTInsideParam::GetSendFastFlag() {
    // One load serves both bit tests. Mode 1 gives true until a loss is recorded and false after
    // it, mode 5 stays true because of bit 2, and mode 2 gives false.
    const unsigned mode = m_udtMode.load();
    if ((mode & 1) && !m_lossBeforeArq.load()) return true;
    return (mode & 4) != 0;
}

void CUDTInsideParam::SetUDTMode(unsigned mode) {
    m_udtMode.store(mode);
    UDT_LOG(3, kTag, "SetUDTMode UDTMode:%lu", static_cast<unsigned long>(mode));
}

void CUDTInsideParam::ResetParam() {
    m_udtMode.store(0);
    m_lossBeforeArq.store(false);
}

void CUDTInsideParam::SetSyncDiff(uint64_t sender, int main, int min, int sub) {
    if (main != 0 || min != 0 || sub != 0)
        UDT_LOG(2, kTag, "SetSyncDiff TinyId:%llu MainDiff:%d MinDiff:%d SubDiff:%d",
                static_cast<unsigned long long>(sender), main, min, sub);
    // Shared for the whole forwarded call, so the receiver must not call SetUDTRecv, SetSpeed or
    // SetSendRTT from inside it: they need the lock exclusively.
    std::shared_lock<std::shared_mutex> guard(m_linkLock);
    if (m_recv) m_recv->SetSyncDiff(sender, main, min, sub);
}

void CUDTInsideParam::DisableSyncTemp(uint64_t sender) {
    std::shared_lock<std::shared_mutex> guard(m_linkLock);
    if (m_recv) m_recv->DisableSyncTemp(sender);
}

extern "C" bool GetUDTParam(IUDTParam** out, IUDTParamCallback* callback) {
    if (!out) return false;
    CUDTInsideParam* param = CUDTInsideParam::GetInstance();
    // The callback is replaced for every holder of the singleton, and null turns forwarding off.
    param->SetUDTCallback(callback);
    *out = param;
    return true;
}
