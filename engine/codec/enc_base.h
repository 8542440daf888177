#pragma once
// Base of the encoder wrappers: an encoder holds one 20 ms PCM buffer at a time and then writes
// at most one codec frame. Encoders that pack several frames in-band collect input and give 0
// until the packed frame is complete.
#include <cstdint>
#include <span>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"

namespace TE {

class CEncBase {
public:
    virtual ~CEncBase() = default;
    // Holds buf (a new reference; the previous one is released); 0.
    virtual int EncodeFrame(CDatBuf* buf);
    // Writes at most one codec frame to out (capacity bytes): the bytes written, 0 when there is
    // no frame to give. Only the AAC encoder writes *sampleTs (samples).
    virtual int GetEncoded(uint8_t* out, int capacity, int64_t* sampleTs) = 0;
    virtual int GetEncodeDelay() { return 0; }  // ms
    virtual int ResetEncoder() = 0;
    virtual int SetBitRate(int bitRate) = 0;              // bit/s
    virtual int SetInternalSampleRate(int) { return 0; }  // Hz
    virtual int SetComplexity(int) { return 0; }
    // 20 ms frames per codec frame. An encoder that packs several frames takes a new count at the
    // first frame of the next packet, once the packet under way is complete.
    virtual int SetPacketSizeInband(int n) = 0;
    // Whether the encoder packs the in-band count of 20 ms frames into each codec frame (the others
    // code one input buffer a frame whatever the count).
    virtual bool PacksFrames() const { return false; }
    // 20 ms frames taken toward the packet under way (0 at a packet boundary).
    virtual int GatheredFrames() const { return 0; }
    // In-band redundancy (packet-loss percentage for the speech codec).
    virtual int SetPacketRedundance(int n) = 0;
    // Applies SetBitRate(bitRate) and nothing else.
    virtual int SetRSPacketRedundance(int dataPackets, int redundancyPackets, int bitRate);
    virtual int Geterror() { return 0; }
    // The codec's look-ahead (ms): how much older than the frame just given is the audio its output
    // holds. GetEncodeDelay leaves it out (the speech codecs answer 0 there), so packets' capture
    // stamps do not hold it; the engine reports it for a mouth-to-ear estimate.
    virtual int GetLookaheadMs() { return 0; }

protected:
    // The held buffer's payload (empty without one).
    std::span<uint8_t> HeldPcm() const;
    // Stores the send bit rate in the engine statistics.
    static void ReportSendBitRate(int bitRate);

    CRefPtr<CDatBuf> m_pHeld;
};

}  // namespace TE
