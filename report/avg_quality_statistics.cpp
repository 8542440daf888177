/*
 * Collects the quality figures of a call and hands them out in three forms: a protobuf message
 * sent over the IM channel, a text record joined with bars, and a line of averages in a daily log
 * file. Setters and samplers fill the content, the accumulators and the manager record; DoReport,
 * GetReportData and WriteDataToFile read them. Separate mutexes guard the content with its
 * accumulators, the manager record, the sync maps, and the settings with times and paths. Methods
 * here take one lock at a time and release it before they send or write files.
 */
#include "report/avg_quality_statistics.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "cloud/im_channel.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/file_util.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/singleton_object_manager.h"

#define QUALITY_LOG(level, ...) VYX_LOG((level), LogWriter::kTag, __VA_ARGS__)

namespace korvane::av {

namespace {
constexpr uint32_t kDevInfoConst = 5000;
constexpr uint32_t kConnItemLimit = 100000;
constexpr uint32_t kReportMark = 2;
}  // namespace

// Both records exist from the start, because SetDevInfoLocked and DoReport use m_content without a
// null check.
AVGQualityStatistics::AVGQualityStatistics()
    : m_content(std::make_unique<AVGReportContent::tagAVGAllReportContent>()),
      m_managerReport(std::make_unique<AVGReportContent::tagAVGManagerReportInfo>()) {}

AVGQualityStatistics::~AVGQualityStatistics() {
    // Waits for a thread that still holds the record lock before the record is freed.
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_managerReport.reset();
}

// Does not register the new object with SingletonObjectManager, which is where GetInstance looks.
bool AVGQualityStatistics::CreateInstance(AVGQualityStatistics** out) {
    if (!out) return false;
    *out = new AVGQualityStatistics();
    return true;
}

bool AVGQualityStatistics::GetInstance(AVGQualityStatistics** out) {
    if (!out) return false;
    AVScopePtr<AVGQualityStatistics> held;
    // Success with an empty pointer also counts as failure. On false, out is left as it was, so
    // callers must check the result first.
    if (!SingletonObjectManager::GetObject(kSingletonQualityStatistics, held) || !held) return false;
    *out = held.Detach();
    return true;
}

bool AVGQualityStatistics::SetReporter(IAVGQualityStatisticsReporter* reporter) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // The pointer is stored as given, null included, and true is returned either way.
    m_reporter = reporter;
    return true;
}

void AVGQualityStatistics::SetReportLevel(REPORT_LEVEL level) {
    m_reportLevel.store(level);
}

// Send and receive have their own counts, and figures of 0 or less are skipped, so silence does
// not pull the average down: 40, 0, 20 averages 30, not 20.
void AVGQualityStatistics::AddAudioSample(int send, int recv) {
    std::lock_guard<std::mutex> guard(m_contentLock);
    if (send > 0) {
        m_acc.audioSendSum += static_cast<uint64_t>(send);
        m_acc.audioSendCount += 1;
    }
    if (recv > 0) {
        m_acc.audioRecvSum += static_cast<uint64_t>(recv);
        m_acc.audioRecvCount += 1;
    }
}

// Unlike audio, every call counts, zeros included, and send and receive share one count. Despite
// their names the m_...Avg... fields hold sums; WriteDataToFile divides them.
void AVGQualityStatistics::AddVideoSample(int send, int recv, bool sub) {
    Accumulators now;
    {
        std::lock_guard<std::mutex> guard(m_contentLock);
        // Sign-extended on purpose: the sums take the figures as the callers give them.
        const auto s = static_cast<uint64_t>(static_cast<int64_t>(send));
        // A negative figure wraps to a huge unsigned value, which in 64-bit arithmetic subtracts:
        // 100 and then -1 leaves 99.
        const auto r = static_cast<uint64_t>(static_cast<int64_t>(recv));
        if (sub) {
            m_acc.m_subVideoAvgSendBitrate += s;
            m_acc.m_subVideoAvgRecvBitrate += r;
            m_acc.m_subVideoCount += 1;
        } else {
            m_acc.m_videoAvgSendBitrate += s;
            m_acc.m_videoAvgRecvBitrate += r;
            m_acc.m_videoCount += 1;
        }
        // The copy lets the log lines below run after the lock is released and still show figures
        // that belong together.
        now = m_acc;
    }
    QUALITY_LOG(LOG_LEVEL_VERBOSE, "endreport:m_videoAvgSendBitrate+%d", send);
    QUALITY_LOG(LOG_LEVEL_VERBOSE,
                "=Q=, AddVideoSample, m_videoAvgSendBitrate = %llu, m_videoAvgRecvBitrate = %llu, "
                "m_videoCount = %llu",
                static_cast<unsigned long long>(now.m_videoAvgSendBitrate),
                static_cast<unsigned long long>(now.m_videoAvgRecvBitrate),
                static_cast<unsigned long long>(now.m_videoCount));
    QUALITY_LOG(LOG_LEVEL_VERBOSE,
                "=Q=, AddVideoSample, m_subVideoAvgSendBitrate = %llu, m_subVideoAvgRecvBitrate = %llu, "
                "m_videoCount = %llu",
                static_cast<unsigned long long>(now.m_subVideoAvgSendBitrate),
                static_cast<unsigned long long>(now.m_subVideoAvgRecvBitrate),
                static_cast<unsigned long long>(now.m_subVideoCount));
}

AVGQualityStatistics::Accumulators AVGQualityStatistics::GetAccumulators() const {
    std::lock_guard<std::mutex> guard(m_contentLock);
    return m_acc;
}

void AVGQualityStatistics::UpdateTimes(AVGReportContent::Operation op, int value) {
    // The first four operations overwrite their field with value, so the last call wins. Voice
    // change and screen share ignore value and count the calls.
    WithManagerReport([op, value](AVGReportContent::tagAVGManagerReportInfo& r) {
        switch (op) {
            case AVGReportContent::kOpEnableBeauty:
                r.dwisEnableBeauty = static_cast<uint32_t>(value);
                break;
            case AVGReportContent::kOpBeautyParam:
                r.nBeautyParam = static_cast<uint32_t>(value);
                // The switch follows the parameter: 5 stores 5 and turns it on, 0 stores 0 and
                // turns it off.
                r.dwisEnableBeauty = value != 0 ? 1 : 0;
                break;
            case AVGReportContent::kOpFilterTimes:
                r.dwEnableFilterTimes = static_cast<uint32_t>(value);
                break;
            case AVGReportContent::kOpPendantTimes:
                r.dwEnablePendantTimes = static_cast<uint32_t>(value);
                break;
            case AVGReportContent::kOpChangeVoice:
                r.dwChangeVoiceTimes += 1;
                break;
            case AVGReportContent::kOpScreenShare:
                r.dwEnableScreenShareTimes += 1;
                break;
        }
    });
}

void AVGQualityStatistics::SetAppVersion(std::string version) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_appVersion = std::move(version);
}

std::string AVGQualityStatistics::GetAppVersion() const {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_appVersion;
}

void AVGQualityStatistics::ResetManagerReportInfo() {
    // Built before the lock is taken, so the allocation does not hold up other users of the
    // record.
    auto fresh = std::make_unique<AVGReportContent::tagAVGManagerReportInfo>();
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_managerReport = std::move(fresh);
}

// Clears the parts one after another, never holding two locks, so a reader on another thread can
// see some parts already cleared and others not yet. The app version, the reporter, the report
// level and the count of written lines are kept.
void AVGQualityStatistics::Reset() {
    {
        std::lock_guard<std::mutex> guard(m_contentLock);
        m_content = std::make_unique<AVGReportContent::tagAVGAllReportContent>();
        m_message.Clear();
        m_acc = Accumulators{};
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_enterTime = {};
        m_exitTime = {};
        m_reportTime = {};
        m_tempTimes.clear();
        // An empty directory makes ReportDir ask the log writer again.
        m_reportDir.clear();
    }
    // Must stay outside the locked blocks: it takes m_mapsLock itself, and that mutex cannot be
    // taken twice by one thread.
    ClearSyncMaps();
    {
        std::lock_guard<std::mutex> guard(m_mapsLock);
        m_syncMax = {};
    }
    ResetManagerReportInfo();
}

// Empties the six maps only; the sync maximum is left for Reset to clear.
void AVGQualityStatistics::ClearSyncMaps() {
    std::lock_guard<std::mutex> guard(m_mapsLock);
    m_audioSyncMap.clear();
    m_videoSyncMap.clear();
    m_subVideoSyncMap.clear();
    m_audioRecvSyncMap.clear();
    m_videoRecvSyncMap.clear();
    m_subVideoRecvSyncMap.clear();
}

void AVGQualityStatistics::AddAVSyncPeriodMax(int32_t offsetMs) {
    std::lock_guard<std::mutex> guard(m_mapsLock);
    m_syncMax.lastPeriod = offsetMs;
    // Compares sizes but stores the signed offset: 40, -90, 60 leaves room at -90 and lastPeriod
    // at 60. On a tie the earlier value stays. Widening to 64 bits is needed because the absolute
    // value of INT32_MIN does not fit 32 bits.
    if (std::abs(int64_t{offsetMs}) > std::abs(int64_t{m_syncMax.room})) m_syncMax.room = offsetMs;
}

AVGQualityStatistics::AVSyncMax AVGQualityStatistics::GetAVSyncMax() {
    std::lock_guard<std::mutex> guard(m_mapsLock);
    return m_syncMax;
}

uint32_t AVGQualityStatistics::DeviceTypeOf(const std::string& model) {
    static constexpr std::pair<const char*, uint32_t> kTypes[] = {
        {"iPhone", 2}, {"iPod", 4}, {"iTouch", 4}, {"iPad", 3}, {"x86_64", 5}};
    // The name may stand anywhere in the model text, and the first table entry found wins:
    // "iPad7,5" gives 3. Without a match the type is 0.
    for (const auto& [name, type] : kTypes) {
        if (model.find(name) != std::string::npos) return type;
    }
    return 0;
}

void AVGQualityStatistics::SetDevInfo() {
    std::lock_guard<std::mutex> guard(m_contentLock);
    SetDevInfoLocked();
}

// The caller must hold m_contentLock. DoReport already does, so it calls this form; SetDevInfo
// would block on the same lock.
void AVGQualityStatistics::SetDevInfoLocked() {
    AVGReportContent::tagAVGBasicInfo& basic = m_content->basicInfo;
    basic.sDeviceName = m_devInfo.getDevName();
    basic.dwDeviceType = DeviceTypeOf(basic.sDeviceName);
    // This and the other masked values keep only their low byte.
    basic.dwCpuCount = m_devInfo.getCpuCnt() & 0xFF;
    basic.dwLogicCpuCount = m_devInfo.getLogicCpuCnt() & 0xFF;
    basic.sCpuFreq = m_devInfo.getCpuFreq() + "MHz";
    basic.dwCpuArch = m_devInfo.getCpuArchType() & 0xFF;
    const uint64_t features = m_devInfo.getCpuFeatures();
    // Bit 3 is kept in place, while bits 1 and 2 fold into bit 0: 14 becomes 9, 4 becomes 1 and 8
    // stays 8.
    basic.dwCpuFeatures = static_cast<uint32_t>((features & 8) | ((features & 6) != 0 ? 1 : 0));
    basic.sOSType = m_devInfo.getOSType();
    basic.sAPN = m_devInfo.getCurrentAPN();
    basic.dwNetType = m_devInfo.getAPType() & 0xFF;
    m_content->connectInfo.dwDevInfoConst = kDevInfoConst;
}

void AVGQualityStatistics::DoReport() {
    // Declared outside the locked block so that the serialised bytes outlive the lock and can be
    // saved and sent without it.
    std::vector<unsigned char> bytes;
    {
        std::lock_guard<std::mutex> guard(m_contentLock);
        AVGReportContent::tagAVGConnectInfo& connect = m_content->connectInfo;
        for (uint32_t ip : m_content->basicInfo.dwClientIP) QUALITY_LOG(LOG_LEVEL_INFO, "clientIP:%d", ip);
        // Values over the limit become 0 in the stored record itself, not just in the message:
        // 100000 stays, 100001 turns into 0.
        if (connect.dwConnItem40 > kConnItemLimit) connect.dwConnItem40 = 0;
        if (connect.dwConnItem41 > kConnItemLimit) connect.dwConnItem41 = 0;
        m_content->dwReportMark = kReportMark;
        // Has to come before FillPB, or the message would miss the current device data.
        SetDevInfoLocked();
        m_content->FillPB(&m_message);
        const size_t size = m_message.ByteSizeLong();
        // SerializeToArray takes its length as an int, hence the upper bound. An empty message is
        // not sent.
        if (size == 0 || size > static_cast<size_t>(INT32_MAX)) return;
        bytes.resize(size);
        if (!m_message.SerializeToArray(bytes.data(), static_cast<int>(size))) return;
    }
    AVScopePtr<IMChannel> channel;
    // Without a channel the report ends here, and no file is written either, since saving comes
    // later.
    if (!IMChannel::GetInstance(channel) || !channel) return;
    CBIBuffer buffer;
    buffer.CopyFrom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    SavePBFile(bytes.data(), static_cast<int>(bytes.size()));
    channel->QualityReportRequest(kReportType, buffer, nullptr);
}

std::string AVGQualityStatistics::ReportDir() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // The directory is looked up once and then kept. If no log writer exists yet it stays empty,
    // and the next call tries again.
    if (m_reportDir.empty()) {
        if (LogWriter* writer = LogWriter::GetInstance()) m_reportDir = writer->GetLogFileDir();
    }
    return m_reportDir;
}

namespace {
// dir joined with name; empty when dir is empty (an empty path opens nothing).
std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return {};
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}
// sum / count, 0 without samples.
unsigned long long Average(uint64_t sum, uint64_t count) {
    return count == 0 ? 0 : sum / count;
}
}  // namespace

void AVGQualityStatistics::SavePBFile(const unsigned char* data, int len) {
    // The file is written only from the debug level upwards.
    if (!data || len <= 0 || m_reportLevel.load() < REPORT_LEVEL_DEBUG) return;
    const std::string path = JoinPath(ReportDir(), kReportFileName);
    // "wb" replaces the previous file, so only the latest report is kept.
    std::FILE* file = util::vyx_fopen(path.c_str(), "wb");
    if (!file) return;
    std::fwrite(data, 1, static_cast<size_t>(len), file);
    std::fclose(file);
}

void AVGQualityStatistics::AddCpuSample(uint32_t appCpu, uint32_t sysCpu) {
    // Both loads must be non-zero because they share one count; a pair with one missing value is
    // dropped whole.
    if (m_reportLevel.load() < REPORT_LEVEL_DEBUG || appCpu == 0 || sysCpu == 0) return;
    std::lock_guard<std::mutex> guard(m_contentLock);
    m_acc.appCpuSum += appCpu;
    m_acc.sysCpuSum += sysCpu;
    m_acc.cpuCount += 1;
}

// Zero frame rates are counted here, so a stalled stream lowers its average.
void AVGQualityStatistics::AddFrameRateSample(uint32_t encodeFps, uint32_t decodeFps, bool sub) {
    if (m_reportLevel.load() < REPORT_LEVEL_DEBUG) return;
    std::lock_guard<std::mutex> guard(m_contentLock);
    if (sub) {
        m_acc.subEncodeFrameRateSum += encodeFps;
        m_acc.subEncodeFrameRateCount += 1;
        m_acc.subDecodeFrameRateSum += decodeFps;
        m_acc.subDecodeFrameRateCount += 1;
    } else {
        m_acc.encodeFrameRateSum += encodeFps;
        m_acc.encodeFrameRateCount += 1;
        m_acc.decodeFrameRateSum += decodeFps;
        m_acc.decodeFrameRateCount += 1;
    }
}

std::string AVGQualityStatistics::GetReportData() {
    AVGReportContent::tagAVGBasicInfo basic;
    AVGReportContent::tagAVGConnectInfo connect;
    {
        std::lock_guard<std::mutex> guard(m_contentLock);
        // The needed content is copied under its own lock, which is released before the state and
        // record locks are taken in turn.
        basic = m_content->basicInfo;
        connect = m_content->connectInfo;
    }
    const std::string version = GetAppVersion();
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (!m_managerReport) return {};
    // The reference writes into the stored record, so the copied fields stay there after the call.
    // Room ids and the beauty, filter and voice fields are not touched here; they come from
    // SetManagerRoomID and UpdateTimes.
    AVGReportContent::tagAVGManagerReportInfo& r = *m_managerReport;
    r.dwLoginWanIP = connect.dwLoginWanIP;
    r.ddwAppID = basic.dwAppID;
    r.ddwTinyID = basic.ddwTinyID;
    r.dwSDKversion = basic.dwSDKversion;
    r.dwNetType = basic.dwNetType;
    r.dwDeviceType = basic.dwDeviceType;
    r.sAPN = basic.sAPN;
    r.sOSType = basic.sOSType;
    r.sDeviceName = basic.sDeviceName;
    r.sAPPversion = version;
    r.sReportVersion = "1.0";
    r.dwEnterroomTime = connect.dwEnterroomTime;
    r.dwExitroomTime = connect.dwExitroomTime;
    r.InterfaceIP = connect.InterfaceIP;
    r.dwConneted = connect.dwConneted;
    r.ddwErrcode = connect.ddwErrcode;
    r.dwEndResult = connect.dwEndResult;
    // A value is identified only by its position among these 28, so inserting or moving one shifts
    // the meaning of all that follow.
    const std::string values[] = {std::to_string(r.dwLoginWanIP),
                                  std::to_string(r.dwBusnessType),
                                  std::to_string(r.dwScene),
                                  std::to_string(r.dwMode),
                                  std::to_string(r.ddwAppID),
                                  std::to_string(r.ddwTinyID),
                                  std::to_string(r.dwSDKversion),
                                  std::to_string(r.dwNetType),
                                  std::to_string(r.dwDeviceType),
                                  r.sAPN,
                                  r.sOSType,
                                  r.sDeviceName,
                                  r.sAPPversion,
                                  r.sReportVersion,
                                  std::to_string(r.ddwRoomID),
                                  std::to_string(r.ddwRoomIDEx),
                                  std::to_string(r.dwEnterroomTime),
                                  std::to_string(r.dwExitroomTime),
                                  std::to_string(r.InterfaceIP),
                                  std::to_string(r.dwConneted),
                                  std::to_string(r.ddwErrcode),
                                  std::to_string(r.dwEndResult),
                                  std::to_string(r.dwisEnableBeauty),
                                  std::to_string(r.nBeautyParam),
                                  std::to_string(r.dwEnableFilterTimes),
                                  std::to_string(r.dwEnablePendantTimes),
                                  std::to_string(r.dwChangeVoiceTimes),
                                  std::to_string(r.dwEnableScreenShareTimes)};
    std::string text;
    for (const std::string& value : values) {
        // The bar goes before each value but the first. An empty text still keeps its place, as in
        // "a||c".
        if (&value != &values[0]) text += '|';
        text += value;
    }
    QUALITY_LOG(LOG_LEVEL_INFO, "=Q=, ReportData: %s", text.c_str());
    return text;
}

void AVGQualityStatistics::WriteDataToFile() {
    const Accumulators a = GetAccumulators();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's buffer, while localtime would use one shared by all threads.
    localtime_r(&now, &local);
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give 20240305. The name changes
    // with the local day, which starts a new file.
    std::snprintf(name, sizeof(name), "KEVSDK_%04d%02d%02d_report.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday);
    char line[512];
    // Averages are whole numbers rounded down, and a figure without samples prints 0. The line
    // begins with its newline, which separates it from the one appended before.
    std::snprintf(
        line, sizeof(line),
        "\nReportTime:%lld\tAppCpu:%llu\tSysCpu:%llu\tEncodeFps:%llu\tDecodeFps:%llu\tSubEncodeFps:%llu"
        "\tSubDecodeFps:%llu\tVideoSend:%llu\tVideoRecv:%llu\tSubVideoSend:%llu\tSubVideoRecv:%llu"
        "\tAudioSend:%llu\tAudioRecv:%llu",
        static_cast<long long>(now), Average(a.appCpuSum, a.cpuCount), Average(a.sysCpuSum, a.cpuCount),
        Average(a.encodeFrameRateSum, a.encodeFrameRateCount),
        Average(a.decodeFrameRateSum, a.decodeFrameRateCount),
        Average(a.subEncodeFrameRateSum, a.subEncodeFrameRateCount),
        Average(a.subDecodeFrameRateSum, a.subDecodeFrameRateCount),
        Average(a.m_videoAvgSendBitrate, a.m_videoCount), Average(a.m_videoAvgRecvBitrate, a.m_videoCount),
        Average(a.m_subVideoAvgSendBitrate, a.m_subVideoCount),
        Average(a.m_subVideoAvgRecvBitrate, a.m_subVideoCount), Average(a.audioSendSum, a.audioSendCount),
        Average(a.audioRecvSum, a.audioRecvCount));
    // "ab" adds to the day's file. The line is counted only if the file could be opened.
    std::FILE* file = util::vyx_fopen(JoinPath(ReportDir(), name).c_str(), "ab");
    if (!file) return;
    std::fputs(line, file);
    std::fclose(file);
    m_reportCount.fetch_add(1);
}

// The room connection's records.

void AVGQualityStatistics::SetInterfaceAddr(uint32_t ip, uint16_t port) {
    WithContent([&](AVGReportContent::tagAVGAllReportContent& c) {
        // GetReportData copies this address into the manager record; the port stays in the
        // content.
        c.connectInfo.InterfaceIP = ip;
        c.connectInfo.dwInterfacePort = port;
    });
}

void AVGQualityStatistics::SetConnectKind(uint32_t kind) {
    WithContent([&](AVGReportContent::tagAVGAllReportContent& c) { c.connectInfo.dwTransportMode = kind; });
}

void AVGQualityStatistics::SetClientConnInfo(uint32_t ip, uint16_t port) {
    WithContent([&](AVGReportContent::tagAVGAllReportContent& c) {
        c.connectInfo.dwLoginWanIP = ip;
        c.connectInfo.dwLoginWanPort = port;
    });
}

void AVGQualityStatistics::SetLastCmdResult(uint32_t result) {
    WithContent([&](AVGReportContent::tagAVGAllReportContent& c) { c.connectInfo.dwLastCmdResult = result; });
}

void AVGQualityStatistics::SetManagerRoomID(uint64_t roomId, uint64_t roomIdEx) {
    // The room ids go straight into the manager record, so they must be set again after Reset or
    // ResetManagerReportInfo.
    WithManagerReport([&](AVGReportContent::tagAVGManagerReportInfo& r) {
        r.ddwRoomID = roomId;
        r.ddwRoomIDEx = roomIdEx;
    });
}

void AVGQualityStatistics::SetBasicServerValue(uint32_t value) {
    WithContent(
        [&](AVGReportContent::tagAVGAllReportContent& c) { c.basicInfo.dwEnterAnswerValue = value & 0xFF; });
}

void AVGQualityStatistics::AddClientIP(uint32_t value) {
    // Addresses gather until Reset replaces the content; DoReport logs each of them.
    WithContent([&](AVGReportContent::tagAVGAllReportContent& c) { c.basicInfo.dwClientIP.insert(value); });
}

}  // namespace korvane::av
