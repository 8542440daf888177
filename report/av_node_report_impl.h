#pragma once
// AVNodeReportImpl: the node reporter. Reports go out through the signalling channel; every
// completion comes back on the main thread through a delegate that holds the reporter weakly and the
// bytes that were sent, so a completion removes the backup file only while it still holds those bytes.

#include <mutex>
#include <string>
#include <vector>

#include "report/av_node_report.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av::opensdk::node::report {
class node_report;
}

namespace korvane::av {

class AVNodeReportImpl;
struct tagPathInfo;

// Forwards one send's completion to a handler of the reporter while the reporter lives.
template <void (AVNodeReportImpl::*Handler)(int, const std::vector<uint8_t>&)>
class AVNodeReportDelegate : public AVCallback {
public:
    void SetAdapterHost(const AVWeakPtr<AVNodeReportImpl>& host) { m_host = host; }
    // The bytes of the send this delegate completes.
    void SetSentBytes(std::vector<uint8_t> bytes) { m_sent = std::move(bytes); }
    void OnComplete(int code, const std::string& info) override;

private:
    AVWeakPtr<AVNodeReportImpl> m_host;
    std::vector<uint8_t> m_sent;
};

class AVNodeReportImpl final : public AVNodeReport {
public:
    // Backup file kinds.
    enum tagPBFileType : int32_t { kFileRoom = 0, kFileSdk = 1 };

    AVNodeReportImpl();
    ~AVNodeReportImpl() override;

    void Init(IReporter* reporter, const std::string& dir) override;
    void Uninit() override;
    void Report(int32_t part) override;
    void ReportExt(int32_t part) override;
    bool Save(int32_t part, bool quiet) override;
    void SetAppVersion(const std::string& version) override;
    void SetReportLevel(int32_t level) override;

    // Completions, on the main thread; sent holds the bytes of that send.
    void ReportRoomCur_OnComplete(int code, const std::vector<uint8_t>& sent);
    void ReportSdkCur_OnComplete(int code, const std::vector<uint8_t>& sent);
    void ReportRoomBackup_OnComplete(int code, const std::vector<uint8_t>& sent);
    void ReportSdkBackup_OnComplete(int code, const std::vector<uint8_t>& sent);

    // The backup directory and the four file names.
    struct Files {
        std::string dir;
        std::string roomBackup;
        std::string sdkBackup;
        std::string roomCopy;
        std::string sdkCopy;
    };
    Files GetFiles();

    // Builds the room part into message; current picks the current copy of the double-kept records.
    void ConvertToPBPartRoomCur(opensdk::node::report::node_report* message, bool quiet, bool current);
    // Builds the SDK part into message.
    void ConvertToPBPartSDKCur(opensdk::node::report::node_report* message, bool current);
    // Replaces the first-frame record's figures by the sub-video's when the sub-video rendered first.
    static void CheckFirstFrame(tagPathInfo& firstFrame, const tagPathInfo& subVideo);
    // later - earlier in ms as 32 bits, 4294967295 when later is smaller.
    static uint32_t CalcTimeConsuming(uint64_t later, uint64_t earlier);

private:
    void ReportPartRoomCur(bool current);
    void ReportPartSDKCur(bool current);
    void ReportPartRoomBackup();
    void ReportPartSDKBackup();
    bool SavePartRoomCur(bool quiet);
    bool SavePartSDKCur();
    // Sends bytes as a node report; done completes it on the main thread. False without a channel.
    template <class Delegate>
    bool Send(const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> SerializePB(const opensdk::node::report::node_report& message);
    void SavePBFile(const std::vector<uint8_t>& bytes, int32_t type);
    static std::vector<uint8_t> ReadPBFile(const std::string& name);
    // Removes file when it still holds sent; the removal's result (-1 when kept).
    static int DeleteBackup(const std::string& file, const std::vector<uint8_t>& sent);

    std::string AppVersion();

    // The main thread sets these while the room logic's hello saves may read them.
    std::mutex m_lock;
    IReporter* m_reporter = nullptr;
    int32_t m_reportLevel = kReportLevelRelease;
    Files m_files;
    std::string m_appVersion;
};

}  // namespace korvane::av
