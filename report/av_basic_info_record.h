#pragma once
// AVBasicInfoRecord: who and what the client is (SDK version, device, application, user), filled by the
// context when its start completes and put beside the node records in every node report.

#include <cstdint>
#include <mutex>
#include <string>

namespace korvane::av {

namespace nodeinfo {

struct tagBasicInfo {
    std::string sdkversion;
    int32_t sdkversion_int = 0;
    std::string devicename;
    int32_t ostype = 0;
    std::string osversion;
    int32_t cpuscore = 0;
    int32_t sdkappid = 0;
    int32_t appid3rd = 0;
    int32_t accounttype = 0;
    std::string identifierstr;
    uint64_t tinyid = 0;
    std::string hardware;
    std::string device_identifier;
    std::string package_name;
};

}  // namespace nodeinfo

class AVBasicInfoRecord {
public:
    // The process-wide record, created on first use and never destroyed.
    static AVBasicInfoRecord* GetInstance();

    // Replaces every field.
    void SetBasicInfo(const nodeinfo::tagBasicInfo& info);
    // A copy of the fields.
    nodeinfo::tagBasicInfo GetBasicInfo();
    // Back to the defaults.
    void ResetBasicInfo();
    // One log line of info with tag; the identifier and the tiny id are masked.
    static void PrintBasicInfo(const nodeinfo::tagBasicInfo& info, const char* tag);

private:
    std::mutex m_lock;
    nodeinfo::tagBasicInfo m_info;
};

}  // namespace korvane::av
