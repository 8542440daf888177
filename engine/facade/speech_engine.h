#pragma once

#include <cstdint>

#include "engine/facade/engine_interfaces.h"
#include "engine/facade/engine_records.h"

namespace TE {

class CNetworkSink;
class IDeviceNotification;

// The engine's main interface ("zoft_qt"): start and stop, codec and packet settings, the
// device controls, network input and the voice-processing switches. Results: 0 success,
// 0x80000001 missing graph or argument, otherwise the graph's result.
class CSpeechEngine {
public:
    virtual int InitEngine() = 0;    // no effect: the start initialises
    virtual int UninitEngine() = 0;  // no effect: the stop uninitialises
    virtual int SetNotify(CSpeechNotify* sink) = 0;
    virtual int SetNetworkSink(CNetworkSink* sink) = 0;
    virtual int SetUserID(uint32_t idLow, uint32_t idHigh) = 0;
    virtual int SetPacketSpan(int ms) = 0;
    // The packet length the encoder packs (ms, whole 20 ms frames): what SetPacketSpan made of its
    // argument, 20 when it was given none; 0 without a graph.
    virtual int GetPacketSpan() = 0;
    virtual int StartEngine() = 0;
    virtual int StopEngine() = 0;
    virtual int SetAudioFormat(int rate, int channels) = 0;  // Hz, channels
    virtual int SetCodec(int codec, bool flag) = 0;
    virtual int SetBitRate(int rate, bool flag) = 0;  // bit/s
    virtual int SetPacketSizeInband(int frames, bool flag) = 0;
    virtual int SetPacketRedundance(int percent, bool flag) = 0;
    virtual int RequestFEC(int a, int b, int c, int d) = 0;
    virtual int SetRSPacketRedundance(int data, int parity, bool flag) = 0;
    // Rate-control kind of the encoder.
    virtual int SetCodecRateControlType(int type) = 0;
    virtual int GetSpeakerControl(CSpeakerControl** out) = 0;
    virtual int GetMicControl(CMicControl** out) = 0;
    virtual int EnableMic(bool on) = 0;
    virtual bool IsMicEnabled() = 0;
    virtual int EnableSpeaker(bool on) = 0;
    virtual bool IsSpeakerEnabled() = 0;
    virtual bool IsInDevStarted() = 0;
    virtual bool IsOutDevStarted() = 0;
    // 0 running and enabled, 1 running but switched off, 2 graph started without the device,
    // 3 no graph or graph stopped.
    virtual int GetInDevState() = 0;
    virtual int GetOutDevState() = 0;
    // Device arrival, loss and default changes go to sink (not owned).
    virtual int RegisterDeviceEvent(IDeviceNotification* sink) = 0;
    virtual int UnregisterDeviceEvent() = 0;
    // Network input, accepted once the engine has started (else dropped with 0).
    virtual int ReceiveNetPacket(uint8_t* buf, int length, uint32_t idLow, uint32_t idHigh, int* playDelay,
                                 uint32_t capTimeStamp, uint32_t sendSeq) = 0;
    virtual int ReceiveNetPacket(uint8_t* buf, int length, uint32_t idLow, uint32_t idHigh, int* playDelay,
                                 uint32_t capTimeStamp) = 0;
    virtual int ReceiveEOS(uint32_t idLow, uint32_t idHigh) = 0;
    virtual int ReceiveNetPacket(uint8_t* buf, int length) = 0;
    virtual int ReceiveEOS(uint32_t id) = 0;
    virtual int EnableDTX(bool on) = 0;
    virtual bool IsDTXEnabled() = 0;
    virtual int EnableVAD(bool on) = 0;
    virtual bool IsVADEnabled() = 0;
    virtual int EnableVADreport(bool on) = 0;
    virtual bool IsVADreported() = 0;  // true without a graph
    virtual int EnableAEC(bool on) = 0;
    virtual bool IsAECEnabled() = 0;
    virtual int EnableNS(bool on) = 0;
    virtual bool IsNSEnabled() = 0;
    virtual int EnableAGC(bool on) = 0;
    virtual bool IsAGCEnabled() = 0;
    virtual int ResetAGC() = 0;
    virtual int EnableStereoMix(bool on) = 0;
    virtual int GetCurSteMixState() = 0;
    virtual int SetSoftwareStereoMix(bool on) = 0;
    virtual int IsStereoMixExist() = 0;
    virtual int IsSoftMixEnable() = 0;
    virtual int GetCommunicateID(uint32_t& id) = 0;
    virtual int GetChildProcRunningState(unsigned long pid) = 0;
    virtual int ForceSetStereoMixByHook(bool on) = 0;
    virtual int GetSEAbilityProperty(void* out, int size) = 0;
    virtual int GetSEAbilityPropertySize(int* size) = 0;
    virtual int GetSEAbilityPropertyDec(void* out, int size) = 0;
    virtual int GetSEAbilityPropertySizeDec(int* size) = 0;
    virtual int GetRRStatisticsSize(int* size) = 0;
    // Receiver reports of up to *count senders (32-byte entries); *count := entries written.
    virtual int GetRRStatistics(SERReport_t* out, int* count) = 0;
    virtual int EnableRRStatistics(bool on) = 0;
    virtual bool IsRRStatisticsEnabled() = 0;
    virtual int SetSEAudioMTU(int bytes) = 0;
    virtual int SetJitterDropRate(int a, float b, int c, float d) = 0;
    virtual int SetJitterDelay(int a, int b, int c) = 0;  // ms
    virtual int SetJitterAdjustRate(float rate) = 0;
    virtual int SetJitterStatWindow(int window) = 0;
    virtual int SetJitterDuplicateCheck(int on) = 0;
    virtual int SetJitterAdjustThreshold(int threshold) = 0;
    // The graph's jitter statistics; 0x80000001 for a null record or without a graph.
    virtual int GetJitterStat(SEJitterStat_t* out) = 0;
    // Summary reports of the graph.
    virtual int GenFinalReport(SpeechEngineStatReport_t* out) = 0;
    virtual int GenReport(SpeechEngineStatReport_t* out) = 0;
    // Property record to named nodes: 0x80000002 when its size field is below 532 bytes.
    virtual int SetProperty(void* record) = 0;
    // Debug dumps of the named nodes, switched through property records.
    virtual int EnableDumpInputWave(bool on) = 0;
    virtual int EnableDumpOutputWave(bool on) = 0;
    virtual int EnableDumpVADData(bool on) = 0;
    virtual int SetDebugOutputPath(const char* path) = 0;
    virtual int SetupOutputDump(const char* a, const char* b, const char* c) = 0;
    virtual int SetSpeechMixCount(int count) = 0;
    virtual ~CSpeechEngine() = default;
};

}  // namespace TE
