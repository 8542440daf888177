/*
 * Keeps a private, changeable copy of the enter parameters together with what becomes known later:
 * room id, key, server list, times, connection state and exit result. Each getter and setter takes
 * the lock for its own call alone, and getters return values rather than references, so a caller
 * can keep a result after another thread has changed the record. Two getters called in a row can
 * therefore see different moments; nothing here offers a combined snapshot. Setters store what
 * they are given, and only the key and the server list need handling of null input.
 */
#include "sdk/av_room_multi_info_impl.h"

#include "runtime/net/xpnet.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "VYX";
}

// The parameters are copied whole, so later setters change this record and leave the caller's
// struct as it was.
AVRoomMultiInfoImpl::AVRoomMultiInfoImpl(const AVCoreRoomMulti::EnterParam& param) : m_param(param) {}

void AVRoomMultiInfoImpl::CreateInstance(const AVCoreRoomMulti::EnterParam& param,
                                         AVScopePtr<AVRoomMultiInfo>& out) {
    out.Attach(new AVRoomMultiInfoImpl(param));
}

uint32_t AVRoomMultiInfoImpl::GetBussType() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_param.buss_type;
}
uint32_t AVRoomMultiInfoImpl::GetRelationType() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_param.relation_type;
}
std::string AVRoomMultiInfoImpl::GetRelationId() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The string is copied while the guard still holds the lock; returning a reference would let
    // SetRelationId change the text under the reader.
    return m_param.relation_id;
}
void AVRoomMultiInfoImpl::SetRelationId(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_param.relation_id = id;
}
uint64_t AVRoomMultiInfoImpl::GetAuthBits() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_param.auth_bits;
}
void AVRoomMultiInfoImpl::SetAuthBits(uint64_t bits) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_param.auth_bits = bits;
}
std::string AVRoomMultiInfoImpl::GetAuthBuffer() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_param.auth_buffer;
}
void AVRoomMultiInfoImpl::SetAuthBuffer(const std::string& ticket) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_param.auth_buffer = ticket;
}
int AVRoomMultiInfoImpl::GetRoomType() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_param.room_type;
}
void AVRoomMultiInfoImpl::SetRoomType(int roomType) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Overwrites the type given on entering; the earlier value is not kept.
    m_param.room_type = roomType;
}
uint32_t AVRoomMultiInfoImpl::GetRoomId() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_roomId;
}
void AVRoomMultiInfoImpl::SetRoomId(uint32_t roomId) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_roomId = roomId;
}
std::string AVRoomMultiInfoImpl::GetRoomKey() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_roomKey;
}
void AVRoomMultiInfoImpl::SetRoomKey(const tag_bi_buf* key) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Clearing first means a null key, null data or zero size leaves an empty key, not the
    // previous one. The copy goes by length, so zero bytes inside the key survive: 16 bytes with a
    // zero in fifth place are stored as 16.
    m_roomKey.clear();
    if (key && key->data && key->size > 0)
        m_roomKey.assign(reinterpret_cast<const char*>(key->data), key->size);
}
std::vector<multi::app::RoomServerInfo> AVRoomMultiInfoImpl::GetServerInfoList() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_servers;
}
void AVRoomMultiInfoImpl::SetServerInfoList(const multi::app::RoomServerInfo* servers, unsigned count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_servers.clear();
    // Corrected before the log and the loop: a null list with count 3 logs 0 and leaves the stored
    // list empty. A non-null list must hold at least count entries.
    if (!servers) count = 0;
    VYX_LOGI(kTag, "room_server_count=%d", static_cast<int>(count));
    for (unsigned i = 0; i < count; ++i) {
        const multi::app::RoomServerInfo& s = servers[i];
        VYX_LOGI(kTag, "room_server_info.i=%d,ipstr=%s,ip=%u,port=%d,isTcp=%d,isOc=%d", static_cast<int>(i),
                 xpnet_iptostr(s.ip).c_str(), s.ip, s.port, s.isTcp, s.isOc);
        // Appending in input order keeps the order of the list.
        m_servers.push_back(s);
    }
}
uint32_t AVRoomMultiInfoImpl::GetEnterRoomTime() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_enterTime;
}
void AVRoomMultiInfoImpl::SetEnterRoomTime(uint32_t seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_enterTime = seconds;
}
uint32_t AVRoomMultiInfoImpl::GetExitRoomTime() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_exitTime;
}
void AVRoomMultiInfoImpl::SetExitRoomTime(uint32_t seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_exitTime = seconds;
}
bool AVRoomMultiInfoImpl::IsConnected() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connected;
}
void AVRoomMultiInfoImpl::SetIsConnected(bool connected) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag and the connect error code are independent: setting one leaves the other unchanged.
    m_connected = connected;
}
uint32_t AVRoomMultiInfoImpl::GetConnectErrorCode() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connectError;
}
void AVRoomMultiInfoImpl::SetConnectErrorCode(uint32_t code) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_connectError = code;
}
uint32_t AVRoomMultiInfoImpl::GetExitResult() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_exitResult;
}
void AVRoomMultiInfoImpl::SetExitResult(uint32_t result) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_exitResult = result;
}
bool AVRoomMultiInfoImpl::IsForceUseRawHttp() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Has no setter in this class, so the value given at construction stays for the record's life.
    return m_param.force_raw_http;
}

}  // namespace korvane::av
