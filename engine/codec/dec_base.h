#pragma once
// Base of the decoder wrappers: each holds at most one received frame, produces 16-bit PCM on
// request, conceals lost frames and counts concealed frames for the speech-break statistics.
#include <cstdint>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

// Exchanged with the automatic decoder on every GetFrame.
struct StatSyncData_t {
    uint8_t concealed;    // out: 1 when the PCM substitutes a lost frame
    uint8_t recover_fec;  // in (Opus): decode the held payload's in-band copy of the previous frame
    int32_t frames_left;  // out: further calls the held payload can serve
};

class CDecBase {
public:
    virtual ~CDecBase() = default;
    // Holds buf (a new reference; the previous one is released); 0.
    virtual int Decode(CDatBuf* buf);
    // Writes up to `bytes` bytes of PCM to out: the bytes written, 0 when there is nothing to give.
    virtual int GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) = 0;
    virtual int GetDecodeDelay() { return 0; }  // ms
    // Drops the held frame and returns to the initial state; 0.
    virtual int Reset() = 0;
    virtual int GetContiPlcNum() = 0;          // continuous-concealment count
    virtual void ContiPlcNumReset() = 0;       // clears both counters
    virtual int GetDecLostTotal_12sNum() = 0;  // concealed-frame total
    virtual int GetInternalFs() = 0;           // codec's internal rate, Hz
    virtual int Geterror() = 0;                // library's last error
    // Looks for in-band FEC data in a payload (*outLen: capacity of out on entry, bytes written on
    // return): 0 when found, or -1 when none.
    virtual int SearchInBandFec(const uint8_t* in, int len, uint8_t* out, int* outLen);

protected:
    CRefPtr<CDatBuf> m_pHeld;
};

}  // namespace TE
