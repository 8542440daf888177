#pragma once
// The report content of one room: plain records that the room stack fills while the room runs and
// that convert into the quality report message (FillPB) when the room ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

namespace korvane::av::quality::report {
class AllReportContent;
class BasicInfo;
class ConnectInfo;
class AudioQuality;
class AudioBasicInfo;
class AudioQualityRate;
class AudioVideoQuality;
class VideoQuality;
}  // namespace korvane::av::quality::report

namespace korvane::av::AVGReportContent {

namespace pb = korvane::av::quality::report;

// What UpdateTimes sets or counts in the manager report record.
enum Operation : int {
    kOpEnableBeauty = 1,  // sets the beauty flag
    kOpBeautyParam = 2,   // sets the beauty parameter (and the flag from it)
    kOpFilterTimes = 3,   // sets the filter count
    kOpPendantTimes = 4,  // sets the pendant count
    kOpChangeVoice = 5,   // counts one voice-changer use
    kOpScreenShare = 6,   // counts one screen share
};

// A histogram of one figure: Buckets counters, their total, and the ascending inclusive limits of
// the first buckets (a value above every limit goes into the last bucket).
template <std::size_t Buckets, std::size_t Limits>
struct HistogramRecord {
    static constexpr std::size_t kBuckets = Buckets;

    std::array<uint32_t, Buckets> dwRange{};  // values per bucket
    uint32_t dwTotal = 0;                     // values added
    std::array<uint32_t, Limits> dwLimit{};   // inclusive upper limits of the first Limits buckets

    HistogramRecord() = default;
    explicit HistogramRecord(std::initializer_list<uint32_t> limits) {
        std::size_t i = 0;
        for (uint32_t limit : limits) {
            if (i < Limits) dwLimit[i++] = limit;
        }
    }

    // Takes eight shares packed as by CVjxDetailStat::CopyResult (bucket 1 in the top byte of word0)
    // as the bucket counts, and their sum as the total; shares that sum to 0 leave the record as is.
    void CopyShares(uint32_t word0, uint32_t word1) requires(Buckets == 8) {
        const uint64_t packed = (uint64_t{word0} << 32) | word1;
        std::array<uint32_t, 8> shares{};
        uint32_t sum = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            shares[i] = static_cast<uint32_t>((packed >> (8 * (7 - i))) & 0xFF);
            sum += shares[i];
        }
        if (sum == 0) return;
        dwRange = shares;
        dwTotal = sum;
    }

protected:
    // Counts value in the first bucket whose limit is at least value, else in the last one.
    void AddValueToBucket(uint32_t value) {
        std::size_t i = 0;
        while (i < Limits && value > dwLimit[i]) ++i;
        dwRange[i < Limits ? i : Buckets - 1] += 1;
        dwTotal += 1;
    }
};

// A histogram the room stack fills value by value.
template <std::size_t Buckets, std::size_t Limits>
struct CountedHistogram : HistogramRecord<Buckets, Limits> {
    using HistogramRecord<Buckets, Limits>::HistogramRecord;
    void AddValue(uint32_t value) { this->AddValueToBucket(value); }
};

using Plain87 = HistogramRecord<8, 7>;
using Counted87 = CountedHistogram<8, 7>;
using Plain43 = HistogramRecord<4, 3>;
using Counted43 = CountedHistogram<4, 3>;

// The eight-bucket records filled only by copies (six stored limits).
#define VYX_COPY_HISTOGRAM(name, ...)                    \
    struct name : HistogramRecord<8, 6> {                \
        name() : HistogramRecord<8, 6>({__VA_ARGS__}) {} \
    }
// Records with limits for every bucket but the last.
#define VYX_LIMITED_HISTOGRAM(name, base, ...) \
    struct name : base {                       \
        name() : base({__VA_ARGS__}) {}        \
    }

VYX_COPY_HISTOGRAM(tagAudioSendBitRate, 0, 10, 30, 50, 100, 150);
VYX_COPY_HISTOGRAM(tagAudioRecvBitRate, 0, 10, 30, 50, 100, 150);
VYX_LIMITED_HISTOGRAM(tagAudioSendLossPackRate, Plain87, 0, 2, 4, 7, 10, 15, 20);
VYX_LIMITED_HISTOGRAM(tagAudioRecvLossPackRate, Plain87, 0, 2, 4, 7, 10, 15, 20);
VYX_LIMITED_HISTOGRAM(tagAudioLinkDelay, Counted87, 50, 100, 200, 300, 500, 700, 1000);
VYX_LIMITED_HISTOGRAM(tagAudioJitter, Counted43, 60, 120, 300);
VYX_COPY_HISTOGRAM(tagAudioVideoSendBitRate, 0, 100, 150, 250, 500, 1000);
VYX_LIMITED_HISTOGRAM(tagAudioVideoRecvBitRate, Plain87, 0, 100, 150, 250, 500, 1000, 1500);
VYX_LIMITED_HISTOGRAM(tagAudioVideoSendLossPackRate, Counted87, 0, 200, 500, 1000, 1500, 2000, 3000);
VYX_LIMITED_HISTOGRAM(tagAudioVideoRecvLossPackRate, Counted87, 0, 200, 500, 1000, 1500, 2000, 3000);
VYX_LIMITED_HISTOGRAM(tagAudioVideoSendLossPackMode, Counted87, 100, 200, 300, 500, 700, 1000, 2000);
VYX_LIMITED_HISTOGRAM(tagAudioVideoRecvLossPackMode, Counted87, 100, 200, 300, 500, 700, 1000, 2000);
VYX_COPY_HISTOGRAM(tagVideoSendMainBigViewBitRate, 0, 100, 150, 250, 500, 1000);
VYX_COPY_HISTOGRAM(tagVideoSendMainSmallViewBitRate, 0, 100, 150, 250, 500, 1000);
VYX_COPY_HISTOGRAM(tagVideoSendSubViewBitRate, 0, 100, 150, 250, 500, 1000);
VYX_LIMITED_HISTOGRAM(tagVideoRecvMainViewBitRate, Plain87, 0, 100, 150, 250, 500, 1000, 1500);
VYX_LIMITED_HISTOGRAM(tagVideoRecvMainViewDecodeBitRate, Plain87, 0, 100, 150, 250, 500, 1000, 1500);
VYX_LIMITED_HISTOGRAM(tagVideoRecvSubViewBitRate, Plain87, 0, 100, 150, 250, 500, 1000, 1500);
VYX_LIMITED_HISTOGRAM(tagVideoRecvDecodeSubViewBitRate, Plain87, 0, 100, 150, 250, 500, 1000, 1500);
VYX_LIMITED_HISTOGRAM(tagVideoSendLossPackRate, Plain87, 0, 200, 500, 1000, 1500, 2000, 3000);
VYX_LIMITED_HISTOGRAM(tagVideoRecvLossPackRate, Plain87, 0, 200, 500, 1000, 1500, 2000, 3000);
VYX_LIMITED_HISTOGRAM(tagVideoSendBigViewEncodeFrameRate, Plain87, 0, 10, 30, 50, 70, 100, 150);
VYX_LIMITED_HISTOGRAM(tagVideoSendSmallViewEncodeFrameRate, Plain87, 0, 10, 30, 50, 70, 100, 150);
VYX_LIMITED_HISTOGRAM(tagVideoSendSubViewEncodeFrameRate, Plain87, 0, 10, 30, 50, 70, 100, 150);
VYX_LIMITED_HISTOGRAM(tagVideoRecvMainViewDecodeFrameRate, Plain87, 0, 10, 30, 50, 70, 100, 150);
VYX_LIMITED_HISTOGRAM(tagVideoRecvSubViewDecodeFrameRate, Plain87, 0, 10, 30, 50, 70, 100, 150);
VYX_LIMITED_HISTOGRAM(tagVideoCaptureFrameRate, Plain87, 0, 10, 30, 50, 70, 100, 150);
VYX_LIMITED_HISTOGRAM(tagVideoEncodeResolution, Plain87, 160, 192, 320, 480, 640, 960, 1280);
VYX_LIMITED_HISTOGRAM(tagVideoJitter, Plain43, 60, 120, 300);
struct tagAVGVideoSendMainViewCount : HistogramRecord<4, 0> {};
struct tagAVGAudioQualityInAV : HistogramRecord<7, 0> {};
VYX_LIMITED_HISTOGRAM(tagCameraVFRenderInteval, Plain87, 100, 150, 200, 300, 400, 500, 1000);
VYX_LIMITED_HISTOGRAM(tagSubVFRenderInteval, Plain87, 100, 150, 200, 300, 400, 500, 1000);
VYX_LIMITED_HISTOGRAM(tagIntServerDelay, Counted87, 50, 100, 150, 300, 500, 1000, 1500);
VYX_LIMITED_HISTOGRAM(tagJXCPUUsagRate, Counted87, 10, 20, 30, 40, 50, 70, 90);
VYX_LIMITED_HISTOGRAM(tagSysCPUUsageRate, Counted87, 10, 20, 30, 40, 50, 70, 90);
VYX_LIMITED_HISTOGRAM(tagRoomMemberCount, Counted87, 5, 10, 30, 50, 100, 500, 1000);

#undef VYX_COPY_HISTOGRAM
#undef VYX_LIMITED_HISTOGRAM

// Audio break counters and the three audio sums over dwAudioStatCount audio statistics updates.
struct tagAVGAudioBasicInfo {
    uint32_t dwAudioItem1 = 0, dwAudioBreak1 = 0, dwAudioBreak2 = 0, dwAudioItem4 = 0, dwAudioItem5 = 0;
    uint32_t dwAvgSendLoss = 0, dwAvgRecvLoss = 0, dwAvgHelloRttSample = 0;  // sums
    uint32_t dwAudioStatCount = 0;                                           // divisor of the sums
    void FillPB(pb::AudioBasicInfo* out) const;
};

// Seven pairs of 8-bit audio quality shares.
struct tagAVGAudioQualityRate {
    std::array<uint32_t, 7> dwQualityPair{};
    // Pair i (1..7) = (byte 7-i of a) x 256 + (byte 7-i of b), byte 0 the lowest.
    void SetAAudioQuality(uint64_t a, uint64_t b);
    void FillPB(pb::AudioQualityRate* out) const;
};

struct tagAVGAudioQuality {
    tagAVGAudioBasicInfo audioBasicInfo;
    tagAudioSendBitRate audioSendBitRate;
    tagAudioRecvBitRate audioRecvBitRate;
    tagAudioSendLossPackRate audioSendLossPackRate;
    tagAudioRecvLossPackRate audioRecvLossPackRate;
    tagAudioLinkDelay audioLinkDelay;
    tagAVGAudioQualityRate audioQualityRate;
    tagAudioJitter audioJitter;
    void FillPB(pb::AudioQuality* out) const;
};

struct tagAVGAudioVideoQuality {
    tagAudioVideoSendBitRate audioVideoSendBitRate;
    tagAudioVideoRecvBitRate audioVideoRecvBitRate;
    tagAudioVideoSendLossPackRate audioVideoSendLossPackRate;
    tagAudioVideoRecvLossPackRate audioVideoRecvLossPackRate;
    tagAudioVideoSendLossPackMode audioVideoSendLossPackMode;
    tagAudioVideoRecvLossPackMode audioVideoRecvLossPackMode;
    void FillPB(pb::AudioVideoQuality* out) const;
};

struct tagAVGVideoQuality {
    tagVideoSendMainBigViewBitRate videoSendMainBigViewBitRate;
    tagVideoSendMainSmallViewBitRate videoSendMainSmallViewBitRate;
    tagVideoSendSubViewBitRate videoSendSubViewBitRate;
    tagVideoRecvMainViewBitRate videoRecvMainViewBitRate;
    tagVideoRecvMainViewDecodeBitRate videoRecvMainViewDecodeBitRate;
    tagVideoRecvSubViewBitRate videoRecvSubViewBitRate;
    tagVideoRecvDecodeSubViewBitRate videoRecvDecodeSubViewBitRate;
    tagVideoSendLossPackRate videoSendLossPackRate;
    tagVideoRecvLossPackRate videoRecvLossPackRate;
    tagVideoSendBigViewEncodeFrameRate videoSendBigViewEncodeFrameRate;
    tagVideoSendSmallViewEncodeFrameRate videoSendSmallViewEncodeFrameRate;
    tagVideoSendSubViewEncodeFrameRate videoSendSubViewEncodeFrameRate;
    tagVideoRecvMainViewDecodeFrameRate videoRecvMainViewDecodeFrameRate;
    tagVideoRecvSubViewDecodeFrameRate videoRecvSubViewDecodeFrameRate;
    tagVideoCaptureFrameRate videoCaptureFrameRate;
    tagVideoEncodeResolution videoEncodeResolution;
    tagVideoJitter videoJitter;
    tagAVGVideoSendMainViewCount videoSendMainViewCount;
    tagAVGAudioQualityInAV audioQualityInAV;
    tagCameraVFRenderInteval cameraVFRenderInteval;
    tagSubVFRenderInteval subVFRenderInteval;
    void FillPB(pb::VideoQuality* out) const;
};

// The machine, the application and the client's identity.
struct tagAVGBasicInfo {
    std::string sDeviceName;
    uint32_t dwDeviceType = 0;
    uint32_t dwCpuCount = 0;
    uint32_t dwLogicCpuCount = 0;
    std::string sCpuFreq;  // decimal MHz followed by "MHz"
    uint32_t dwCpuArch = 0;
    uint32_t dwCpuFeatures = 0;
    std::string sOSType;
    std::string sAPN;
    uint32_t dwNetType = 0;
    std::string sAppIdAt3rd;
    std::string sIdentifier;
    uint64_t ddwTinyID = 0;
    uint32_t dwAppInfoTag1 = 0;
    uint32_t dwAppInfoTag2 = 0;
    uint32_t dwAppID = 0;
    uint32_t dwSDKversion = 0;
    uint32_t dwEnterAnswerValue = 0;  // low 8 bits of the enter answer's field 12
    std::set<uint32_t> dwClientIP;    // client addresses, written ascending
    void FillPB(pb::BasicInfo* out) const;
};

// The room, the connection to its server, the enter and exit facts and the room's averages.
struct tagAVGConnectInfo {
    uint64_t ddwRoomID = 0;
    uint32_t dwMemberJoinCount = 0;
    std::string sMemberList;
    uint32_t dwStartMark = 0;
    uint32_t dwLoginWanIP = 0;
    uint32_t dwLoginWanPort = 0;
    uint32_t InterfaceIP = 0;
    uint32_t dwInterfacePort = 0;
    uint32_t dwConneted = 0;
    uint32_t dwEndResult = 0;
    uint32_t dwEnterroomTime = 0;  // s since 1970
    uint32_t dwExitroomTime = 0;   // s since 1970
    uint32_t dwRecStreamMs = 0;
    uint32_t dwPlayStreamMs = 0;
    uint32_t dwConnItem15 = 0, dwConnItem16 = 0, dwConnItem17 = 0, dwConnItem18 = 0, dwConnItem19 = 0,
             dwConnItem20 = 0;
    uint32_t dwTransportMode = 0;
    uint32_t dwConnItem22 = 0, dwConnItem23 = 0;
    uint32_t dwLastCmdResult = 0;
    uint32_t dwConnItem25 = 0;
    uint32_t dwDevInfoConst = 0;
    uint32_t dwConnItem27 = 0, dwConnItem28 = 0, dwConnItem29 = 0, dwConnItem30 = 0, dwConnItem31 = 0,
             dwConnItem32 = 0, dwConnItem33 = 0;
    uint32_t dwAvgRoomLoss = 0;  // sum over dwRoomStatCount updates
    uint32_t dwAvgHelloRtt = 0;  // sum over dwRoomStatCount updates (ms)
    uint64_t ddwErrcode = 10001;
    uint64_t ddwConnItem37 = 0, ddwConnItem38 = 0, ddwConnItem39 = 0;
    uint32_t dwConnItem40 = 0, dwConnItem41 = 0;
    uint32_t dwExitDurationMs = 0;
    uint32_t dwRoomStatCount = 0;  // room statistics updates
    void FillPB(pb::ConnectInfo* out) const;
};

// The whole content of one room's report.
struct tagAVGAllReportContent {
    uint32_t dwReportMark = 0;
    tagAVGBasicInfo basicInfo;
    tagAVGConnectInfo connectInfo;
    tagAVGAudioQuality audioQuality;
    tagAVGAudioVideoQuality audioVideoQuality;
    tagAVGVideoQuality videoQuality;
    tagIntServerDelay intServerDelay;
    tagJXCPUUsagRate jxCpuUsagRate;
    tagSysCPUUsageRate sysCpuUsageRate;
    tagRoomMemberCount roomMemberCount;
    // Overwrites every field of out that the content sets; all ten parts are marked present.
    void FillPB(pb::AllReportContent* out) const;
};

// A named time record of the debugging text.
struct tagAVGTempTime {
    std::string sName;
    uint64_t ddwBegin = 0;
    uint64_t ddwEnd = 0;
};

// The manager report record (zero-filled when created).
struct tagAVGManagerReportInfo {
    uint32_t dwLoginWanIP = 0, dwBusnessType = 0, dwScene = 0, dwMode = 0;
    uint64_t ddwAppID = 0, ddwTinyID = 0;
    uint32_t dwSDKversion = 0, dwNetType = 0, dwDeviceType = 0;
    std::string sAPN, sOSType, sDeviceName, sAPPversion, sReportVersion;
    uint64_t ddwRoomID = 0, ddwRoomIDEx = 0;
    uint32_t dwEnterroomTime = 0, dwExitroomTime = 0, InterfaceIP = 0, dwConneted = 0;
    uint64_t ddwErrcode = 0;
    uint32_t dwEndResult = 0;
    uint32_t dwisEnableBeauty = 0, nBeautyParam = 0, dwEnableFilterTimes = 0, dwEnablePendantTimes = 0,
             dwChangeVoiceTimes = 0, dwEnableScreenShareTimes = 0;
};

}  // namespace korvane::av::AVGReportContent
