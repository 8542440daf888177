#pragma once
// AVNodeRecord: the SDK's stopwatch for its long operations. Each operation is a path of named nodes;
// code all over the SDK marks a node when it passes that moment, and the record keeps the wall-clock
// time and result code of each node, refuses marks that come twice or out of order, and when a path's
// end node arrives computes the stage durations and writes the path to the log in three lines.
// One process-wide instance lives in slot 10 of the singleton table.

#include <cstdint>
#include <mutex>

#include "report/path_info.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVNodeRecord : public AVObject {
public:
    // A fresh record object: every path reset, front index 0. Always true.
    static bool CreateInstance(AVScopePtr<AVNodeRecord>& out);
    // The process-wide instance with an added reference, created on first request; false once the
    // singleton table is torn down.
    static bool GetInstance(AVScopePtr<AVNodeRecord>& out);

    // Resets the current record of one path, or a group (60000: the room paths but 23000; 65536: those,
    // 1000 and 50000). Logs first; other ids reset nothing.
    virtual void ResetNodeInfo(int path) = 0;
    // Marks node of path with code; time in ms since the epoch, 0 = now.
    virtual void RecordNodeInfo(int path, int node, int code, uint64_t time) = 0;
    // Copies the record of path (front: current slot, else the other one) into out, which must be a
    // record of that path's type; nothing for a null out, a mismatched record or an unknown path.
    virtual void GetNodeInfo(tagPathInfo* out, int path, bool front) = 0;
    // The same for the current slot.
    virtual void GetNodeInfo(tagPathInfo* out, int path) = 0;
    // Fills out from the current records and logs the enter-room times; nothing for a null out.
    virtual void GetEnterRoomTimeConsumeInfo(TimeConsumeInfo* out) = 0;
    // Resets paths 1000 and 50000.
    virtual void ResetSDKNodeInfo() = 0;
    // Resets the room paths (10000, 20000, 21000, 22000, 40000) in the current slot.
    virtual void ResetRoomNodeInfo() = 0;
    // Both, SDK first.
    virtual void ResetAllNodeInfo() = 0;
    // Toggles the current slot of the room paths; reset clears the new current slot.
    virtual void SwitchFrontNodeInfo(bool reset) = 0;

    // The path's name in the log lines; "PathUnknown(<id>)" for any other id.
    static std::string GetPathName(int path);
    // Writes a record to the log in up to three lines (Time, TimeConsuming, RetCode) with tag.
    static void PrintPathInfo(const tagPathInfo* record, const char* tag);
    // True when the record's first and last nodes have times and the last is not earlier (path 20000:
    // or node 20400 not earlier than the first; path 23000: the first node alone).
    static bool CheckValid(const tagPathInfo* record);
    // later - earlier in ms truncated to 32 bits; -1 when later < earlier.
    static int32_t CalcTimeConsuming(uint64_t later, uint64_t earlier);
};

class AVNodeRecordImpl final : public AVNodeRecord {
public:
    AVNodeRecordImpl();

    void ResetNodeInfo(int path) override;
    void RecordNodeInfo(int path, int node, int code, uint64_t time) override;
    void GetNodeInfo(tagPathInfo* out, int path, bool front) override;
    void GetNodeInfo(tagPathInfo* out, int path) override;
    void GetEnterRoomTimeConsumeInfo(TimeConsumeInfo* out) override;
    void ResetSDKNodeInfo() override;
    void ResetRoomNodeInfo() override;
    void ResetAllNodeInfo() override;
    void SwitchFrontNodeInfo(bool reset) override;

    // Computes the durations of record from its node times.
    static void CalcTimeConsuming(tagPathInfo& record, const PathDesc& desc);

private:
    // The record of path in slot (0 or 1; single-record paths ignore it), or null for an unknown id.
    tagPathInfo* Record(int path, uint32_t slot);
    tagPathInfo* Current(int path) { return Record(path, m_front); }
    // Applies the recorder rule to a mark that passed the gate. Caller holds m_lock.
    void RecordNodeInfoPath(tagPathInfo& record, const PathDesc& desc, int node, int code, uint64_t time);
    void ResetRoomNodeInfoLocked();
    void ResetSDKNodeInfoLocked();

    std::mutex m_lock;
    tagPathInfoStartContext m_startContext;
    tagPathInfoEnterRoom m_enterRoom[2];
    tagPathInfoRecvFCVF m_recvFCVF[2];
    tagPathInfoNotifySemiARCVIdList m_notifySemiARCVIdList[2];
    tagPathInfoRequestCameraView m_requestCameraView[2];
    tagPathInfoSubVideo m_subVideo[2];
    tagPathInfoExitRoom m_exitRoom[2];
    tagPathInfoStopContext m_stopContext;
    uint32_t m_front = 0;
};

}  // namespace korvane::av
