// CAVGRoomLogic: the room commands, one job per command made on first use, and generic sending.
#include <cstdlib>

#include "room/protocol/av_assert.h"
#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/session/avg_room_logic.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
// The job in slot (made when empty) bound to processor; null without a job or a processor when
// needConnection is set.
template <class Job>
Job* JobFor(AVScopePtr<Job>& slot, IAVGCsProcessor* processor, bool needConnection = false) {
    if (!slot) {
        // The processor is tested only while the slot is empty. A job made earlier comes back even
        // when processor is null, so a non-null result does not prove that a connection exists.
        if (needConnection && processor == nullptr) return nullptr;
        slot = AVScopePtr<Job>(ScopePtrNew);
    }
    // Bound again on every call, because the connection may have been replaced since the job was
    // made and the job would otherwise keep using the earlier one.
    slot->SetCsProcessor(processor);
    return slot.get();
}
}  // namespace

// The sink sees the option before the role type is written, so it may adjust the other fields, but
// with a session its role type is overwritten. The return value is the job's.
bool CAVGRoomLogic::ChangeAVAbility(tagAVGAbilityOption* option, int roomType,
                                    IAVGChangeAVAbilityCallback* callback) {
    AVScopePtr<ICoreSession> session;
    ICoreSession* raw = nullptr;
    if (GetSession(&raw)) session.Attach(raw);
    // -1 asks for the session's current room type; without a session it stays -1.
    if (roomType == -1) roomType = session ? session->GetRoomType() : -1;
    if (AVScopePtr<IAVGRoomSink> sink = Sink()) sink->OnChangeAbilityOption(this, option);
    // Without a session the role type stays as the caller or the sink left it, for example 7
    // remains 7.
    if (session && option) {
        option->limitGeneral.dwGeneralRoleType =
            static_cast<uint32_t>(session->GetLornRoleTypeFromRoomType(roomType, 1));
    }
    VYX_LOGI(LogWriter::kTag, "Trigger ChangeAVAbility roomType=%d roleType=%d", roomType,
             option ? static_cast<int>(option->limitGeneral.dwGeneralRoleType) : -1);
    // JobFor without needConnection makes the job even when there is no processor, so its result
    // can be used directly.
    return JobFor(m_pAbilityJob, GetCsProcessor())->ChangeAVAbility(option, callback);
}

bool CAVGRoomLogic::ChangeBlackList(tagBlackListAction* action, IAVGChangeAudioBlackListCallback* callback) {
    if (action == nullptr) return AVAssertFail();
    return JobFor(m_pBlackListJob, GetCsProcessor())->ChangeBlackList(*action, callback);
}

// One job serves all calls, so a second change is refused until the first has completed.
bool CAVGRoomLogic::ChangeRoomType(int roomType, int value, IAVGChangeRoomTypeCallback* callback) {
    Cs0x7B9_0x7BA::CCsCmdJob* job = JobFor(m_pRoomTypeJob, GetCsProcessor());
    if (job == nullptr) return AVAssertFail();
    return job->ChangeRoomType(roomType, value, callback);
}

bool CAVGRoomLogic::GameReport(int x, int y, int z, unsigned range, IAVGGameReportCallback* callback) {
    // Team 0 means no team: the report is refused before a job is made.
    if (GetTeamId() == 0) return false;
    Cs0x12B_0x12C::CCsCmdJob* job = JobFor(m_pGameReportJob, GetCsProcessor(), true);
    return job != nullptr && job->GameReport(x, y, z, range, callback);
}

bool CAVGRoomLogic::SetGameAudioMode(int mode) {
    // Stored ahead of the connection check, so a refused send still leaves the new mode in place.
    // The return value tells only whether the command was sent.
    StoreGameAudioMode(mode);
    ICoreCsProcessor* processor = GetCsProcessor();
    Cs0x129_0x12A::CCsCmdJob* job = JobFor(m_pGameAudioModeJob, processor);
    // A room logic not connected yet (a redirect or switch is given the mode before it connects, an
    // enter sets it while it connects) or no longer connected cannot send the command: the stored mode
    // goes with the next enter. That refusal is expected, so it is told as information, not as a fault.
    if (processor == nullptr || processor->GetCsState() != EAVGCS_STATE_CONNECTED) {
        VYX_LOGI(LogWriter::kTag, "SetGameAudioMode %d not sent: the room connection is not connected", mode);
        return false;
    }
    return job->ChangeGameAudioMode(static_cast<unsigned>(mode), nullptr);
}

bool CAVGRoomLogic::ChangeTeamID(int64_t teamId, IAVGChangeTeamIDCallBack* callback) {
    VYX_LOGI(LogWriter::kTag, "ChangeTeamID :%ld", static_cast<long>(teamId));
    // The id is kept even when the command cannot be sent, and a false result does not restore the
    // former one. GameReport reads it from here.
    SetTeamId(teamId);
    Cs0x387_0x388::CCsCmdJob* job = JobFor(m_pTeamIdJob, GetCsProcessor(), true);
    if (job == nullptr) {
        VYX_LOGE(LogWriter::kTag, "ChangeTeamID failed");
        return false;
    }
    return job->ChangeTeamID(static_cast<long>(teamId), callback);
}

bool CAVGRoomLogic::StartRoomSharing(const char* roomId, uint64_t value, const uint8_t* sig, uint32_t len,
                                     IAVGRoomSharingCallback* callback) {
    Cs0x209_0x20A::CCsCmdJob* job = JobFor(m_pStartSharingJob, GetCsProcessor(), true);
    if (job == nullptr) return false;
    tagReqRoomConnAction action;
    // The room id arrives as decimal text: "1234" gives 1234, while null or text without leading
    // digits gives 0.
    action.dwRoomID = static_cast<uint32_t>(roomId ? std::atoi(roomId) : 0);
    action.u64Uin = value;
    // Copied by length, so zero bytes inside the signature survive.
    if (sig != nullptr && len != 0) action.strAuth.assign(reinterpret_cast<const char*>(sig), len);
    return job->StartRoomSharing(action, callback);
}

// Stopping has a slot apart from the one for starting, so the two never share a job.
bool CAVGRoomLogic::StopRoomSharing(IAVGRoomSharingCallback* callback) {
    Cs0x20B_0x20C::CCsCmdJob* job = JobFor(m_pStopSharingJob, GetCsProcessor(), true);
    return job != nullptr && job->StopRoomSharing(callback);
}

bool CAVGRoomLogic::SendCsCmd(tagCsCmdDataSend* send, IAVGCsCmdCallback* callback) {
    ICoreCsProcessor* processor = GetCsProcessor();
    if (processor == nullptr) return AVAssertFail();
    // Generic commands go straight to the connection without a job. Each call makes its own codec
    // and hands over its ownership.
    return processor->SendCsCmd(send, std::make_unique<Cs0xXX_0xXX::CCmdCodec>(), true, callback);
}

bool CAVGRoomLogic::SendCsCmd_RemoveCallback(IAVGCsCmdCallback* callback) {
    ICoreCsProcessor* processor = GetCsProcessor();
    if (processor == nullptr) return AVAssertFail();
    return processor->RemoveCsCmdCallback(callback);
}

// Takes the connection's UDT path and passes no codec, unlike SendCsCmd.
bool CAVGRoomLogic::SendUdtCmd(tagCsCmdDataSend* send, IAVGCsCmdCallback* callback) {
    ICoreCsProcessor* processor = GetCsProcessor();
    if (processor == nullptr) return AVAssertFail();
    return processor->SendUDTCsCmd(send, nullptr, true, callback);
}

}  // namespace korvane::av
