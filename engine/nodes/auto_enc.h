#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/codec/enc_base.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The automatic encoder node ("AutoEnc"): picks an encoder row for the input format and the
// configured codec, applies the codec settings and gives one codec frame per packed frame with
// what the packet builder needs (duration, energy, timestamps, type announcements).
class CAutoEnc : public CXFormParserBase {
public:
    CAutoEnc();
    ~CAutoEnc() override;

    // Index 0..8: the PCM type of that table row; 3 past it.
    int GetInputType(int index, CParStrmType** out) override;
    // Accepts a type without details, or PCM matching a row's rate, channels, bits and duration.
    int CheckInputType(CParStrmType* type) override;
    // Index 0: the audio type of the selected row (or of the row a selection gives, or row 0).
    int GetOutputType(int index, CParStrmType** out) override;
    int CheckOutputType(CParStrmType* type) override;
    using CXFormParserBase::GetInputType;
    using CXFormParserBase::GetOutputType;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;   // 1 x 3840 bytes
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;  // 1 x 1060 bytes
    int StartParser() override;
    int StopParser() override;
    int ProcessInput(int pin, CDatBuf* buf) override;
    // 3 with a frame, 4 with nothing pending, -1 while in-band frames are being collected.
    int ProcessOutput(int pin, CDatBuf* buf) override;

    // Settings from the graph; each requests a reconfiguration at the next frame.
    void SetPacketSizeInband(int n, bool singleFrame);  // 20 ms frames per codec frame, 1..5
    void SetCodec(int codecId, bool firstMatch);
    void SetBitRate(int bitRate, bool useTable);  // bit/s
    void SetInternalSampleRate(int rate);         // Hz
    void SetComplexity(int complexity);
    void SetPacketRedundance(int n, bool off);
    void SetRSPacketRedundance(int dataPackets, int redundancyPackets);
    void EnableEnergyReport(bool on);
    // Makes a fresh encoder at the next input (a new network peer starts from a clean state).
    void RequestRecreate() {
        m_bRecreate = true;
        m_bReconfigure = true;
    }
    uint16_t GetFrameEnergy() const { return m_nEnergy; }
    // The configured codec id (0 before SetCodec) and in-band frame count.
    int GetCodec() const { return m_nCodecId; }
    int GetPacketSizeInband() const { return m_nInband; }

    int GetError() const { return m_nError; }
    int GetEncodeError() const { return m_nEncodeError; }
    int GetRow() const { return m_nRow; }
    CEncBase* GetEncoder() const { return m_pEnc.get(); }

private:
    enum class Stage { Idle, Applied, Announce };

    int SelectCodec();
    // Creates the encoder of the selected row and reports it to the statistics.
    void CreateEncoder();
    void ApplySettings();
    int DerivedBitRate() const;
    int DerivedInternalSampleRate() const;
    int DerivedComplexity() const;
    int DerivedInband() const;
    int DerivedRedundance() const;
    CRefPtr<CParStrmType> RowOutputType(int row) const;

    std::unique_ptr<CEncBase> m_pEnc;
    int m_nRow = -1;
    CSysLock m_oParamLock;
    std::atomic<bool> m_bReconfigure{false};  // set by the setters on any thread
    std::atomic<bool> m_bRecreate{false};
    int m_nCodecId = 0;
    bool m_bFirstMatch = true;
    int m_nBitRate = 0;
    bool m_bUseTable = true;
    int m_nInternalSampleRate = 0;
    int m_nComplexity = 1;
    int m_nInband = 0;
    bool m_bSingleFrame = true;
    int m_nRedundance = 0;
    bool m_bRedundanceOff = true;
    int m_nRSData = 0;
    int m_nRSRedundancy = 0;
    std::atomic<bool> m_bEnergy{false};  // set on any thread, read by the processing one
    uint16_t m_nEnergy = 0;
    bool m_bOutputPending = false;
    bool m_bEosPending = false;
    bool m_bNewTypePending = false;
    Stage m_eStage = Stage::Idle;
    int64_t m_llInTime = 0;  // 100 ns
    uint32_t m_nStamp = 0;   // ms
    int64_t m_llPacketTime = 0;  // 100 ns: the first frame of the packet under way
    // The frames per packet taken with the settings last applied, under the parameter lock: the
    // processing thread reads it while the setters may change what it came from.
    int m_nAppliedInband = 1;
    // The frame count the packet builder was last told (on a type or settings announcement).
    int m_nCarriedInband = 0;
    int m_nEncDelay = 0;  // ms
    int16_t m_peaks[5] = {};
    int m_nPeakSlot = 0;
    int m_nPeakFrames = 0;
    int m_nError = 0;
    int m_nEncodeError = 0;
};

}  // namespace TE
