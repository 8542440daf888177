#pragma once
// AVNodeReport: turns the node records, the basic and room information and the media quality figures
// into node reports, sends them to the application server as quality report type 2, and keeps each
// report in a backup file until its send completed, so that a report cut short by the end of the
// process goes out at the next opportunity. A report holds one part: the room part (one room: its
// paths and media quality) or the SDK part (one run of the context: start and stop). The process-wide
// reporter lives in slot 11 of the singleton table.

#include <cstdint>
#include <string>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVNodeReport : public AVObject {
public:
    // The owner's reporting hook; stored, never called.
    class IReporter {
    public:
        virtual ~IReporter() = default;
    };

    enum tagReportPart : int32_t {
        kPartRoomCur = 1,     // build the room part (report: send it; save: write the room backup)
        kPartSdkCur = 2,      // build the SDK part (report: send it; save: write the SDK backup)
        kPartRoomBackup = 3,  // report: send the room backup file
        kPartSdkBackup = 4,   // report: send the SDK backup file
    };
    // Report levels: 1 release, 2 debug (adds the copy files).
    static constexpr int32_t kReportLevelRelease = 1;
    static constexpr int32_t kReportLevelDebug = 2;

    // The reporter of slot 11 with an added reference, created on first use; false once the
    // singleton table is torn down.
    static bool GetInstance(AVScopePtr<AVNodeReport>& out);
    // A new reporter, not in the table. Always true.
    static bool CreateInstance(AVScopePtr<AVNodeReport>& out);

    // Stores reporter and the backup directory ("" is "./"; a final "/" is added) and forms the four
    // file names.
    virtual void Init(IReporter* reporter, const std::string& dir) = 0;
    // Forgets the reporter and the directory.
    virtual void Uninit() = 0;
    // Sends part (1..4); other parts only log.
    virtual void Report(int32_t part) = 0;
    // The room part built from the other slot of the records; any other part only logs.
    virtual void ReportExt(int32_t part) = 0;
    // The SDK part writes the SDK backup; the room part writes the room backup while in a room (true without
    // writing outside one); quiet leaves out the record print lines. False for other parts or a failed write.
    virtual bool Save(int32_t part, bool quiet) = 0;
    // The application version carried in every report.
    virtual void SetAppVersion(const std::string& version) = 0;
    // Report level (1 release, 2 debug).
    virtual void SetReportLevel(int32_t level) = 0;
};

}  // namespace korvane::av
