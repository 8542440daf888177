/*
 * Encodes, sends and reports the small room commands, each in a namespace with the same path. An
 * entry method puts its arguments into a new send record and hands it to SendRequest; CodePBBuffer
 * turns that record into one container field of the request body. An answer goes through
 * DecodePBBuffer, which demands the matching container field, and Callback then logs the outcome
 * and passes it to the caller's callback. The jobs drop that callback before calling it, so that
 * it can start the next request; only the game report job keeps it.
 */
#include "room/protocol/pb_room_cmds.h"

#include "room/protocol/proto/group_video_access.pb.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace pb = im::groupvideo::access;

namespace {

constexpr const char* kTag = LogWriter::kTag;

// The level of an answer's outcome line: an error only when the command failed.
int OutcomeLevel(EAVGCALLBACK_RESULT result, int code) {
    return result == EAVGCALLBACK_SUCC && code == 0 ? LOG_LEVEL_INFO : LOG_LEVEL_ERROR;
}

// Parses an answer body that must carry the family's container field.
bool ParseWithContainer(const uint8_t* data, uint32_t len, pb::GroupVideoBodyRes& body,
                        bool (pb::GroupVideoBodyRes::*has)() const) {
    // has is the generated presence test of the family's field, and it runs only on a body that
    // parsed. A present but empty container passes: 9A 02 00 (field 35, length 0) answers the room
    // type change, while field 36 in its place fails.
    if (!ParsePBBody(data, len, body) || !(body.*has)()) return AVAssertFail();
    return true;
}

// Builds a new send record of a family.
template <class Send>
CScopePtr<Send> NewSend() {
    return MakeRecord<Send>();
}

}  // namespace

namespace Cs0x7B9_0x7BA {
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    pb::ChangeRoomTypeReq* req = body.mutable_msg_change_room_type_req();
    // The cast wraps a negative value: -1 goes out as 4294967295.
    req->set_uint32_room_type(static_cast<uint32_t>(m_pSendRecord->nRoomType));
    req->set_uint32_udt_flag(static_cast<uint32_t>(m_pSendRecord->nTransportFlag));
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    // Nothing is copied into the reply record here; the result code that Callback reports does not
    // come from this body.
    return ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_change_room_type_res);
}
bool CCsCmdJob::ChangeRoomType(int roomType, int transportFlag, IAVGChangeRoomTypeCallback* callback) {
    auto send = NewSend<tagDataSend>();
    send->nRoomType = roomType;
    send->nTransportFlag = transportFlag;
    return SendRequest(send, callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    VYX_LOG(OutcomeLevel(result, ReturnCode(reply)), kTag,
            "change room type Callback(eResult=%d, nRetCode=%d)", result, ReturnCode(reply));
    // TakeCallback drops the job's reference but returns one that keeps the object alive for the
    // call. A request sent from inside OnCallback stores its callback in the same member, so a
    // reset after the call would wipe the new one.
    if (auto callback = TakeCallback()) callback->OnCallback(result, reply);
}
}  // namespace Cs0x7B9_0x7BA

namespace Cs0x387_0x388 {
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    // The cast keeps the bit pattern and the decoder casts back, so -1 travels as
    // 18446744073709551615 and returns as -1.
    body.mutable_msg_c2s_audio_mod_team_req()->set_uint64_team_id(
        static_cast<uint64_t>(m_pSendRecord->llTeamID));
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    if (!ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_c2s_audio_mod_team_res))
        return false;
    const pb::C2SAudioModTeamRes& res = body.msg_c2s_audio_mod_team_res();
    // An answer without the id fails to decode even if its container is there; Callback then gets
    // no reply and passes on retCode 1 and team id 0.
    if (!res.has_uint64_team_id()) return AVAssertFail();
    m_pReplyRecord->llTeamID = static_cast<int64_t>(res.uint64_team_id());
    return true;
}
bool CCsCmdJob::ChangeTeamID(long teamId, IAVGChangeTeamIDCallBack* callback) {
    auto send = NewSend<tagDataSend>();
    send->llTeamID = teamId;
    return SendRequest(send, callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    int retCode = ReturnCode(reply);
    VYX_LOG(OutcomeLevel(result, retCode), kTag, "ChangeTeamID Callback(eResult=%d, nRetCode=%d)", result,
            retCode);
    if (auto callback = TakeCallback())
        callback->OnCallback(result, retCode, std::string(), reply ? static_cast<long>(reply->llTeamID) : 0);
}
}  // namespace Cs0x387_0x388

namespace Cs0x12B_0x12C {
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    pb::GameReportReq* req = body.mutable_msg_game_report_req();
    // Coordinates of 0 are set as well, so they are written to the body and not left out.
    req->set_int32_pos_x(m_pSendRecord->nX);
    req->set_int32_pos_y(m_pSendRecord->nY);
    req->set_int32_pos_z(m_pSendRecord->nZ);
    req->set_uint32_range(m_pSendRecord->dwRange);
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    return ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_game_report_res);
}
bool CCsCmdJob::GameReport(int x, int y, int z, unsigned range, IAVGGameReportCallback* callback) {
    auto send = NewSend<tagDataSend>();
    send->nX = x;
    send->nY = y;
    send->nZ = z;
    send->dwRange = range;
    return SendRequest(send, callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) {
    // Logged at debug level whatever the outcome, unlike the other commands here, which use
    // OutcomeLevel.
    VYX_LOGD(kTag, "GameReportReq Callback(eResult=%d, nRetCode=%d)", result, ReturnCode(reply));
    // With true the job's reference stays in place until a later successful send replaces it or
    // the job goes away.
    if (auto callback = TakeCallback(true)) {
        // Position and range come from the request, not from the answer, so a timeout can report
        // them too; without a send record the callback gets zeros.
        if (send) {
            callback->OnCallback(result, reply, send->nX, send->nY, send->nZ, send->dwRange);
        } else {
            callback->OnCallback(result, reply, 0, 0, 0, 0);
        }
    }
}
}  // namespace Cs0x12B_0x12C

namespace Cs0x209_0x20A {
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    pb::ConnRoomReq* req = body.mutable_msg_conn_room_req();
    const tagReqRoomConnAction& action = m_pSendRecord->action;
    req->set_uint32_dst_room_id(action.dwRoomID);
    req->set_uint64_dst_uin(action.u64Uin);
    // The string is stored with its length, so zero bytes inside strAuth survive.
    req->set_bytes_dst_auth(action.strAuth);
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    return ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_conn_room_res);
}
bool CCsCmdJob::StartRoomSharing(tagReqRoomConnAction& action, IAVGRoomSharingCallback* callback) {
    auto send = NewSend<tagDataSend>();
    // The record gets its own action, so later changes to the caller's object do not reach the
    // request.
    send->action = action;
    return SendRequest(send, callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    VYX_LOG(OutcomeLevel(result, ReturnCode(reply)), kTag,
            "StartRoomSharing Callback(eResult=%d, nRetCode=%d)", result, ReturnCode(reply));
    if (auto callback = TakeCallback()) callback->OnCallback(result, reply);
}
}  // namespace Cs0x209_0x20A

namespace Cs0x129_0x12A {
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    body.mutable_msg_game_audio_mode_req()->set_uint32_game_audio_mode(m_pSendRecord->dwGameAudioMode);
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    return ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_game_audio_mode_res);
}
bool CCsCmdJob::ChangeGameAudioMode(unsigned mode, IAVGChangeGameAudioModeCallback* callback) {
    auto send = NewSend<tagDataSend>();
    send->dwGameAudioMode = mode;
    return SendRequest(send, callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    VYX_LOG(OutcomeLevel(result, ReturnCode(reply)), kTag,
            "ChangeAudioMode Callback(eResult=%d, nRetCode=%d)", result, ReturnCode(reply));
    // When no callback was given, the log line above is the only report of the result.
    if (auto callback = TakeCallback()) callback->OnCallback(result, reply);
}
}  // namespace Cs0x129_0x12A

namespace Cs0x20B_0x20C {
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    // The command has no arguments, but this call must stay: it marks the container as present.
    // The body is then BA 01 00; without the call it would serialize to zero bytes and
    // SerializePBBody would refuse it.
    body.mutable_msg_cancel_conn_room_req();
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    return ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_cancel_conn_room_res);
}
bool CCsCmdJob::StopRoomSharing(IAVGRoomSharingCallback* callback) {
    return SendRequest(NewSend<tagDataSend>(), callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    VYX_LOG(OutcomeLevel(result, ReturnCode(reply)), kTag,
            "StopRoomSharing Callback(eResult=%d, nRetCode=%d)", result, ReturnCode(reply));
    if (auto callback = TakeCallback()) callback->OnCallback(result, reply);
}
}  // namespace Cs0x20B_0x20C

namespace Cs0x187_0x188 {
namespace {
// Appends one entry per user in list order; an empty list adds none. A flag of 0 is set
// explicitly, so it differs on the wire from a missing flag.
void AddUsers(const std::list<tagAudioUserInfo>& users,
              google::protobuf::RepeatedPtrField<pb::AudioUserInfo>* out) {
    for (const tagAudioUserInfo& user : users) {
        // The repeated field owns the new entry, so info must not be deleted here.
        pb::AudioUserInfo* info = out->Add();
        info->set_uint64_uin(user.u64Uin);
        info->set_uint32_flag(user.dwFlag);
    }
}
}  // namespace
bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyReq body;
    pb::C2SAudioBanOrOnReq* req = body.mutable_msg_c2s_audio_ban_or_on_req();
    const tagBlackListAction& action = m_pSendRecord->action;
    req->set_uint64_src_account(action.uint64_src_account);
    req->set_uint32_cover_flag(action.cover_flag);
    // The receive and send lists go out as given, whatever values the flags have.
    AddUsers(action.recv_list, req->mutable_rpt_msg_recv_list());
    req->set_uint32_opr_all(action.uint32_opr_all);
    req->set_uint32_send_flag(action.uint32_send_flag);
    AddUsers(action.send_list, req->mutable_rpt_msg_send_list());
    req->set_uint32_send_all_flag(action.uint32_send_all_flag);
    return SerializePBBody(body, out);
}
bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    return ParseWithContainer(data, len, body, &pb::GroupVideoBodyRes::has_msg_c2s_audio_ban_or_on_res);
}
bool CCsCmdJob::ChangeBlackList(tagBlackListAction& action, IAVGChangeAudioBlackListCallback* callback) {
    auto send = NewSend<tagDataSend>();
    send->action = action;
    return SendRequest(send, callback);
}
void CCsCmdJob::Callback(EAVGCALLBACK_RESULT result, tagDataSend*, tagDataReply* reply) {
    VYX_LOG(OutcomeLevel(result, ReturnCode(reply)), kTag,
            "ChangeBlackList Callback(eResult=%d, nRetCode=%d)", result, ReturnCode(reply));
    if (auto callback = TakeCallback()) callback->OnCallback(result, reply);
}
}  // namespace Cs0x187_0x188

}  // namespace korvane::av
