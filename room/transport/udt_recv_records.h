#pragma once
// Records of the transport's receive side: the head facts the host parses out of a packet, one
// received packet, the channel key, a loss-request item and the statistics records the host reads.
// Ticks and timestamps are ms; loss rates hundredths of a percent.
#include <cstdint>

#include "room/transport/udt_interfaces.h"
#include "room/transport/udt_ref_count.h"

// Head facts of one packet, filled by the host (zeroed before the call).
struct tagUdtPacketHeadInfo {
    uint8_t cHeadLen = 0;
    uint8_t cMediaType = 0;  // 1 audio
    uint8_t cFrameType = 0;  // 0: a packet of an I frame
    uint8_t cPkgIdx = 0;
    uint8_t cPkgCount = 0;
    uint8_t cFecCount = 0;
    uint8_t cFrameIdx = 0;
    uint8_t cGopIdx = 0;
    uint32_t dwDataTimeStamp = 0;  // media timestamp, ms
};

// The receiver's figures (GetRecvInfo).
struct tagRecvInfo {
    uint32_t dwChnNum = 0;
    uint32_t dwMaxDownLoss = 0;
    uint32_t dwMinDownLoss = 0xFFFFFFFF;
    uint32_t dwCurDownLoss = 0;
    uint32_t dwChnClearCnt = 0;
};

// One channel's figures (GetRecvChnInfo).
struct tagRecvChnStatInfo {
    uint64_t llAccount = 0;
    uint32_t dwSubType = 0;
    uint32_t dwRecvTimeElp = 0;  // ms from the channel's first packet to its first I-frame packet
    uint32_t dwFrmElp = 0;
    uint32_t dwFirstCanDec = 0;        // the first completed I frame was decodable (1) or not (0)
    uint32_t dwCanDecodedTimeElp = 0;  // ms to the first decodable I frame
    uint32_t dwConfMin = 0;
    uint32_t dwConfMax = 0;
    uint32_t dwRealMin = 0;
    uint32_t dwRealMax = 0;
    uint32_t dwRealAvg = 0;
    uint32_t dwTarget = 0;  // the sender's last target delay, ms
    uint32_t dwSkipNum = 0;
    uint32_t dwStampErrCnt = 0;
    uint32_t dwTotalRecv = 0;
    uint32_t dwTotalLoss = 0;
    uint32_t dwTotalReqFail = 0;
    uint32_t dwDataLen = 0;  // the sender's last buffered media, ms
    uint32_t dwHoldMs = 0;   // how long released packets waited in the receiver, smoothed, ms
};

// A channel: one sender's stream of one sub type.
struct tagInPktKey {
    uint64_t llAccount = 0;
    uint8_t cSubType = 0;
    bool operator<(const tagInPktKey& other) const {
        return llAccount != other.llAccount ? llAccount < other.llAccount : cSubType < other.cSubType;
    }
    bool operator==(const tagInPktKey& other) const = default;
};

// One item of a loss request handed to the host.
struct tagReplyData {
    uint64_t llAccount = 0;
    uint8_t cSubType = 0;
    uint32_t dwSenerSeq = 0;
    uint8_t cFlag = 0;
};

// One received packet.
struct tagDataPacket {
    uint32_t dwSenerSeq = 0;   // the sender's sequence within the stream
    uint32_t dwTimeStamp = 0;  // media timestamp, ms
    uint64_t llAccount = 0;
    uint32_t dwSeq = 0;  // sequence of the transport head (downlink sequence)
    udtns::VUDTPtr<IUDTRawData> pPacket;
    uint32_t dwRecvTick = 0;
    uint8_t cSubType = 0;
    uint8_t cPreLost = 0;  // sender sequences missing right before this one
    uint8_t cGopIdx = 0, cFrameIdx = 0, cPkgIdx = 0, cFrameType = 0, cPkgCount = 0, cFecCount = 0;
    uint8_t cFrmLost = 0;      // packets of this frame missing before it
    uint8_t cPreLostDone = 0;  // the pre-lost count was computed once
    uint8_t cLastOfFrame = 0;
    uint16_t wPkgIdxLeft = 0;  // packets of the frame after this one
    uint16_t wReqCnt = 0;      // loss-request rounds made for this packet
    uint32_t dwLastReqTick = 0;
};

// Sub types of the media streams.
enum : uint8_t {
    kUdtSubNone = 0,  // version-1 heads
    kUdtSubAudio = 1,
    kUdtSubMainVideo = 2,
    kUdtSubSmallVideo = 3,
    kUdtSubSubVideo = 7,
};

inline bool IsUdtVideoSubType(uint8_t subType) {
    return subType == kUdtSubMainVideo || subType == kUdtSubSmallVideo || subType == kUdtSubSubVideo;
}
