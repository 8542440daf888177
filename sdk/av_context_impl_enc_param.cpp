// The context's role-derived audio and transport parameters.
#include "cloud/config/av_core_cloud_lorn_engine_ctrl.h"
#include "cloud/i_config_pb_protocol.h"
#include "room/session/avg_session.h"
#include "room/session/i_avg_audio_logic.h"
#include "runtime/sdk/log_writer.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_enc_param_builder.h"
#include "cloud/av_room_multi_info.h"

namespace korvane::av {

namespace {

// Turns the room type and the capture stream's state into a role, looks up that role's cloud
// configuration, and passes the resulting audio codec and transport parameters to the current
// session. PrepareEncParam is the shared step: FillAVAbility runs it for a room type, and
// OnRoleConfigurationUpdated runs it again when a new configuration arrives while a session
// exists. The role depends on whether the audio logic reports its capture stream enabled, so the
// same room type can give different parameters at different times.
constexpr const char* kTag = LogWriter::kTag;

}  // namespace

// Without an audio logic the capture stream counts as off, so a role can be worked out before a
// session exists.
int AVContextImpl::GetLornRoleTypeFromRoomType(int roomType) {
    bool sendOn = false;
    IAVGAudioLogic* raw = nullptr;
    if (GetAudioLogic(&raw)) {
        AVScopePtr<IAVGAudioLogic> logic;
        logic.Attach(raw);
        sendOn = logic->IsRecStreamEnabled();
    }
    return EncParamBuilder::RoleTypeOf(roomType, sendOn);
}

std::string AVContextImpl::GetRoleNameByRoomType(int roomType) {
    if (!m_cloudCtrl) return "";
    return m_cloudCtrl->MatchRoleName(GetLornRoleTypeFromRoomType(roomType));
}

std::map<std::string, int> AVContextImpl::GetRoleInfoByRoomType(int roomType) {
    const std::string name = m_cloudCtrl ? GetRoleNameByRoomType(roomType) : std::string("esports");
    return GetRoleInfoByAVControlRole(name);
}

std::map<std::string, int> AVContextImpl::GetRoleInfoByAVControlRole(std::string roleName) {
    if (!m_cloudCtrl) return {};
    return EncParamBuilder::RoleInfoOf(m_cloudCtrl->GetValue(), m_cloudCtrl->GetRoleValue(roleName),
                                       m_cloudCtrl->GetRoleVideoValue(roleName),
                                       m_cloudCtrl->GetRoleAudioValue(roleName),
                                       m_cloudCtrl->GetRoleNetValue(roleName));
}

void AVContextImpl::PrepareEncParam() {
    IAVGSession* rawSession = nullptr;
    if (!GetSession(&rawSession)) {
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. session is NULL.");
        return;
    }
    AVScopePtr<IAVGSession> session;
    session.Attach(rawSession);
    IAVGAudioLogic* rawLogic = nullptr;
    if (!session->QueryAudioLogic(&rawLogic)) {
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. audio_logic is NULL.");
        return;
    }
    AVScopePtr<IAVGAudioLogic> audioLogic;
    audioLogic.Attach(rawLogic);

    AVConfigValue audio;
    AVConfigValue net;
    // These defaults stand when there is no cloud control: both role values stay as constructed
    // and the scheme is 3, yet the builders below still run.
    int scheme = 3;
    if (m_cloudCtrl) {
        // Room type 1 stands in while no room info is held.
        const int roomType = m_roomInfo ? m_roomInfo->GetRoomType() : 1;
        const int roleType = GetLornRoleTypeFromRoomType(roomType);
        const std::string role = m_cloudCtrl->MatchRoleName(roleType);
        audio = m_cloudCtrl->GetRoleAudioValue(role);
        net = m_cloudCtrl->GetRoleNetValue(role);
        VYX_LOGI(kTag, "PrepareEncParam: roomType=%d, roleType=%d, controlRole=%s", roomType, roleType,
                 role.c_str());
        scheme = EncParamBuilder::SchemeOf(m_cloudCtrl->GetValue());
    }

    tagAudParam audParam;
    // The codec parameters reach the audio logic only if the builder returns true; otherwise the
    // logic gets no new ones. The transport parameters below are set in either case.
    if (EncParamBuilder::BuildAudParam(audio, IConfigPBProtocol::GetInstance()->GetConfigSysInfoNew(),
                                       audParam)) {
        audioLogic->SetAudioCodecParam(&audParam);
    }
    tagSpeciUDTParam udt = EncParamBuilder::BuildUDTParam(net, scheme, m_connectH5 == "1");
    session->SetUDTParam(&udt);
}

void AVContextImpl::OnRoleConfigurationUpdated(int result) {
    // The result is a set of bits, so this tests the success bit alone; other bits set beside it
    // do not matter.
    if ((static_cast<unsigned>(result) & AVCoreCloudLornEngineCtrl::kUpdateSucceeded) == 0) return;
    IAVGSession* rawSession = nullptr;
    if (!GetSession(&rawSession)) return;  // no room yet: the enter prepares the parameters
    AVScopePtr<IAVGSession> session;
    session.Attach(rawSession);
    IAVGAudioLogic* rawLogic = nullptr;
    if (!session->QueryAudioLogic(&rawLogic)) return;
    AVScopePtr<IAVGAudioLogic> logic;
    logic.Attach(rawLogic);
    VYX_LOGI(kTag, "The role configuration arrived during the room: its parameters apply from now on");
    // The order matters: PrepareEncParam gives the audio logic the new codec parameters, and only
    // then can ApplyAudioCodecParam put them to use.
    PrepareEncParam();
    logic->ApplyAudioCodecParam();
}

void AVContextImpl::FillAVAbility(int roomType) {
    // A room type of -1 keeps the stored one. The type must be stored before PrepareEncParam,
    // which reads it back from the room info to choose the role.
    if (roomType != -1 && m_roomInfo) m_roomInfo->SetRoomType(roomType);
    PrepareEncParam();
    IAVGAudioLogic* raw = nullptr;
    if (!GetAudioLogic(&raw)) return;
    AVScopePtr<IAVGAudioLogic> logic;
    logic.Attach(raw);
    AVCoreRoomMulti* rawRoom = nullptr;
    // With a session but no room, the parameters are already set and only the EnsureDC step is
    // skipped.
    if (!GetAVCoreRoomMulti(&rawRoom)) return;
    AVScopePtr<AVCoreRoomMulti> room;
    room.Attach(rawRoom);
    room->EnsureDC(logic->IsRecStreamEnabled());
}

}  // namespace korvane::av
