/*
 * Carries one enter attempt from the stored request to its outcome. Request keeps the room info,
 * the send record and the callback, then sends at once or starts a connect whose connected event
 * sends that same record. Callback decides what an outcome means: it either installs a new
 * connection and leaves the attempt open, or detaches the handler, sets the final room state and
 * calls Report. The room logic's state gates this, since outside REQUESTING an outcome is only
 * reported and changes neither state nor connection.
 */
#include "room/session/room_pb_request_handler.h"

#include "cloud/diagnosis/vyx_net_diagnose_helper.h"
#include "report/av_node_wrapper.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/avg_inside_param.h"
#include "room/transport/core_cs_processor.h"
#include "room/transport/network_impl.h"
#include "runtime/net/xpnet.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
// Node marks of the enter: path, the connect, the last server failing to connect or to answer.
constexpr int kNodePathEnter = 10000;
constexpr int kNodeConnect = 10901;
constexpr int kNodeNoConnection = 10902;
constexpr int kNodeNoAnswer = 10904;
constexpr int kCodeNoConnection = 65536;
constexpr int kCodeNoAnswer = 1005;
// Held as unsigned to match dwResult: -101 becomes 4294967195.
constexpr uint32_t kServerOverload = static_cast<uint32_t>(-101);

// Attach takes over the reference that GetRoomLogic hands out, so callers need no Release. The
// result is empty when the room logic cannot be had, and callers must test it.
AVScopePtr<ICoreRoomLogic> Resolve(CRoomStateHandler* handler) {
    AVScopePtr<ICoreRoomLogic> logic;
    ICoreRoomLogic* raw = nullptr;
    if (handler->GetRoomLogic(&raw)) logic.Attach(raw);
    return logic;
}
}  // namespace

namespace Util::AVGSDK {
bool FillLinkType(IAVGRoomLogic* logic, tagAVGAbilityOption* option) {
    if (logic == nullptr || option == nullptr) return false;
    tagRoomSvrInfo server;
    if (!logic->GetServerInfo(&server)) return false;
    // Written only once the server info is there, so a false return leaves the option's earlier
    // link type in place.
    option->limitGeneral.bTCP = server.bTCP;
    return true;
}
}  // namespace Util::AVGSDK

CRoomPBRequestHandler::CRoomPBRequestHandler() {
    SetRoomState(EAVGROOM_STATE_REQUESTING);
}

bool CRoomPBRequestHandler::Request(tagRoomInfo* info, tagAVGAbilityOption* option,
                                    IAVGRoomRequestCallback* callback, int scene, int64_t teamId,
                                    int gameAudioMode, int roomType) {
    AVScopePtr<ICoreRoomLogic> logic = Resolve(this);
    AVScopePtr<IAVGCsProcessor> processor;
    // These checks come before the first member is written, so a call refused here leaves an
    // earlier request and callback as they were. logic is tested before its state is read.
    if (info == nullptr || option == nullptr || !logic || !m_pCsProcessor.GetScopePtr(processor) ||
        logic->GetRoomState() != EAVGROOM_STATE_REQUESTING)
        return AVAssertFail();
    m_pRoomInfo = info;
    auto send = MakeRecord<Cs0x109_0x10A::tagDataSend>();
    send->pAbilityOption = option;
    send->nScene = scene;
    send->llTeamID = teamId;
    send->dwGameAudioMode = static_cast<uint32_t>(gameAudioMode);
    send->dwRoomType = static_cast<uint32_t>(roomType);
    // Kept as a member because the connected event of this server, and of a later one after a
    // move, sends the record again.
    m_pSend = send;
    m_pUserCallback = callback;
    switch (processor->GetCsState()) {
        case EAVGCS_STATE_CONNECTING:
            return AVAssertFail();
        case EAVGCS_STATE_DISCONNECTED:
            MarkNode(kNodePathEnter, kNodeConnect, 0);
            // Set before Connect because Callback moves on or finishes the attempt only in this
            // state. The true returned below means just that a connect was started; its failure
            // arrives later through OnCsStateChanged.
            logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
            processor->Connect();
            return true;
        default:
            if (!SendRequest()) return false;
            logic->SetRoomState(EAVGROOM_STATE_REQUESTING);
            return true;
    }
}

bool CRoomPBRequestHandler::SendRequest() {
    if (!m_pSend) return false;
    AVScopePtr<ICoreRoomLogic> logic = Resolve(this);
    // Refreshed at each send, since the server may have changed after a move. The result is
    // ignored: without server info the request still goes out with the link type it had.
    Util::AVGSDK::FillLinkType(logic.get(), m_pSend->pAbilityOption.get());
    return SendPBCsCmd(m_pSend.get(), true);
}

void CRoomPBRequestHandler::OnCsStateChanged(uint32_t /*oldState*/, uint32_t newState) {
    if (newState == EAVGCS_STATE_DISCONNECTED) {
        // Must be set before Callback runs, which reads it to choose between the no-connection and
        // the no-answer mark.
        m_bNotConnected = true;
        // The frame queued on the lost connection will not be answered; its later time-out must not
        // end this attempt a second time.
        WithdrawSent();
        // Passed as a time-out so that Callback tries the next server; a plain failure without a
        // reply would end the attempt.
        Callback(EAVGCALLBACK_TIMEOUT, m_pSend.get(), nullptr);
    } else if (newState == EAVGCS_STATE_CONNECTED) {
        // From here on a time-out counts as a server that did not answer, not as one that could
        // not be reached.
        m_bNotConnected = false;
        if (!SendRequest()) Callback(EAVGCALLBACK_TIMEOUT, m_pSend.get(), nullptr);
    }
}

bool CRoomPBRequestHandler::RemoveCallback(IAVGRoomRequestCallback* callback) {
    if (callback != nullptr && callback != m_pUserCallback.get()) return false;
    InternalRemoveCallback();
    return true;
}

// Judges the reply and copies its room ids into the stored room info. Each failure returns before
// the copy, so the info changes only on success.
void CRoomPBRequestHandler::HandleReplyData(EAVGCALLBACK_RESULT& result, Cs0x109_0x10A::tagDataSend* /*send*/,
                                            Cs0x109_0x10A::tagDataReply* reply) {
    if (reply == nullptr) {
        AVAssertFail();
        result = EAVGCALLBACK_FAIL;
        return;
    }
    result = EAVGCALLBACK_SUCC;
    if (reply->dwResult != 0) {
        result = EAVGCALLBACK_FAIL;
        return;
    }
    // Report uses room id 0 for "no room", so a reply claiming success with that id is turned into
    // a failure.
    if (reply->dwRoomID == 0) {
        AVAssertFail();
        result = EAVGCALLBACK_FAIL;
        return;
    }
    if (m_pRoomInfo) {
        m_pRoomInfo->SetRoomID(reply->dwRoomID);
        m_pRoomInfo->SetLocation(reply->dwRoomSubID);
        m_pRoomInfo->SetHighRoomWord(reply->dwRoomExtID);
        // Only the lowest byte of the flags is kept: 0x1203 gives 0x03.
        m_pRoomInfo->SetAccType(static_cast<uint8_t>(reply->dwRoomFlag & 0xFF));
    }
    // The quality statistics got the room id from the codec.
    if (reply->pAbilityOptionRes) InstallSkipInfoTables(*reply->pAbilityOptionRes);
}

// On false nothing has been changed, so Callback can go on to close the attempt. On true the new
// connection is already installed and its connected event will trigger the send.
bool CRoomPBRequestHandler::MoveToNextServer(bool trace) {
    AVScopePtr<ICoreRoomLogic> logic = Resolve(this);
    ICoreCsProcessor* raw = nullptr;
    if (!logic || !logic->CreateCsProcessor(trace, &raw) || raw == nullptr) return false;
    AVScopePtr<ICoreCsProcessor> processor;
    processor.Attach(raw);
    SetCsProcessor(processor.get());
    m_bContinuing = true;
    m_bDropCallback = false;
    processor->Connect();
    return true;
}

void CRoomPBRequestHandler::Callback(EAVGCALLBACK_RESULT result, Cs0x109_0x10A::tagDataSend* /*send*/,
                                     Cs0x109_0x10A::tagDataReply* reply) {
    AVScopePtr<ICoreRoomLogic> logic = Resolve(this);
    if (!logic) return;  // nobody left to hand the outcome to
    // An outcome that comes too late keeps its result code, but the reply is withheld, so Report
    // gives room id 0 even for a success.
    if (logic->GetRoomState() != EAVGROOM_STATE_REQUESTING) {
        Report(logic.get(), result, nullptr);
        return;
    }
    if (result == EAVGCALLBACK_TIMEOUT) {
        // Nothing is reported yet; the requester hears when the attempt on a later server ends. If
        // the last server drops the connection, this returns false, mark 10902 with code 65536 is
        // set and the failure path below runs.
        if (MoveToNextServer(true)) return;
        if (m_bNotConnected) {
            MarkNode(kNodePathEnter, kNodeNoConnection, kCodeNoConnection);
        } else {
            MarkNode(kNodePathEnter, kNodeNoAnswer, kCodeNoAnswer);
        }
    } else if (result == EAVGCALLBACK_SUCC) {
        if (reply == nullptr || reply->dwResult != 0) AVAssertFail();
        // The order matters: the handler is detached and the state set first, so the requester is
        // told when the room already counts as entered.
        logic->SetStateHandler(nullptr);
        logic->SetRoomState(EAVGROOM_STATE_ENTERED);
        // Without a helper or a known public address the connection info stays as it was.
        if (VYXNetDiagnoseHelper* helper = VYXNetDiagnoseHelper::Current()) {
            std::string address = helper->getPublicIp();
            if (!address.empty())
                multi::room::NetworkImpl::SetClientConnInfo(xpnet_strtoip(address.c_str()), 0);
        }
        Report(logic.get(), result, reply);
        return;
    } else if (reply != nullptr && reply->dwResult == kServerOverload) {
        // Overload moves on as a time-out does, but with trace false. If no new connection can be
        // made, control falls through to the failure path with the reply kept for the requester.
        VYX_LOGE(LogWriter::kTag, "ERROR!!!server overload");
        AVScopePtr<ICoreRoomLogic> keep = logic;
        ICoreCsProcessor* raw = nullptr;
        if (keep->CreateCsProcessor(false, &raw) && raw != nullptr) {
            AVScopePtr<ICoreCsProcessor> processor;
            processor.Attach(raw);
            SetCsProcessor(processor.get());
            VYX_LOGI(LogWriter::kTag, "creat new processor");
            m_bContinuing = true;
            m_bDropCallback = false;
            processor->Connect();
            return;
        }
        VYX_LOGE(LogWriter::kTag, "ERROR!!!creat new processor failed!");
    }
    logic->SetStateHandler(nullptr);
    logic->SetRoomState(EAVGROOM_STATE_NONE);
    Report(logic.get(), result, reply);
}

// Room details count only for a success with a reply: room id 5001 with dwExisted 0 gives 5001 and
// a new room, while the same reply with a failure gives 0 and false.
void CRoomPBRequestHandler::Report(ICoreRoomLogic* logic, EAVGCALLBACK_RESULT result,
                                   Cs0x109_0x10A::tagDataReply* reply) {
    const bool success = result == EAVGCALLBACK_SUCC && reply != nullptr;
    const uint32_t roomId = success ? reply->dwRoomID : 0;
    const bool newRoom = success && reply->dwExisted == 0;
    const uint32_t roomIdHigh = success ? reply->dwRoomExtID : 0;
    const int roomType = success ? static_cast<int>(reply->dwRoomType) : 0;
    VYX_LOGI(LogWriter::kTag,
             "Request Callback(eResult=%d, nRetCode=%d, dwRoomID=%u, bNewRoom=%u, dwRoomType=%d)", result,
             success ? static_cast<int>(reply->dwResult) : 1, roomId, newRoom ? 1u : 0u, roomType);
    if (roomId != 0) {
        // The room's report names the room the server entered us in.
        AVGQualityStatistics* stats = nullptr;
        // GetInstance hands out a reference, which the Release below gives back.
        if (AVGQualityStatistics::GetInstance(&stats)) {
            stats->WithContent([roomId](AVGReportContent::tagAVGAllReportContent& content) {
                content.connectInfo.ddwRoomID = roomId;
            });
            stats->Release();
        }
    }
    // Moved out before the call, so a second outcome finds no callback and is only logged; the
    // local pointer keeps the object alive during the call.
    AVScopePtr<IAVGRoomRequestCallback> callback = std::move(m_pUserCallback);
    if (!callback) return;
    logic->Request_AsynCallback(logic, callback.get(), result, reply, roomId, newRoom, roomIdHigh, roomType);
}

}  // namespace korvane::av
