/*
 * Translates the enter-room command between its records and protobuf messages. Encoding needs a
 * convertible ability option and writes the remaining fields from the send record. Decoding copies
 * what the answer carries into the reply record, then passes the room ids and server values from
 * that record to the quality statistics.
 */
#include "room/protocol/cs_0x109_0x10a.h"

#include "report/avg_quality_statistics.h"
#include "room/protocol/ability_option_codec.h"
#include "room/protocol/pb_cmd_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"

namespace korvane::av::Cs0x109_0x10A {

namespace pb = im::groupvideo::access;

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    const tagDataSend& send = *m_pSendRecord;
    pb::GroupVideoBodyReq body;
    pb::CreateRoomAndInReq* req = body.mutable_msg_create_room_and_in_req();
    // Done first, so a failed conversion leaves before anything is serialized to out.
    if (!AVGRoomLogic::PBCmdCodec::CodeAbilityOption(send.pAbilityOption.get(),
                                                     req->mutable_msg_ability_option()))
        return AVAssertFail();
    // The cast keeps the bit pattern of a negative id: -5 goes out as 18446744073709551611.
    req->set_uint64_team_id(static_cast<uint64_t>(send.llTeamID));
    req->set_uint32_game_audio_mode(send.dwGameAudioMode);
    req->set_uint32_room_type(send.dwRoomType);
    // Scene 0 is a real value and is written; leaving the field out is what tells the server there
    // is none.
    if (send.nScene != -1) req->set_uint32_scene(static_cast<uint32_t>(send.nScene));
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend*) {
    pb::GroupVideoBodyRes body;
    if (!ParsePBBody(data, len, body) || !body.has_msg_create_room_and_in_res()) return AVAssertFail();
    const pb::CreateRoomAndInRes& res = body.msg_create_room_and_in_res();
    tagDataReply& reply = *m_pReplyRecord;
    // A field the answer lacks leaves the record's default in place, so 0 can mean absent as well
    // as sent as 0.
    if (res.has_uint32_value1()) reply.dwValue1 = res.uint32_value1();
    if (res.has_uint32_room_id()) reply.dwRoomID = res.uint32_room_id();
    if (res.has_uint32_room_ext_id()) reply.dwRoomExtID = res.uint32_room_ext_id();
    if (res.has_uint32_room_sub_id()) reply.dwRoomSubID = res.uint32_room_sub_id();
    if (res.has_uint32_room_existed()) reply.dwExisted = res.uint32_room_existed();
    bool ok = true;
    if (res.has_msg_ability_option_res()) {
        reply.pAbilityOptionRes = std::make_unique<tagAbilityOptionRes>();
        // The outcome is kept in ok rather than returned, so that the room type, flag and server
        // value below are still read.
        ok = AVGRoomLogic::PBCmdCodec::DecodeAbilityOptionRes(res.msg_ability_option_res(),
                                                              reply.pAbilityOptionRes.get());
    }
    reply.dwRoomType = res.has_uint32_room_type() ? res.uint32_room_type() : 0;
    if (res.has_uint32_room_flag()) reply.dwRoomFlag = res.uint32_room_flag();
    if (res.has_uint32_svr_value()) reply.dwSvrValue = res.uint32_svr_value();

    AVGQualityStatistics* statistics = nullptr;
    if (AVGQualityStatistics::GetInstance(&statistics) && statistics) {
        statistics->SetBasicServerValue(reply.dwRoomFlag);
        statistics->AddClientIP(reply.dwSvrValue);
        // The combined id joins the decimal digits of both parts: room 7 with extra value 42 gives
        // 742.
        statistics->SetManagerRoomID(
            reply.dwRoomID, AVGRoomLogic::PBCmdCodec::CalcRoomIDEx(reply.dwRoomID, reply.dwRoomExtID));
        // Gives back the reference that GetInstance handed out.
        statistics->Release();
    }
    return ok || AVAssertFail();
}

}  // namespace korvane::av::Cs0x109_0x10A
