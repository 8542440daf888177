#pragma once
// The client's ability option (tagAVGAbilityOption with its limits and special parameters), sent with
// enter room (0x109) and change ability (0x1B9), and the server's answer (tagAbilityOptionRes).
// 0xFFFFFFFF in a special-parameter value or in the general role type means "not set" and keeps the
// value off the wire; 0 is sent.
#include <cstdint>
#include <list>
#include <memory>

#include "room/transport/udt_interfaces.h"
#include "runtime/base/strutf16.h"
#include "runtime/base/strutf8.h"
#include "runtime/bin/bi_records.h"
#include "runtime/bin/st_obj.h"

namespace korvane::av {

inline constexpr uint32_t kAbilityNotSet = 0xFFFFFFFF;

// The local CPU as the ability option describes it.
struct tagCPULimit {
    uint32_t dwMHz = 0;       // clock, MHz
    uint64_t u64ID = 0;       // CPU type number
    uint32_t dwCount = 0;     // physical cores
    uint64_t u64InstSet = 0;  // instruction-set flags (0 here)
    uint32_t dwCacheL2 = 0;   // bytes
    uint32_t dwCacheL3 = 0;   // bytes
    xp::strutf8 strName;      // brand text
    xp::strutf8 strText2;
    xp::strutf8 strDevName;  // device model
    xp::strutf8 strText4;
    xp::strutf8 strText5;
    xp::strutf8 strText6;

    // Copies all six numbers and all six texts.
    void CopyFrom(const tagCPULimit& other);
};

struct tagGeneralLimit {
    uint8_t bTCP = 0;   // non-zero: TCP link to the room server
    uint8_t cPeer = 0;  // network access type
    uint8_t cClientType = 0;
    uint32_t dwDevice = 0;  // device class
    uint32_t dwGeneralRoleType = kAbilityNotSet;
    xp::strutf8 strOS;
    xp::strutf8 strClientVersion;
    tagCPULimit limitCPU;
};

struct tagAudioLimit {
    uint32_t dwCheckInfo = 0;
    uint32_t dwVersion = 0;
    uint32_t dwChannel = 0;
    tag_bi_buf bufEncode;
    tag_bi_buf bufDecode;
};

struct tagVideoFormat {
    uint32_t dwValue[3] = {};
};

struct tagVideoCodecLimit {
    uint32_t dwValue[9] = {};
};

struct tagVideoPAC {
    uint32_t dwValue[4] = {};
};

struct tagCameraLimit {
    uint32_t dwSource = 0;
    xp::strutf8 strName;
    std::list<tagVideoFormat> vecFormat;
};

struct tagVideoLimit {
    static constexpr int kCodecLimitCount = 10;

    virtual ~tagVideoLimit() = default;
    std::unique_ptr<tagCameraLimit> pCameraLimit;  // null: no camera
    uint32_t dwWidth = 0, dwHeight = 0, dwArq = 0, dwKalman = 0, dwQStar = 0, dwHwacc = 0, dwFECType = 0;
    tagVideoCodecLimit arrCodecLimit[kCodecLimitCount];
    std::unique_ptr<tagVideoPAC[]> pVideoPAC;  // dwVideoPACCount rows
    uint32_t dwVideoPACCount = 0;
    tag_bi_buf bufData1, bufData2, bufData3, bufData4;
};

// Transport special parameters: fourteen values in wire order (1..14).
struct tagSpeciUDTParam {
    uint32_t dwSendq = 0, dwMinResend = 0, dwMaxResend = 0, dwRtt = 0, dwReget1 = 0, dwReget2 = 0,
             dwTimeout = 0, dwRecvq = 0, dwFlag = 0, dwResendCnt = 0, dwTimerResendCnt = 0, dwSwitch = 0,
             dwTimelineDelta = 0, dwParam14 = 0;
};

// Video special parameters: eighteen values in wire order (1..18).
struct tagSpeciVidParam {
    uint32_t dwProto = 0, dwWidth = 0, dwHeight = 0, dwFps = 0, dwBitrate = 0, dwMaxqp = 0, dwMinqp = 0,
             dwGop = 0, dwQClearswh = 0, dwQCleargrade = 0, dwFecswh = 0, dwMaxwidth = 0, dwMaxheight = 0,
             dwMaxbitrate = 0, dwMinbitrate = 0, dwSmallVideSwh = 0, dwAnchorType = 0, dwParam18 = 0;
};

// Audio special parameters: fourteen values in wire order (1..14).
struct tagSpeciAudParam {
    uint32_t dwCodec = 0, dwFs = 0, dwCh = 0, dwDuration = 0, dwBitrate = 0, dwAecFlag = 0, dwAgcFlag = 0,
             dwAnsFlag = 0, dwVadFlag = 0, dwFecFlag = 0, dwSpJitterMinmaxDelayMs = 0,
             dwSpJitterMaxmaxDelayMs = 0, dwSpJitterDropScalefactor = 0, dwSpJitterMinDelayMs = 0;
};

struct tagSpeciParam {
    std::unique_ptr<tagSpeciUDTParam> pUDTParam;  // null: absent
    std::unique_ptr<tagSpeciVidParam> pVidParam;
    std::unique_ptr<tagSpeciAudParam> pAudParam;
};

struct tagAVGAbilityOption : public tag_st_obj {
    uint32_t dwFlags = 0;  // presence word of the older tag-length-value form (logged, never coded here)
    // Sections of the older tag-length-value form, empty unless that form is used.
    uint8_t cSection10 = 0;     // the single byte of section 10
    tag_bi_buf bufSection[9];   // raw sections 2 to 9 (the ninth unused)
    xp::strutf16 strSection12;  // the text of section 12
    tag_bi_buf bufExtra[5];     // five further raw buffers
    tagGeneralLimit limitGeneral;
    tagAudioLimit limitAudio;
    tagVideoLimit limitVideo;
    tagSpeciParam limitSpeci;
};

struct tagVideoLimitRes {
    uint32_t dwValue = 0;
};

// The server's answer about abilities: the video limit result and the transport's two skip tables.
struct tagAbilityOptionRes {
    virtual ~tagAbilityOptionRes() = default;
    std::unique_ptr<tagVideoLimitRes> pVideoLimitRes;
    std::unique_ptr<tagUDTSkipInfo[]> pSkipInfo;  // nSkipInfoCount rows
    int32_t nSkipInfoCount = 0;
    std::unique_ptr<tagUDTSkipInfo[]> pMicSkipInfo;  // nMicSkipInfoCount rows, microphone stream
    int32_t nMicSkipInfoCount = 0;
};

}  // namespace korvane::av
