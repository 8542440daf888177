/*
 * Routes numbered set, get and reset calls to the process-wide node, basic-information and room
 * records and to the quality store, and keeps one atomic flag beside them. The leading type and,
 * in some overloads, a kind select the target; a set or get that matches no target does nothing
 * and leaves its output untouched. The node record comes through a scoped reference that may fail
 * to arrive, so it is tested before use, while the other stores are used directly through their
 * instance pointers. Marking certain nodes also arms the flag, and resetting one path group clears
 * it.
 */
#include "report/av_node_wrapper.h"

#include "report/av_node_record.h"
#include "report/av_quality_report.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace {

// Nodes whose mark arms the first-video-frame checker, and the path whose reset disarms it.
constexpr int kNodeArmsCheckerA = 21000;
constexpr int kNodeArmsCheckerB = 22000;

}  // namespace

std::atomic<bool> AVNodeWrapper::m_isRecvFirstVideoUdtPkg{false};

bool AVNodeWrapper::CreateInstance(AVScopePtr<AVNodeWrapper>& out) {
    out.Attach(new AVNodeWrapper);
    return true;
}

bool AVNodeWrapper::GetInstance(AVNodeWrapper** out) {
    if (!out) return false;
    // Detach gives up the scoped reference without releasing it, so the reference passes to the
    // caller, who must Release it. On false *out is not written.
    AVScopePtr<AVNodeWrapper> held;
    if (!SingletonObjectManager::GetObject(kSingletonNodeWrapper, held) || !held) return false;
    *out = held.Detach();
    return true;
}

void AVNodeWrapper::SetNodeInternal(int type, int a, int b, int c, int /*d*/) {
    if (type == 0) {
        AVScopePtr<AVNodeRecord> record;
        if (AVNodeRecord::GetInstance(record) && record) record->RecordNodeInfo(a, b, c, 0);
        // Runs whether or not the record was reached, so arming does not depend on the mark being
        // stored. Only the node number b decides; path a and code c play no part.
        if (b == kNodeArmsCheckerA || b == kNodeArmsCheckerB) {
            VYX_LOG(LOG_LEVEL_ERROR, LogWriter::kTag, "start first video frame checker!!! ");
            m_isRecvFirstVideoUdtPkg = true;
        }
    } else if (type == 2 && a == 1) {
        AVRoomInfoRecord::GetInstance()->SetRoomState(b != 0);
    }
}

void AVNodeWrapper::SetNodeInternal(int type, const nodeinfo::tagBasicInfo* info) {
    if (type == 1 && info) AVBasicInfoRecord::GetInstance()->SetBasicInfo(*info);
}

void AVNodeWrapper::SetNodeInternal(int type, int kind, const nodeinfo::tagRoomInfo* info) {
    if (type == 2 && kind == 0 && info) AVRoomInfoRecord::GetInstance()->SetRoomInfo(*info);
}

void AVNodeWrapper::ResetNodeInternal(int type, int path) {
    switch (type) {
        case 2:
            AVRoomInfoRecord::GetInstance()->ResetRoomInfo();
            break;
        case 1:
            AVBasicInfoRecord::GetInstance()->ResetBasicInfo();
            break;
        case 0: {
            AVScopePtr<AVNodeRecord> record;
            if (AVNodeRecord::GetInstance(record) && record) record->ResetNodeInfo(path);
            // Compared by equality with the group value, so resetting any other path keeps the
            // checker armed.
            if (path == kPathGroupRoom) {
                VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag, "reset first video frame checker!!! ");
                m_isRecvFirstVideoUdtPkg = false;
            }
            break;
        }
        default:
            VYX_LOG(LOG_LEVEL_ERROR, LogWriter::kTag, "ResetNodeInternal unknown type!");
            break;
    }
}

void AVNodeWrapper::GetNodeInternal(int type, int /*kind*/, nodeinfo::tagBasicInfo* out) {
    if (type == 1 && out) *out = AVBasicInfoRecord::GetInstance()->GetBasicInfo();
}

void AVNodeWrapper::GetNodeInternal(int type, int /*kind*/, nodeinfo::tagRoomInfo* out) {
    if (type == 2 && out) *out = AVRoomInfoRecord::GetInstance()->GetRoomInfo();
}

void AVNodeWrapper::GetNodeInternal(int type, int kind, TimeConsumeInfo* out) {
    // Kinds 2 and 3 are split over two overloads by output type, so kind 2 with a TimeConsumeInfo
    // does nothing.
    if (type != 0 || kind != 3 || !out) return;
    AVScopePtr<AVNodeRecord> record;
    if (AVNodeRecord::GetInstance(record) && record) record->GetEnterRoomTimeConsumeInfo(out);
}

void AVNodeWrapper::GetNodeInternal(int type, int kind, tagPathInfo* out, int path) {
    if (type != 0 || kind != 2 || !out) return;
    AVScopePtr<AVNodeRecord> record;
    if (AVNodeRecord::GetInstance(record) && record) record->GetNodeInfo(out, path);
}

void AVNodeWrapper::ResetQualityInternal(int type) {
    if (type == 1)
        AVQualityReport::GetInstance()->ResetAll();
    else if (type == 2)
        AVQualityReport::GetInstance()->ResetQualityInfo();
}

void AVNodeWrapper::GetQualityInternal(int type, uint64_t* encodeMs, uint64_t* decodeMs) {
    if (type == 25) AVQualityReport::GetInstance()->GetAudioTime(encodeMs, decodeMs);
}

void AVNodeWrapper::GetQualityInternal(int type, bool* out, int event) {
    if (type == 26 && out) *out = AVQualityReport::GetInstance()->GetUserState(static_cast<uint32_t>(event));
}

void AVNodeWrapper::GetQualityInternal(int type, int* out, int channel) {
    // A type other than 27 or 28 leaves *out as it was, so a caller has to preset it to recognise
    // that no answer came.
    if (!out) return;
    if (type == 27)
        *out = static_cast<int>(
            AVQualityReport::GetInstance()->GetSendPkgStatus(static_cast<uint32_t>(channel)));
    else if (type == 28)
        *out = static_cast<int>(
            AVQualityReport::GetInstance()->GetRecvPkgStatus(static_cast<uint32_t>(channel)));
}

void AVNodeWrapper::SwitchFrontRoom(bool reset) {
    AVScopePtr<AVNodeRecord> record;
    // Both records toggle in the same call; flipping just one would pair the current node slot
    // with the other room's facts.
    if (AVNodeRecord::GetInstance(record) && record) record->SwitchFrontNodeInfo(reset);
    AVRoomInfoRecord::GetInstance()->SwitchFrontRoomInfo(reset);
}

}  // namespace korvane::av
