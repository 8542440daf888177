#pragma once
// The room stack's plain report and control records: the hello's audio and video reports, the
// control push's audio, video and transport settings, member states, the address redirect, and the
// audio-route and room-sharing requests. Members keep the protocol's names; u32 unless noted.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "room/session/me_audio_stat.h"

namespace korvane::av {

// The audio report of one hello period.
struct tagAudioReportState {
    virtual ~tagAudioReportState() = default;
    uint32_t dwRecvExpect = 0;
    uint32_t dwRecved = 0;
    uint32_t dwLossTime = 0;
    uint32_t dwLossModel = 0;
    uint32_t dwDelay = 0;  // ms
    uint32_t dwBytes = 0;
    uint32_t dwJitter = 0;  // ms
    uint32_t dwMicStatus = 0;
    uint32_t dwQuality0 = 0;
    uint32_t dwQuality1 = 0;
    std::unique_ptr<MEReportDef[]> pChannelInfo;  // dwChannelCount reports
    uint32_t dwChannelCount = 0;
    uint32_t dwEncBr = 0;
    uint32_t dwEncPktBr = 0;
    uint32_t dwAudioFlags = 0;  // flag word packed by the session
    uint32_t dwInDevMeterVal = 0;
    uint32_t dwOutDevMeterVal = 0;
    uint32_t dwStatValue = 0;
    uint32_t dwLossRateBeforeArq = 0;  // hundredths of a percent
    uint32_t dwLossRateAfterArq = 0;
    uint32_t dwBitRateBeforeArq = 0;
    uint32_t dwBitRateAfterArq = 0;
    uint32_t dwArqMaxReqCounts = 0;
    uint32_t dwArqAvgReqCounts = 0;
    uint32_t dwArqMaxCostTime = 0;  // ms
    uint32_t dwArqAvgCostTime = 0;  // ms
    uint32_t dwArqRequestCount = 0;
    uint32_t dwArqReceiveCount = 0;
};

// The video report of one hello period; only the three named members are sent. The encoder and
// decoder state arrays of the message are never filled by this client.
struct tagVideoReportState {
    virtual ~tagVideoReportState() = default;
    uint32_t dwValue1 = 0, dwValue2 = 0, dwValue3 = 0, dwValue4 = 0, dwValue5 = 0, dwValue6 = 0, dwValue7 = 0;
    uint32_t uint32_up_lost = 0;
    uint32_t dwValue11 = 0, dwValue12 = 0, dwValue13 = 0, dwValue14 = 0;
    uint32_t uint32_send_total_pkg = 0;
    uint32_t uint32_send_real_pkg = 0;
};

// One element of the hello answer's report list; nothing is copied into it.
struct tagReportRes {};

// One member state.
struct tagUserInfo {
    uint64_t u64Uin = 0;     // tiny id
    uint8_t flag = 0;        // state flags
    uint8_t cState = 0;      // second state byte
    uint16_t wChange = 0;    // change kind of the binary member-change push
    uint32_t uConnUser = 0;  // non-zero for a member of a shared room
};

// Audio settings of the control push.
struct tagAudioControl {
    uint32_t dwSampleRate = 0;
    uint32_t dwCodecType = 0;
    uint32_t dwChannels = 0;
    uint32_t dwBitRate = 0;
    uint32_t dwPacketSpan = 0;
    uint32_t dwPacketRedundance = 0;
    uint32_t dwRSParam2 = 0;
    uint32_t dwRSParam1 = 0;
    uint32_t dwRateCtrlType = 0;
    uint32_t dwAudioMTU = 0;
    uint8_t bAEC = 0, bAGC = 0, bNS = 0, bDTX = 0, bVAD = 0, bRRStat = 0;
    uint32_t dwJBM1 = 0, dwJBM2 = 0, dwJBM3 = 0, dwJBM0 = 0;
    uint8_t bRS = 0;
    uint8_t bArq = 0;
    uint32_t dwArqMode = 0;
    uint32_t dwMode = 0;
    uint32_t dwVar = 2500;
    uint32_t dwAvg = 100;
    uint32_t dwFactor = 5;
    uint32_t dwArqDl = 2000;
    uint32_t dwReqCnt = 20;
    uint32_t dwJitFac = 15;
    uint32_t dwGap = 0;
    uint32_t dwJDelay = 2000;
    uint32_t dwKth = 25;
};

// One video view: 34 values the client only carries.
struct tagViewStruct {
    uint32_t dwValue[34] = {};
};

// Video settings of the control push; a view is null when the push has none.
struct tagVideoControl {
    virtual ~tagVideoControl() = default;
    std::unique_ptr<tagViewStruct> pView1;
    std::unique_ptr<tagViewStruct> pView2;
    std::unique_ptr<tagViewStruct> pView3;
};

// Transport settings of the control push.
struct tagNetControl {
    uint32_t dwSendQ = 0;
    uint32_t dwMinResend = 0;
    uint32_t dwMaxResend = 0;
    uint32_t dwRTTDelta = 0;
    uint32_t dwReget1 = 0;
    uint32_t dwReget2 = 0;
    uint32_t dwGetTimeout = 0;
    uint32_t dwRecvQ = 0;
    uint32_t dwNormalDelay = 0;
    uint32_t dwEnable = 0;
    uint32_t dwMaxResendCnt = 0;
    uint32_t dwTimerResendCnt = 0;
    uint32_t dwCongestion = 0;
    uint32_t dwCwndLossRate = 0;
    uint32_t dwCwndDownFactor = 0;
    uint64_t ullCwndUpTable = 0;
    uint32_t dwCwndMin = 0;
    uint32_t dwMinCwndMax = 0;
    uint32_t dwRTOFactor = 0;
    uint32_t dwOutDelay = 0;
    uint32_t dwMinDelay = 0;
    uint32_t dwMode = 0;
    uint32_t dwPushGopN = 0;
    uint32_t dwCongestionLen = 0;
    uint32_t dwCwndLossRateAfterUDT = 0;
    uint32_t dwRecvMaxResendCnt = 0;
    uint32_t dwScanTime = 0;
    uint32_t dwTimeDelta = 0;
    uint32_t dwMinLossResend = 0;
    uint32_t dwResendCtrl = 0;
    uint32_t dwChangeRange = 0;
    uint32_t dwChangeVal = 0;
    uint32_t dwExtBig = 0;
    uint32_t dwExtSmall = 0;
    uint32_t dwJittFactor = 0;
    uint32_t dwExWaitFactor = 0;
    uint32_t dwStepFactor = 0;
    uint32_t dwResetTlVal = 0;
};

struct tagAudioUserInfo {
    uint64_t u64Uin = 0;
    uint32_t dwFlag = 0;
};

// Server audio route request (command 0x187).
struct tagBlackListAction {
    uint64_t uint64_src_account = 0;
    uint32_t cover_flag = 0;
    uint32_t uint32_opr_all = 0;
    std::list<tagAudioUserInfo> recv_list;
    uint32_t uint32_send_flag = 0;
    uint32_t uint32_send_all_flag = 0;
    std::list<tagAudioUserInfo> send_list;
};

// Room sharing request (command 0x209).
struct tagReqRoomConnAction {
    uint32_t dwRoomID = 0;
    uint64_t u64Uin = 0;
    std::string strAuth;
};

// The address-redirect push.
struct tagS2CIpRedirectReq {
    std::string strIP;  // address text
    uint32_t dwRedirectType = 0;
};

}  // namespace korvane::av
