/*
 * Translates four protobuf pushes between wire messages and the plain records used by the room
 * logic. Each decoder parses the shared request body, insists on the one submessage that belongs
 * to its command, and then fills m_pReplyRecord. Three of the encoders answer with an empty
 * submessage in the shared response body, and the fourth writes nothing. The control push is also
 * copied to the two second report once it has decoded.
 */
#include "room/protocol/sc_pb_pushes.h"

#include "report/two_second_report.h"
#include "room/protocol/pb_cmd_job_t.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/report_control_codec.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;

// Parses a push body; false for bytes that do not parse.
bool ParsePushBody(const uint8_t* data, uint32_t len, pb::GroupVideoBodyReq& body) {
    // A null pointer is accepted with length 0. That parses as an empty body, which the callers
    // then reject because their submessage is missing.
    if (len > 0 && data == nullptr) return false;
    return body.ParseFromArray(data, static_cast<int>(len));
}

}  // namespace

namespace Sc0x11B_0x11C {

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyRes body;
    // Calling the mutable accessor is enough to mark the submessage as present, so it is
    // serialized even though no field is set.
    body.mutable_msg_select_ability_res();
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply*) {
    pb::GroupVideoBodyReq body;
    // A body that parses but carries a different request is refused too.
    if (!ParsePushBody(data, len, body) || !body.has_msg_select_ability_req()) return AVAssertFail();
    const pb::SelectAbilityReq& req = body.msg_select_ability_req();
    tagDataRecv& recv = *m_pReplyRecord;
    // Each of the three sections is optional, and an absent one leaves its pointer null. A section
    // that is present but does not decode fails the whole push, even if an earlier one was fine.
    if (req.has_msg_audio_control()) {
        recv.pAudioControl = std::make_unique<tagAudioControl>();
        if (!AVGRoomLogic::PBCmdCodec::DecodeAudioControl(req.msg_audio_control(), recv.pAudioControl.get()))
            return AVAssertFail();
    }
    if (req.has_msg_video_control()) {
        recv.pVideoControl = std::make_unique<tagVideoControl>();
        if (!AVGRoomLogic::PBCmdCodec::DecodeVideoControl(req.msg_video_control(), recv.pVideoControl.get()))
            return AVAssertFail();
    }
    if (req.has_msg_net_control()) {
        recv.pNetControl = std::make_unique<tagNetControl>();
        if (!AVGRoomLogic::PBCmdCodec::DecodeNetControl(req.msg_net_control(), recv.pNetControl.get()))
            return AVAssertFail();
    }
    std::string bytes;
    // The request is serialized again, so the report gets this submessage and not the whole body.
    // A request without content gives no bytes and is not written. Nothing in this block changes
    // the decode result.
    if (req.SerializeToString(&bytes) && !bytes.empty()) {
        TwoSecondReport* report = nullptr;
        if (TwoSecondReport::GetInstance(&report) && report) {
            report->WritePBDate("test", TwoSecondReport::kControlPush, bytes.data(),
                                static_cast<int>(bytes.size()));
            // Gives back the reference obtained through GetInstance.
            report->Release();
        } else {
            VYX_LOGE(LogWriter::kTag, "twoSecondReport is null,failed to WritePBDate");
        }
    }
    return true;
}

}  // namespace Sc0x11B_0x11C

namespace Sc0x14F_0x150 {

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyRes body;
    body.mutable_msg_s2c_push_spec_userlist_res();
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply*) {
    pb::GroupVideoBodyReq body;
    if (!ParsePushBody(data, len, body) || !body.has_msg_s2c_push_spec_userlist_req()) return AVAssertFail();
    const pb::S2CPushSpecUserlistReq& req = body.msg_s2c_push_spec_userlist_req();
    tagDataRecv& recv = *m_pReplyRecord;
    // Counts the entries as sent, including those skipped below: three accounts with one lacking
    // its flag give wCount 3 but only two list entries.
    recv.wCount = static_cast<uint16_t>(req.rpt_msg_account_info_size());
    for (int i = 0; i < req.rpt_msg_account_info_size(); ++i) {
        const pb::AccountInfo& account = req.rpt_msg_account_info(i);
        if (!account.has_uint64_uin() || !account.has_uint32_flag() || !account.has_uint32_value3()) continue;
        auto user = std::make_unique<tagUserInfo>();
        user->u64Uin = account.uint64_uin();
        // Only the low 8 bits are kept, so 0x102 becomes 2.
        user->flag = static_cast<uint8_t>(account.uint32_flag());
        user->cState = static_cast<uint8_t>(account.uint32_value3());
        // An absent field gives 0, the same as an explicit false.
        user->uConnUser = account.has_bool_conn_user() && account.bool_conn_user() ? 1 : 0;
        VYX_LOGE(LogWriter::kTag, "userInfo[%d].u64Uin = %llu", i,
                 static_cast<unsigned long long>(user->u64Uin));
        VYX_LOGE(LogWriter::kTag, "userInfo[%d].flag = %d", i, user->flag);
        VYX_LOGE(LogWriter::kTag, "userInfo[%d].uConnUser = %d", i, static_cast<int>(user->uConnUser));
        // After release the local pointer is null and no longer frees the record, so the log lines
        // that read it have to come first.
        recv.listUserInfo.add(user.release());
    }
    return true;
}

}  // namespace Sc0x14F_0x150

namespace Sc0x31F_0x320 {

bool CCmdCodec::CodePBBuffer(CBIBuffer& out) {
    pb::GroupVideoBodyRes body;
    body.mutable_msg_s2c_ip_redirect_res();
    return SerializePBBody(body, out);
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply*) {
    pb::GroupVideoBodyReq body;
    if (!ParsePushBody(data, len, body) || !body.has_msg_s2c_ip_redirect_req()) return AVAssertFail();
    // Decoded into a local first, so a failure leaves the reply record's address and type
    // untouched.
    tagS2CIpRedirectReq redirect;
    if (!AVGRoomLogic::PBCmdCodec::DecodeS2CIpRedirectReq(body.msg_s2c_ip_redirect_req(), &redirect))
        return AVAssertFail();
    m_pReplyRecord->strIP = redirect.strIP;
    m_pReplyRecord->dwRedirectType = redirect.dwRedirectType;
    return true;
}

}  // namespace Sc0x31F_0x320

namespace Sc0x199_0x200 {

// There is no acknowledgement body for this push; success is reported with the buffer left as it
// was.
bool CCmdCodec::CodePBBuffer(CBIBuffer&) {
    return true;
}

bool CCmdCodec::DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataReply*) {
    pb::GroupVideoBodyReq body;
    if (!ParsePushBody(data, len, body) || !body.has_msg_c2c_signal_transfer_req()) return AVAssertFail();
    const pb::C2CSignalTransferReq& req = body.msg_c2c_signal_transfer_req();
    if (!req.has_uint32_data_flag() || !req.has_uint64_src_uin() || !req.has_bytes_data())
        return AVAssertFail();
    // Flag 0 needs at least one target. With any other flag the list may be empty, and the
    // receiver then gets an empty listDstUin.
    if (req.uint32_data_flag() == 0 && req.rpt_uint64_dst_uin_size() == 0) return AVAssertFail();
    tagDataRecv& recv = *m_pReplyRecord;
    recv.dwFlag = req.uint32_data_flag();
    recv.u64SrcUin = req.uint64_src_uin();
    for (uint64_t target : req.rpt_uint64_dst_uin()) recv.listDstUin.push_back(target);
    // The two times are not checked for presence, so a sender that omits them does not fail the
    // decode; the field defaults are stored instead.
    recv.u64SvrTimestamp = req.uint64_svr_timestamp();
    recv.u64SendTime = req.uint64_send_time();
    recv.strData = req.bytes_data();
    return true;
}

}  // namespace Sc0x199_0x200

}  // namespace korvane::av
