/*
 * Keeps one set of client details for the whole process behind a mutex, handing it in and out by
 * copy so that callers never hold a reference into the shared state.
 */
#include "report/av_basic_info_record.h"

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

AVBasicInfoRecord* AVBasicInfoRecord::GetInstance() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static AVBasicInfoRecord* const record = new AVBasicInfoRecord;
    return record;
}

void AVBasicInfoRecord::SetBasicInfo(const nodeinfo::tagBasicInfo& info) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info = info;
}

nodeinfo::tagBasicInfo AVBasicInfoRecord::GetBasicInfo() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The copy is made before the guard releases the lock, so it cannot mix fields from two calls
    // of SetBasicInfo.
    return m_info;
}

void AVBasicInfoRecord::ResetBasicInfo() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_info = nodeinfo::tagBasicInfo{};
}

void AVBasicInfoRecord::PrintBasicInfo(const nodeinfo::tagBasicInfo& info, const char* tag) {
    // Logs the caller's info, not m_info, so no lock is needed here.
    VYX_LOG(LOG_LEVEL_INFO, LogWriter::kTag,
        "ReportBasicInfo: %s  sdkversion = %s, sdkversion(I) = %d, devicename = %s, hardware=%s, ostype = "
        "%d, "
        "osversion = %s, cpuscore = %d, sdkappid = %d, appid3rd = %d, accounttype = %d, identifierstr = %s, "
        "tinyid = %s. device_identifier = %s, package_name = %s",
        tag ? tag : "", info.sdkversion.c_str(), info.sdkversion_int, info.devicename.c_str(),
        info.hardware.c_str(), info.ostype, info.osversion.c_str(), info.cpuscore, info.sdkappid,
        info.appid3rd, info.accounttype, LogWriter::LogTrimUin(info.identifierstr.c_str()).c_str(),
        LogWriter::LogTrimUin(info.tinyid).c_str(), info.device_identifier.c_str(),
        info.package_name.c_str());
}

}  // namespace korvane::av
