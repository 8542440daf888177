#pragma once

// The small interfaces the facade answers besides its main one, each fetched by its string id.
// Every one is a thin view: without a voice graph it answers as stated, otherwise the graph does.

#include <cstdint>

#include "engine/facade/engine_records.h"

// Retransmission settings and the SDK's request function, as the decoding channels declare them
// (the decoders' header is not included here: it brings the decoders' records along).
struct stArqParam;
using ArqRequestFunc = int (*)(uint32_t* idLow, uint32_t* idHigh, uint32_t* count, uint32_t* sequences,
                               void* reserved, void* context);

namespace TE {

struct JITTERInfo_t;
struct tagAECInfo_t;

// Kind of information handed to the graph by InfoRecv; the graph gives the values their meaning.
enum EInfoType : int32_t;

// "zoft_apv": auxiliary-input level and the accompaniment's system volume (0x80000001 without a graph).
class CZOFTHookSystemVolume {
public:
    virtual int GetLevel(uint32_t* level) = 0;
    virtual int SetAccompanySystemVolume(uint32_t volume) = 0;
    virtual int GetAccompanySystemVolume(uint32_t& volume) = 0;

protected:
    ~CZOFTHookSystemVolume() = default;
};

// "zoft_codec_config": encoder settings (0x80000001 without a graph).
class CZOFTCodecConfig {
public:
    virtual int SetInternalSampleRate(int rate, bool flag) = 0;  // Hz
    virtual int SetComplexity(int complexity, bool flag) = 0;
    virtual ~CZOFTCodecConfig() = default;
};

// "zoft_ModuleReport": the graph's module report array (owned by the graph).
class CZOFTModuleReport {
public:
    virtual int GetModuleReportInfo(uint32_t** out) = 0;

protected:
    ~CZOFTModuleReport() = default;
};

// "zoft_JitterInfo": jitter-buffer statistics and delay limits (0x80000001 without a graph).
class CZOFTJitterCtrl {
public:
    virtual int GetJitterInfoSize(int* size) = 0;
    virtual int GetJitterInfoStatistic(JITTERInfo_t* out, int* count) = 0;
    virtual int SetJitterMinDelay(int ms) = 0;
    virtual int SetJitterMaxDelayThreshold(int a, int b, int c) = 0;

protected:
    ~CZOFTJitterCtrl() = default;
};

// "zoft_fecconfig": merged-packet mode (0 without a graph).
class CZOFTFecConfig {
public:
    virtual int FecSetMergePacketMode(bool on) = 0;

protected:
    ~CZOFTFecConfig() = default;
};

// "zoft_DSPctrl": named signal-processing options (0x80000001 without a graph).
class CZOFTDSPCtrl {
public:
    virtual int SetDSPOption(const char* name, void* value, int size) = 0;
    virtual int SetDSPParameter(const char* module, const char* key, float value, int flag) = 0;
    virtual int GetDSPParameter(const char* name, void* out, int size) = 0;
    virtual int GetPESVinfo(char* a, char* b, int size, float* value) = 0;

protected:
    ~CZOFTDSPCtrl() = default;
};

// "zoft_enable_speaker_by_id": play or silence one member; clear the receive state of all others.
class CZOFTEnableSpeakerByUid {
public:
    virtual int EnableSpeakerByUid(bool enable, uint32_t idLow, uint32_t idHigh) = 0;
    // 0 and nothing else for a null list.
    virtual int WhiteListClearAudioRecvState(uint32_t* idLow, uint32_t* idHigh, uint32_t count) = 0;

protected:
    ~CZOFTEnableSpeakerByUid() = default;
};

// "zoft_loopback": the local loopback point of the data observer; needs no graph.
class CZOFTLoopback {
public:
    virtual bool EnableLoopback(bool on) = 0;
    virtual bool IsEnableLoopback() = 0;
    virtual int GetLoopbackBufCapacity() = 0;  // bytes
    virtual int GetLoopbackBuffedSize() = 0;   // bytes
    virtual int GetSystemIobufTimeByMs() = 0;  // ms

protected:
    ~CZOFTLoopback() = default;
};

// "zoft_methods": by-name and by-index graph methods (-1 without a graph or for an unknown name).
class CZOFTMethods {
public:
    virtual int call_method_name(const char* name, void* arg, int size) = 0;
    virtual int call_method_name_noarg(const char* name) = 0;
    virtual int call_method_id(uint32_t id, void* arg, int size) = 0;
    virtual int call_method_id_noarg(uint32_t id) = 0;

protected:
    ~CZOFTMethods() = default;
};

// "zoft_AecInfo": echo-canceller statistics and options (0x80000001 without a graph).
class CZOFTAecCtrl {
public:
    virtual int GetAecInfoStatistic(tagAECInfo_t* out) = 0;
    virtual int SetAecOption(const char* name, void* value, int size) = 0;
    virtual int GetAecOption(const char* name, void* out, int size) = 0;

protected:
    ~CZOFTAecCtrl() = default;
};

// "zoft_spatializer": positions of members around the listener (-1 / false without a graph).
class CZOFTSpatializer {
public:
    virtual int SetSpatializerResourcePath(const char* path, int length) = 0;
    virtual int EnableSpatializer(bool on) = 0;
    virtual bool IsEnableSpatializer() = 0;
    // Degrees, degrees, distance.
    virtual int UpdateSpatializer(uint32_t idLow, uint32_t idHigh, float azimuth, float elevation,
                                  float distance) = 0;
    virtual int UpdateSpatializer_xyz(uint32_t idLow, uint32_t idHigh, float x, float y, float z) = 0;

protected:
    ~CZOFTSpatializer() = default;
};

// "zoft_InfoRecv": outside information for the graph; -1 once the engine is uninitialised.
class CZOFTInfoRecv {
public:
    virtual int InfoRecv(EInfoType type, void* data, int size) = 0;

protected:
    ~CZOFTInfoRecv() = default;
};

// "zoft_energyreport": per-frame energy of the sent voice (0x80000001 without a graph).
class CZOFTEnergyReport {
public:
    virtual int EnableEnergyReport(bool on) = 0;
    virtual int GetFrameEnergy() = 0;

protected:
    ~CZOFTEnergyReport() = default;
};

// "zoft_arq": retransmission requests of lost packets.
class CZOFTArq {
public:
    virtual int SetRttValue(uint32_t rttMs) = 0;
    virtual int EnableZoftArq(bool on) = 0;
    virtual int SetZoftArqParam(stArqParam* param) = 0;
    // Accepted and left unchanged with a graph: the mode is fixed.
    virtual int SetZoftArqMode(int mode) = 0;
    virtual int GetZoftArqInfoSize(int* size) = 0;  // 0 without a graph
    // Retransmission reports of up to *count senders (100-byte entries, member id first);
    // *count := entries written. 0 and nothing written without a graph.
    virtual int GetZoftArqStat(ArqReport_t* out, int* count) = 0;
    virtual int RegisterARQFunc(ArqRequestFunc fn, void* context) = 0;

protected:
    ~CZOFTArq() = default;
};

// "zoft_rsfec": forward-error-correction statistics per sender (0x80000001 without a graph).
class CZOFTRsFEC {
public:
    virtual int GetFECStatisticsSize(int* size) = 0;
    // Up to *count entries of 36 bytes; *count := entries written; *groupFailures: the share of
    // groups the correction could not repair.
    virtual int GetFECStatistics(RSFECReport_t* out, int* count, uint32_t* groupFailures) = 0;
    // The entry of one sender at out[0]; *count := 1 when found, else 0.
    virtual int GetFECStatisticsUID(uint32_t idLow, uint32_t idHigh, RSFECReport_t* out, int* count) = 0;

protected:
    ~CZOFTRsFEC() = default;
};

// "zoft_ios_audio_route": the audio route of a mobile platform (0x80000001 without a graph).
class CZOFTiOSAudioRoute {
public:
    virtual int SetAudioRoute(ZoftiOSAudioRoute route) = 0;
    // Describes the current route as text into text (size bytes).
    virtual int GetAudioRoute(char* text, int size) = 0;
    virtual ~CZOFTiOSAudioRoute() = default;
};

// "zoft_SpeechBreakDetect": speech breaks of every sender over the last window.
class CZOFTSpeechBreakDetect {
public:
    // *count: on entry the room of out (entries), on return the entries written (at most 40).
    // 0x80000001 without a graph or for null arguments.
    virtual int GetSpeechBreakInfo_Multi(QTSTSpeechBreakStat* out, int* count) = 0;

protected:
    ~CZOFTSpeechBreakDetect() = default;
};

}  // namespace TE
