#pragma once
// AVNodeWrapper: the one door through which the SDK writes to the reporting records. Node marks and
// path resets go to the node record, identity facts to the basic-information record, room facts and
// the in-room flag to the room-information record, and resets to the media quality store; the first
// argument picks the kind of write, the rest follows it. The process-wide wrapper lives in slot 14 of
// the singleton table. It also keeps the first-video-frame checker flag.
#include <atomic>

#include "cloud/av_node_marks.h"
#include "report/av_basic_info_record.h"
#include "report/av_room_info_record.h"
#include "report/path_info.h"

namespace korvane::av {

class AVNodeWrapper : public AVNodeMarks {
public:
    // Set while the first-video-frame checker is armed; the room connection clears it at the first
    // received video packet. Read and written whole from several threads.
    static std::atomic<bool> m_isRecvFirstVideoUdtPkg;

    // A new wrapper (not in the table). Always true.
    static bool CreateInstance(AVScopePtr<AVNodeWrapper>& out);
    // The wrapper of slot 14 with an added reference in *out, created on first request; false once
    // the singleton table is torn down.
    static bool GetInstance(AVNodeWrapper** out);

    // Type 0 (path, node, code): marks the node in the node record (node 21000 or 22000 arms the
    // first-frame checker). Type 2 (kind 1, inRoom): sets the in-room flag (any non-zero is true).
    // Anything else does nothing.
    void SetNodeInternal(int type, int a, int b, int c = 0, int d = 0) override;
    // Type 0 (path): resets the node records of path (60000 also disarms the checker); type 1 resets
    // the basic information; type 2 the current room slot; others log "unknown type".
    void ResetNodeInternal(int type, int path = 0) override;

    // Type 1: copies *info into the basic-information record.
    void SetNodeInternal(int type, const nodeinfo::tagBasicInfo* info);
    // Type 2, kind 0: copies *info into the current room slot.
    void SetNodeInternal(int type, int kind, const nodeinfo::tagRoomInfo* info);

    // Type 1: copies the basic information into *out (kind ignored).
    void GetNodeInternal(int type, int kind, nodeinfo::tagBasicInfo* out);
    // Type 2: copies the current room slot into *out (kind ignored).
    void GetNodeInternal(int type, int kind, nodeinfo::tagRoomInfo* out);
    // Type 0, kind 3: the enter-room breakdown of the node record.
    void GetNodeInternal(int type, int kind, TimeConsumeInfo* out);
    // Type 0, kind 2: the current record of path into *out.
    void GetNodeInternal(int type, int kind, tagPathInfo* out, int path);

    // Type 1 deletes every sample of the media quality store; type 2 zeroes its other figures.
    void ResetQualityInternal(int type);
    // Type 25: audio encode and decode ms (either may be null).
    void GetQualityInternal(int type, uint64_t* encodeMs, uint64_t* decodeMs);
    // Type 26: the user-state flag of event.
    void GetQualityInternal(int type, bool* out, int event);
    // Type 27: send-packet status of encode channel; type 28: receive-packet status of a channel.
    void GetQualityInternal(int type, int* out, int channel);

    // Toggles the current slot of the node and room records (reset clears the new slot).
    void SwitchFrontRoom(bool reset);
};

}  // namespace korvane::av
