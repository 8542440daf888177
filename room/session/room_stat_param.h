#pragma once
// The room's statistics record as the room logic keeps it at each hello (its traffic, losses, server
// and transport figures and the hello's member reports), with the audio part that the room fills from
// the audio statistics, and one decoder of it.
#include <cstdint>
#include <vector>

#include "room/session/me_audio_stat.h"

namespace korvane::av {

struct AudioDecodeParam {
    uint32_t decodeType = 0;
    uint32_t sampleRate = 0;  // Hz
    uint32_t channelCount = 0;
    uint64_t tinyId = 0;  // the member decoded
};

struct RoomStatParam {
    // From the room logic, as of the last hello sent.
    uint64_t tickCountBegin = 0, tickCountEnd = 0;  // the hello's period, monotonic ms
    const char* sdkVersion = "";
    uint16_t appCpu = 0, sysCpu = 0;  // hundredths of a percent
    uint32_t kbpsSend = 0;
    uint16_t sendLossRate = 0, sendLossRateUdt = 0;  // 1/10000
    uint32_t kbpsRecv = 0;
    uint16_t recvLossRateUdt = 0, recvLossRate = 0;  // 1/10000
    uint32_t udtUnsend = 0;                          // bytes
    uint32_t interfaceIp = 0;                        // IPv4, network order
    uint16_t interfacePort = 0;
    uint32_t clientIp = 0;  // IPv4, network order
    uint8_t isTcp = 0, isOc = 0;
    uint32_t rtt = 0;  // ms
    uint16_t sendMode = 0, recvMode = 0, sendQueue = 0, recvQueue = 0;
    uint8_t udtEnable = 0;                            // the server switched the reliable-UDP transport on
    uint32_t udtRecvHoldMs = 0;                       // how long received audio waits in the transport, ms
    uint32_t sendPacketRate = 0, recvPacketRate = 0;  // packets per second
    uint16_t recvGapAvg = 0;                          // the hello's receive gap average
    uint16_t sendLossValue2 = 0;                      // the hello answer's second up-link figure
    std::vector<MEReportDef> channelReports;          // the hello's per-member audio reports
    // Audio, from the audio statistics and the pushed audio parameters.
    uint32_t capSampleRate = 0, capChannelCount = 0;
    uint32_t encodeType = 0, encodeBitRate = 0, encodeVad = 0;
    uint32_t sendAudioLossRate = 0, sendJitter = 0, sendBitRate = 0, sendPktBitRate = 0;
    std::vector<AudioDecodeParam> decoders;
    uint32_t decoderCount = 0;       // 0 to 6
    uint32_t playDelay = 0;          // ms
    uint32_t recvAudioLossRate = 0;  // percent
    uint32_t recvAudio = 0;
    uint32_t arqLossBefore = 0, arqLossAfter = 0, arqBitsBefore = 0, arqBitsAfter = 0;
    uint32_t arqMaxCount = 0, arqAvgCount = 0, arqMaxCost = 0, arqAvgCost = 0;
    uint32_t arqRequests = 0, arqReceipts = 0;
    uint32_t netType = 0;
    uint32_t bandwidth = 0;  // bit/s
    uint32_t qosSampleRate = 0, qosCodecType = 0, qosBitRate = 0;
    uint8_t aec = 0, agc = 0;
    uint32_t fecOn = 0, qosVad = 0, packMs = 0, fecN = 0, fecM = 0;
    uint32_t jitterControl = 0, jitterMin = 0, jitterMax = 0, ds = 0;
    uint8_t arq = 0;
    uint32_t audioCategory = 0;
};

}  // namespace korvane::av
