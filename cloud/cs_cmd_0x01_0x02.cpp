/*
 * Asks the server for the room servers to enter and reports the outcome to one callback. EnterRoom
 * and SwitchRoom build the request from the room information, while Redirect alters the one
 * already built; all three then clear the previous round, store the callback and send. A timer
 * sends again until a round ends. Replies come back through a delegate, are decoded in two layers
 * and end the round with the first server list or after enough errors. A try count of 0 means that
 * no round is running, and late replies are then dropped.
 */
#include "cloud/cs_cmd_0x01_0x02.h"

#include <cinttypes>
#include <cstring>

#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/version_help.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av::multi::app::CsCmd0x01_0x02 {
namespace {

constexpr const char* kTag = "CsCmd0x01_0x02";

// High byte first, so 0x0102 is stored as 01 02.
void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Stores a field ready for the wire: two bytes of tag, two of length, then the value. Setting a
// tag again replaces its field, while a refused value leaves the earlier one in place.
bool Request::SetField(uint16_t tag, const void* value, size_t length) {
    // The field's length is 16 bits: a longer value cannot be carried whole.
    if (length > 0xFFFF) return false;
    std::vector<uint8_t> field;
    AppendU16(field, tag);
    AppendU16(field, static_cast<uint16_t>(length));
    const auto* bytes = static_cast<const uint8_t*>(value);
    // An empty value may come with a null pointer; the field is still stored, as its four header
    // bytes.
    if (length) field.insert(field.end(), bytes, bytes + length);
    fields[tag] = std::move(field);
    return true;
}

bool Request::SetU32(uint16_t tag, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return SetField(tag, b, sizeof b);
}

bool Request::SetU64(uint16_t tag, uint64_t v) {
    uint8_t b[8];
    // Highest byte first: i = 0 shifts by 56, i = 7 by 0.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return SetField(tag, b, sizeof b);
}

std::vector<uint8_t> Request::FieldValue(uint16_t tag) const {
    auto it = fields.find(tag);
    if (it == fields.end()) return {};
    // Skips the four bytes of tag and length. An absent tag and an empty value both come back as
    // an empty vector.
    return std::vector<uint8_t>(it->second.begin() + 4, it->second.end());
}

void Codec::SetCodeStruct() {
    const Request& r = *m_pSendRecord;
    PutU16(r.wRelationType);
    PutU32(r.dwTick);
    // The extra block counts as one more field, so 9 fields with an extra block announce 10. It is
    // written without a header, so it has to bring its own tag and length.
    PutU16(static_cast<uint16_t>(r.fields.size() + (r.extra.empty() ? 0 : 1)));
    for (const auto& [tag, field] : r.fields) PutBytes(field.data(), static_cast<uint32_t>(field.size()));
    if (!r.extra.empty()) PutBytes(r.extra.data(), static_cast<uint32_t>(r.extra.size()));
    PutU32(r.dwReqIndex);
}

// Reads the signature, a fixed gap, then a counted list of seven-byte server entries. On short
// input it returns early, and servers already read stay in the record.
void Codec::SetDecodeStruct(Request*) {
    Response& r = *m_pReplyRecord;
    uint8_t sigLen = 0;
    if (!GetU8(sigLen) || !GetBytes(r.signature, sigLen)) return;
    uint8_t b = 0;
    uint16_t w = 0;
    // These four reads step over six bytes whose values are not kept; they must stay so that the
    // count is read from the right place.
    GetU8(b);
    GetU8(b);
    GetU16(w);
    GetU16(w);
    uint8_t count = 0;
    if (!GetU8(count)) return;
    for (uint8_t i = 0; i < count; ++i) {
        RoomServerInfo server;
        tag_bi_buf ip;
        uint8_t flags = 0;
        if (!GetBytes(ip, 4) || !GetU16(server.port) || !GetU8(flags)) return;
        std::memcpy(&server.ip, ip.data, 4);  // kept in network order as received
        // The two flags are independent bits: 0x81 sets both, 0x80 sets isOc alone.
        server.isTcp = flags & 0x01;
        server.isOc = (flags & 0x80) ? 1 : 0;
        r.servers.push_back(server);
    }
    uint32_t tail = 0;
    GetU32(tail);
}

Job::Job(AVRoomMultiInfo* info, Network* network, const CsCmdJobTimerFactory& timerFactory)
    : m_info(info), m_request(MakeRecord<Request>()) {
    if (network) m_network = network->GetWeakPtr<Network>();
    m_request->info = info;
    m_delegate.Attach(new MultiVideoCsCmdCallbackSafeDelegate<Job>);
    m_delegate->SetAdapterHost(GetWeakPtr<Job>());
    // The timer's function holds a weak pointer, so it does not keep the job alive; if the job has
    // gone by the time it fires, nothing is called.
    AVWeakPtr<Job> weak = GetWeakPtr<Job>();
    auto fire = [weak] {
        AVScopePtr<Job> job;
        if (weak.GetScopePtr(job)) job->OnTimer(kTimerId);
    };
    m_timer = timerFactory ? timerFactory(fire) : MakeMainThreadJobTimer(fire);
}

Job::~Job() {
    m_timer.reset();
}

bool Job::FillRequest() {
    Request& r = *m_request;
    r.wRelationType = static_cast<uint16_t>(m_info->GetRelationType());
    m_startTick = xp_gettickcount();
    // The request carries the low 32 bits of the tick; the full value stays in m_startTick for the
    // elapsed times in the log.
    r.dwTick = static_cast<uint32_t>(m_startTick);
    // Without this a ticket from an earlier request would survive when the new one is empty and
    // its field is skipped.
    r.fields.clear();
    std::string roomId = m_info->GetRelationId();
    if (roomId.size() > kMaxRoomIdBytes) roomId.resize(kMaxRoomIdBytes);
    const uint32_t appId = AVContextInfo::Current() ? AVContextInfo::Current()->sdkAppId() : 0;
    const std::string ticket = m_info->GetAuthBuffer();
    bool ok = r.SetU8(kTagOne, 1) && r.SetField(kTagRoomId, roomId.data(), roomId.size()) &&
              r.SetU8(kTagRoomFlag, 1) &&
              r.SetU8(kTagBussType, static_cast<uint8_t>(m_info->GetBussType())) && r.SetU8(kTagFive, 1);
    if (ok && appId != 0) ok = r.SetU32(kTagAppId, appId);
    ok = ok && r.SetU64(kTagAuthBits, m_info->GetAuthBits()) && r.SetU8(kTagEnterKind, 0);
    if (ok && !ticket.empty()) ok = r.SetField(kTagTicket, ticket.data(), ticket.size());
    return ok && r.SetU8(kTagTwentyOne, 1) && r.SetU32(kTagVersion, VersionHelp::GetVersion());
}

bool Job::EnterRoom(EnterRoomCallback* callback) {
    if (!callback || !m_info) return false;
    VYX_LOGI(kTag, "[enterroom req] MultiReqIpList: On");
    m_firstInterval = kRetryIntervalMs;
    m_secondInterval = kRetryIntervalMs;
    m_multiAddress = true;
    VYX_LOGI(kTag, "Job::EnterRoom bussType(%d) authType(%d) extraLength()",
             static_cast<int>(m_info->GetBussType()), static_cast<int>(m_info->GetRelationType()));
    // The request is built before the old round is cleared, so a failure here leaves the earlier
    // callback and timer untouched.
    if (!FillRequest()) {
        VYX_LOGE(kTag, "Job::EnterRoom request cannot be built (ticket of %zu bytes)",
                 m_info->GetAuthBuffer().size());
        return false;
    }
    ClearLastTimerReqData();
    TakeCallback(callback);
    return SendNextTimerReq();
}

bool Job::SwitchRoom(const tag_bi_buf& ticket, const std::string& roomId, bool flag,
                     EnterRoomCallback* callback) {
    if (!callback || !m_info) return false;
    VYX_LOGI(kTag, "[enterroom req] MultiReqIpList: On");
    m_firstInterval = kRetryIntervalMs;
    m_secondInterval = kRetryIntervalMs;
    m_multiAddress = true;
    // Checked up front because the result of setting the ticket field below is not looked at.
    if (ticket.size > 0xFFFF) {
        VYX_LOGE(kTag, "Job::SwitchRoom ticket of %u bytes does not fit its field", ticket.size);
        return false;
    }
    if (!FillRequest()) return false;
    std::string id = roomId.substr(0, kMaxRoomIdBytes);
    Request& r = *m_request;
    // These three overwrite what FillRequest took from the room information. An empty ticket is
    // sent here as an empty field, whereas EnterRoom leaves it out.
    r.SetField(kTagRoomId, id.data(), id.size());
    r.SetU8(kTagRoomFlag, flag ? 0 : 1);
    r.SetField(kTagTicket, ticket.data, ticket.size);
    ClearLastTimerReqData();
    TakeCallback(callback);
    return SendNextTimerReq();
}

// Reuses the fields of the last request, room included, with a new ticket. It refuses while a
// reply is outstanding, and also when no request was built before, which shows as a missing enter
// kind.
bool Job::Redirect(const tag_bi_buf& ticket, EnterRoomCallback* callback) {
    if (!callback || m_outstanding) return false;
    Request& r = *m_request;
    r.RemoveField(kTagAuthBits);
    r.RemoveField(kTagTicket);
    if (ticket.size == 0) return false;
    if (!r.SetField(kTagTicket, ticket.data, ticket.size)) return false;
    if (!r.HasField(kTagEnterKind)) return false;
    r.SetU8(kTagEnterKind, 2);
    m_startTick = xp_gettickcount();
    r.dwTick = static_cast<uint32_t>(m_startTick);
    ClearLastTimerReqData();
    TakeCallback(callback);
    return SendNextTimerReq();
}

void Job::TakeCallback(EnterRoomCallback* callback) {
    m_callback = callback;
}

void Job::ResetCallback() {
    // Clearing the round as well sets the try count to 0, so a reply still on its way is ignored.
    m_callback.reset();
    ClearLastTimerReqData();
}

void Job::ClearLastTimerReqData() {
    m_tries = 0;
    m_answers = 0;
    m_stopped = true;
    if (m_timer) m_timer->Kill();
}

bool Job::SendNextTimerReq() {
    if (m_tries > kMaxTries) {
        VYX_LOGI(kTag, "[enterroom req] trytimes:%d not need try again!", m_tries);
        return false;
    }
    ++m_tries;
    // Retries get a new index too, so two sends of the same request differ in it.
    m_request->dwReqIndex = ++kEnterRoomReqIndex;
    AVScopePtr<Network> network;
    // If the network object has gone, nothing is sent, but the try still counts and the timer is
    // still armed.
    if (m_network.GetScopePtr(network)) {
        AVScopePtr<MultiVideoCsCmdCallbackOnMainThread> adapter;
        adapter.Attach(new MultiVideoCsCmdCallbackOnMainThread);
        adapter->SetSink(m_delegate.get());
        // A result that arises during the send call waits for the next poll.
        adapter->SetDeferred(true);
        network->AppCsCmdRequest(m_request.get(), &m_codec, adapter.get(), m_tries,
                                 m_info->IsForceUseRawHttp());
        adapter->SetDeferred(false);
        // Set after the call, which works because results are deferred: one delivered inside the
        // call would clear the flag first and this line would set it again.
        m_outstanding = true;
    }
    VYX_LOGI(kTag, "[enterroom req] req times:%d", m_tries);
    // Must be false for the timer to act, since clearing the round set it to true.
    m_stopped = false;
    if (m_tries == 1) {
        m_timer->Arm(m_firstInterval);
    } else if (m_tries == 2) {
        m_timer->Arm(m_secondInterval);
    }
    return true;
}

void Job::OnTimer(unsigned id) {
    if (id != kTimerId || m_tries < 1 || m_stopped) return;
    VYX_LOGI(kTag, "[enterroom req] timer on main thread, times:%d", m_tries);
    SendNextTimerReq();
}

void Job::MultiVideoCsCmd_OnSuccess(const CBIBuffer& payload) {
    // Holds the job until the function returns, as the callback may drop the last other reference
    // to it.
    AVScopePtr<Job> self(this);
    m_outstanding = false;
    CsCmdPacketCodec packetCodec;
    CsCmdPacketResponse* rawPacket = nullptr;
    const bool packetOk =
        packetCodec.DecodeBuffer(payload.GetNativeBuf(), payload.GetSize(), &rawPacket, nullptr);
    CScopePtr<CsCmdPacketResponse> packet;
    // Attached before the result is checked, so that a packet left by a failed decoding is
    // released as well.
    packet.Attach(rawPacket);
    CScopePtr<Response> response;
    bool ok = packetOk && packet;
    if (ok) {
        Response* raw = nullptr;
        ok = m_codec.DecodeBuffer(packet->body.data, packet->body.size, &raw, nullptr);
        response.Attach(raw);
        ok = ok && response;
    }
    if (!ok) {
        HandleError(kErrDecode, "Connect decode fail");
        return;
    }
    // The result code and text belong to the outer packet, so they are copied into the inner
    // response.
    response->dwResult = packet->dwResult;
    response->errMsg = packet->errMsg;
    HandleResponse(static_cast<int>(packet->dwResult), response.get());
}

void Job::MultiVideoCsCmd_OnError(int code, const std::string& info) {
    AVScopePtr<Job> self(this);
    m_outstanding = false;
    HandleError(code, info);
}

void Job::HandleResponse(int result, Response* response) {
    if (m_tries == 0) {
        VYX_LOGI(kTag, "[enterroom req] HandleResponse, not request | last request has responsed");
        return;
    }
    VYX_LOGI(kTag, "[enterroom req] HandleResponse, retrytime:%d, responsetime:%d", m_tries, m_answers);
    // Success is decided by the server list, not by the result code: a non-zero code with servers
    // still goes to OnSuccess.
    if (response && !response->servers.empty()) {
        ++m_answers;
        VYX_LOGI(kTag, "[enterroom req] Job::EnterRoom succ, timeelapse:%" PRIu64 ", trytimes:%d",
                 xp_gettickcount() - m_startTick, m_tries);
        // The round is closed and the callback moved out before it is called, so the callback can
        // start a new request on this job without its state being wiped afterwards.
        ClearLastTimerReqData();
        AVScopePtr<EnterRoomCallback> callback = std::move(m_callback);
        if (callback)
            callback->OnSuccess(result, &response->signature, response->servers.data(),
                                static_cast<unsigned>(response->servers.size()));
        return;
    }
    const std::string text =
        response && !response->errMsg.empty() ? response->errMsg : "server response error";
    HandleError(result, text);
}

void Job::HandleError(int code, const std::string& info) {
    if (m_tries == 0) {
        VYX_LOGI(kTag, "[enterroom req] handleerror, not request | last request has responsed");
        return;
    }
    ++m_answers;
    VYX_LOGI(kTag, "[enterroom req] handleerror, responsetime:%d retrytimes:%d result:%d errinfo:%s",
             m_answers, m_tries, code, info.c_str());
    // Errors from all tries of the round add up. Below the limit nothing is reported or sent from
    // here; further sends come from the timer.
    if (m_answers < kMaxTries) return;
    VYX_LOGI(kTag, "[enterroom req] handleerror, timeelapse:%" PRIu64, xp_gettickcount() - m_startTick);
    ClearLastTimerReqData();
    AVScopePtr<EnterRoomCallback> callback = std::move(m_callback);
    if (callback) callback->OnError(code, info);
}

}  // namespace korvane::av::multi::app::CsCmd0x01_0x02
