#pragma once
// AVGQualityStatistics: the process-wide collector of one room's quality figures (slot 8 of the
// singleton table). The room stack fills the report content while the room runs; when the room ends
// DoReport completes the device facts, serialises the content as the quality report message, keeps a
// local copy at the debug level and sends it as quality report type 1 on the signalling channel.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "report/avg_report_content.h"
#include "report/proto/quality_report.pb.h"
#include "report/report_level.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/cmac_dev_info.h"

namespace korvane::av {

// Whoever wants to be told about the collector's reports; the collector only keeps it.
class IAVGQualityStatisticsReporter : public AVObject {};

class AVGQualityStatistics : public AVObject {
public:
    // The name of the local copy of the last report, in the report directory.
    static constexpr const char* kReportFileName = "KEVSDKQuality.dat";
    // Quality report type of the end-of-room report on the signalling channel.
    static constexpr int kReportType = 1;

    AVGQualityStatistics();
    ~AVGQualityStatistics() override;

    // A free-standing collector in *out (one reference); true.
    static bool CreateInstance(AVGQualityStatistics** out);
    // The process-wide collector, created on first use, with an added reference in *out; false once
    // the singleton table is torn down.
    static bool GetInstance(AVGQualityStatistics** out);

    // Keeps reporter (null clears); true.
    virtual bool SetReporter(IAVGQualityStatisticsReporter* reporter);
    // Completes the device facts, serialises the content and sends it; keeps a copy at level 2.
    virtual void DoReport();
    // Starts a new room: fresh content, empty message, zero accumulators and maps, a new manager
    // report record; the level, the reporter and the application version stay.
    virtual void Reset();
    virtual void SetReportLevel(REPORT_LEVEL level);
    // Adds each positive figure to its bit-rate sum and counts it.
    virtual void AddAudioSample(int send, int recv);
    // Adds both figures to the sub-video or main-video sums and counts one sample.
    virtual void AddVideoSample(int send, int recv, bool sub);

    REPORT_LEVEL GetReportLevel() const { return m_reportLevel.load(); }
    // Sets or counts one of the manager report record's usage figures (nothing without a record).
    void UpdateTimes(AVGReportContent::Operation op, int value);
    void SetAppVersion(std::string version);
    std::string GetAppVersion() const;
    // Replaces the manager report record by a zero-filled one.
    void ResetManagerReportInfo();
    // Adds one CPU sample (percent of the application and of the system) at level 2 when both are
    // non-zero.
    void AddCpuSample(uint32_t appCpu, uint32_t sysCpu);
    // Adds one encode and decode frame-rate sample of the main or the sub video at level 2.
    void AddFrameRateSample(uint32_t encodeFps, uint32_t decodeFps, bool sub);

    // Debugging text: copies the content's identity, device and connection facts into the manager
    // report record, logs it and returns its 28 values joined by "|".
    std::string GetReportData();
    // Debugging file: appends one tab-separated line of the averages, beginning "\nReportTime:", to
    // "KEVSDK_<yyyymmdd>_report.log" in the report directory; counts the line.
    void WriteDataToFile();
    int GetReportCount() const { return m_reportCount.load(); }

    // Writes the machine's facts into the basic information and 5000 into dwDevInfoConst.
    void SetDevInfo();
    // At level 2 writes len bytes of data as the whole report file (replacing an earlier one).
    void SavePBFile(const unsigned char* data, int len);

    // Runs fn(content) under the content lock: the room stack writes the content from the main,
    // worker and network threads.
    template <class F>
    decltype(auto) WithContent(F&& fn) {
        std::lock_guard<std::mutex> guard(m_contentLock);
        return fn(*m_content);
    }
    // Runs fn(record) under the record lock when there is a manager report record.
    template <class F>
    void WithManagerReport(F&& fn) {
        std::lock_guard<std::mutex> guard(m_recordLock);
        if (m_managerReport) fn(*m_managerReport);
    }

    // What the room connection records.
    // The room server: IPv4 address and port.
    void SetInterfaceAddr(uint32_t ip, uint16_t port);
    // Transport mode: 1 plain, 3 with the reliable-UDP sender.
    void SetConnectKind(uint32_t kind);
    // The client's own public address (the login WAN address and port).
    void SetClientConnInfo(uint32_t ip, uint16_t port);
    // The last non-zero result code of a command answer.
    void SetLastCmdResult(uint32_t result);
    // What the enter answer gives the manager report record: the room id and the 64-bit room key.
    void SetManagerRoomID(uint64_t roomId, uint64_t roomIdEx);
    // The enter answer's value reported as basic information field 18 (low 8 bits).
    void SetBasicServerValue(uint32_t value);
    // Adds a client address to the set reported as basic information field 19.
    void AddClientIP(uint32_t value);

    // The bit-rate, CPU and frame-rate sums and their counts.
    struct Accumulators {
        uint64_t appCpuSum = 0, sysCpuSum = 0, cpuCount = 0;
        uint64_t encodeFrameRateSum = 0, encodeFrameRateCount = 0;
        uint64_t decodeFrameRateSum = 0, decodeFrameRateCount = 0;
        uint64_t subEncodeFrameRateSum = 0, subEncodeFrameRateCount = 0;
        uint64_t subDecodeFrameRateSum = 0, subDecodeFrameRateCount = 0;
        uint64_t m_videoAvgSendBitrate = 0, m_videoAvgRecvBitrate = 0, m_videoCount = 0;
        uint64_t m_subVideoAvgSendBitrate = 0, m_subVideoAvgRecvBitrate = 0, m_subVideoCount = 0;
        uint64_t audioSendSum = 0, audioSendCount = 0, audioRecvSum = 0, audioRecvCount = 0;
    };
    Accumulators GetAccumulators() const;

    // The audio/video synchronisation marks per user id, guarded by m_mapsLock.
    std::mutex m_mapsLock;
    std::map<uint64_t, uint32_t> m_audioSyncMap, m_videoSyncMap, m_subVideoSyncMap;
    std::map<uint64_t, uint32_t> m_audioRecvSyncMap, m_videoRecvSyncMap, m_subVideoRecvSyncMap;
    // Empties the six maps (a new synchronisation period of the room logic).
    void ClearSyncMaps();
    // The largest synchronisation offset (ms, signed) of a hello period, as the room logic found it at
    // the hello; also kept as the room's largest when its magnitude is the greatest so far.
    void AddAVSyncPeriodMax(int32_t offsetMs);
    struct AVSyncMax {
        int32_t lastPeriod = 0;  // ms
        int32_t room = 0;        // ms
    };
    AVSyncMax GetAVSyncMax();

    // The device type of a model name: the first of "iPhone" 2, "iPod" 4, "iTouch" 4, "iPad" 3,
    // "x86_64" 5 it contains, else 0.
    static uint32_t DeviceTypeOf(const std::string& model);

private:
    // SetDevInfo's work; the caller holds the content lock.
    void SetDevInfoLocked();
    // The report directory, taken from the log writer when it is still empty.
    std::string ReportDir();

    mutable std::mutex m_contentLock;  // guards the content, the message and the accumulators
    std::unique_ptr<AVGReportContent::tagAVGAllReportContent> m_content;
    quality::report::AllReportContent m_message;  // reused by every DoReport
    Accumulators m_acc;
    AVSyncMax m_syncMax;  // under m_mapsLock

    std::mutex m_recordLock;  // guards the manager report record pointer
    std::unique_ptr<AVGReportContent::tagAVGManagerReportInfo> m_managerReport;

    mutable std::mutex m_stateLock;  // guards the reporter, the directory and the application version
    AVScopePtr<IAVGQualityStatisticsReporter> m_reporter;
    std::string m_reportDir;  // empty until the first saved report and after every Reset
    std::string m_appVersion;
    std::list<AVGReportContent::tagAVGTempTime> m_tempTimes;
    AVGReportContent::tagAVGTempTime m_enterTime, m_exitTime, m_reportTime;

    std::atomic<REPORT_LEVEL> m_reportLevel{REPORT_LEVEL_RELEASE};
    std::atomic<int> m_reportCount{0};  // lines written by WriteDataToFile
    CMacDevInfo m_devInfo;
};

}  // namespace korvane::av
