#pragma once
// TwoSecondReport: a trace of selected room-protocol messages on disk (slot 7 of the singleton
// table). Each traced body becomes one line of standard base64 and CR LF, appended to one of four
// files by message type in the trace directory; only at report level 2 and once the trace buffer
// exists (SetSelfTinyID).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "report/report_level.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class TwoSecondReport : public AVObject {
public:
    // Trace file types of WritePBDate.
    enum : int { kHelloRequest = 1, kHelloAnswer = 2, kControlPush = 3, kAbilitySpecialParam = 4 };
    // Size of the trace buffer SetSelfTinyID allocates (bytes).
    static constexpr int kInitialBufferBytes = 65536;

    TwoSecondReport() = default;
    ~TwoSecondReport() override;

    // The process-wide report, created on first use, with an added reference in *out; false once the
    // singleton table is torn down.
    static bool GetInstance(TwoSecondReport** out);
    // A free-standing report in *out (one reference); true.
    static bool CreateInstance(TwoSecondReport** out);
    // The file name of a type: 2, 3, 4 their own, every other type the hello request file.
    static const char* FileNameOf(int type);

    // Stores the level (no lock).
    void SetReportLevel(REPORT_LEVEL level) { m_reportLevel.store(level); }
    // Stores dir, computes the four file paths in it and deletes those files.
    void SetDir(std::string dir);
    // Stores the id and allocates a fresh 65536-byte trace buffer.
    void SetSelfTinyID(unsigned long long id);
    // Appends the base64 line of length bytes of body and CR LF to the file of type (1..4); false and
    // nothing written below level 2, without a buffer, for a missing body, length <= 0, another type,
    // or a file that cannot be opened. name is not used.
    virtual bool WritePBDate(const char* name, int type, const char* body, int length);

    // The full path of type 1..4 (empty before SetDir or for another type).
    std::string GetPath(int type) const;
    // The trace buffer's capacity in bytes (0 without a buffer).
    int GetBufferCapacity() const;

private:
    mutable std::mutex m_lock;  // guards the directory, the paths and the buffer
    std::string m_dir;
    std::string m_paths[4];      // files of types 1..4
    std::vector<char> m_buffer;  // one encoded line; empty = no buffer
    int m_capacity = 0;          // bytes
    unsigned long long m_selfTinyId = 0;
    std::atomic<REPORT_LEVEL> m_reportLevel{REPORT_LEVEL_RELEASE};
};

}  // namespace korvane::av
