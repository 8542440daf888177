#pragma once

#include <cstdint>
#include <memory>

#include "engine/codec/dec_base.h"
#include "platform/silk/silk_sdk.h"

namespace TE {

// SILK frames (a 16-bit little-endian length, then 1 to 5 SILK frames) through the speech codec
// SDK; one 20 ms frame per GetFrame.
class CSILKDec : public CDecBase {
public:
    // Allocates and initialises the SDK state; the output rate is sampleRate (Hz).
    void CreateDec(int sampleRate);
    bool HasDecoder() const { return m_pState != nullptr; }

    // Sets the concealment budget to the frames of the last payload, then holds buf.
    int Decode(CDatBuf* buf) override;
    // One 20 ms frame at the output rate (the requested length is not used): its byte count.
    int GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) override;
    int Reset() override;
    int GetContiPlcNum() override { return m_nConti; }
    // Clears both counters and the reported internal rate; keeps the run state.
    void ContiPlcNumReset() override;
    int GetDecLostTotal_12sNum() override { return m_nTotal; }
    int GetInternalFs() override { return m_nInternalFs; }
    int Geterror() override { return m_nError; }
    // Finds the previous packet's redundancy (LBRR) in a payload and writes it as a SILK frame
    // (16-bit LE length and bytes); 0 when found, else -1.
    int SearchInBandFec(const uint8_t* in, int len, uint8_t* out, int* outLen) override;

private:
    void Count(bool concealed, int framesLeft);

    std::unique_ptr<uint8_t[]> m_pState;
    ZOFT_SKP_SILK_SDK_DecControlStruct m_oCtrl = {};
    int m_nError = 0;
    int m_nFrameIdx = 0;    // frames of the held payload already returned
    int m_nPlcBudget = 1;   // concealment calls left for a lost payload
    int m_nLastFrames = 1;  // frames per payload of the last payload decoded
    int m_nInternalFs = 0;  // Hz, as reported since the last counter reset
    int m_nLastInternalFs = 0;
    // Speech-break counters: total, continuous, run length, in-run flag, position, start flags,
    // frame duration (20 ms units) of the last good buffer.
    int m_nTotal = 0;
    int m_nConti = 0;
    int m_nRun = 0;
    bool m_bInRun = false;
    int m_nPos = 0;
    bool m_bA = false;
    bool m_bB = false;
    int m_nDur = 1;
};

}  // namespace TE
