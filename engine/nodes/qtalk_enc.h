#pragma once
// Packet builders of the DAvur encoder: they pack encoded frames into voice packets of version 1,
// 2 or 3. Times are in 100 ns, timestamps in samples, sizes in bytes.
#include <cstdint>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/packet/zoft_fmt.h"

namespace TE {

inline constexpr int DAVUR_MAX_FRAMES_PER_PACKET = 10;

// The packet builder's parameters.
struct DAvurEncParam_t {
    int nFramesPerPacket;  // 1..10
    int nSampleRate;       // Hz of the codec stream
    int nChannels;         // 1 or 2
    int nVersion;          // DAvur version 1, 2 or 3
    int nCodecId;          // engine codec id
    int nFrameDuration;    // 20 ms codec frames per frame (1..5); the duration byte
};

// What a builder needs of its node.
class CQTalkEncSink {
public:
    // A free packet buffer (one reference for the caller); 0, or -1 when none can be had.
    virtual int GetDAvurPacketBuffer(CDatBuf** out) = 0;
    // Takes a finished packet.
    virtual int SendDAvurPacket(CDatBuf* buf) = 0;
    // The next sequence number (low 16 bits of an incrementing counter).
    virtual int AllocSN() = 0;

protected:
    ~CQTalkEncSink() = default;
};

class CQTalkEnc {
public:
    virtual ~CQTalkEnc() = default;

    // Adds one frame, starting a packet when none is open and sending it when it is full; the
    // frame writer's result, or -1 when no packet buffer can be had.
    virtual int Encode(const uint8_t* frame, int len, uint32_t sid, int64_t time100ns, uint64_t sampleTs,
                       uint16_t energy, bool energyPresent);
    // Finishes and sends a partly filled packet; 0.
    virtual int Flush();
    // Flushes, then sends an end-of-stream packet; its writer result or -1 without a buffer.
    virtual int EOS(uint32_t sid);
    // Flushes, then takes n frames per packet (1..10); 0.
    virtual int SetFramePerPacket(int n);
    // Flushes, then SetParam.
    virtual int UpdateParam(const DAvurEncParam_t& param);
    virtual int StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t sampleTs,
                            uint16_t seq, uint16_t energy, bool energyPresent) = 0;
    virtual int EncodeFrame(const uint8_t* frame, int len) = 0;
    // The packet length in bytes (0 on failure).
    virtual int FinishPacket() = 0;
    // Writes an end-of-stream packet into buf; *len its length; the writer status.
    virtual int EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t seq, int* len) = 0;
    // Takes frames per packet only.
    virtual int SetParam(const DAvurEncParam_t& param);

    void SetSink(CQTalkEncSink* sink) { m_pSink = sink; }
    int GetFramePerPacket() const { return m_nFramesPerPacket; }

protected:
    int m_nFramesPerPacket = 1;
    CQTalkEncSink* m_pSink = nullptr;
    int m_nFrames = 0;
    CRefPtr<CDatBuf> m_pBuf;
    zoft_fmt_enc_ctx m_ctx = {};

private:
    void SendCurrent();
};

class CQTalkEncV3 : public CQTalkEnc {
public:
    int StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t sampleTs, uint16_t seq,
                    uint16_t energy, bool energyPresent) override;
    int EncodeFrame(const uint8_t* frame, int len) override;
    int FinishPacket() override;
    int EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t seq, int* len) override;
    int SetParam(const DAvurEncParam_t& param) override;

    const zoft_fmt_param& Param() const { return m_param; }

private:
    zoft_fmt_param m_param = {};
    zoft_fmt_param m_eosParam = {};
};

class CQTalkEncV2 : public CQTalkEnc {
public:
    int StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t sampleTs, uint16_t seq,
                    uint16_t energy, bool energyPresent) override;
    int EncodeFrame(const uint8_t* frame, int len) override;
    int FinishPacket() override;
    int EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t seq, int* len) override;
    int SetParam(const DAvurEncParam_t& param) override;

private:
    zoft_fmt_param m_param = {};
    zoft_fmt_param m_eosParam = {};
};

// Version 1 (8000 Hz mono only): one frame per packet, or a kind-1 frame container.
class CQTalkEncV1 : public CQTalkEnc {
public:
    int StartPacket(uint8_t* buf, int room, uint32_t sid, int64_t time100ns, uint64_t sampleTs, uint16_t seq,
                    uint16_t energy, bool energyPresent) override;
    int EncodeFrame(const uint8_t* frame, int len) override;
    int FinishPacket() override;
    int EncodeEOS(uint8_t* buf, int room, uint32_t sid, uint16_t seq, int* len) override;

private:
    uint8_t* m_pData = nullptr;
    int m_nRoom = 0;
    uint32_t m_nSid = 0;
    int64_t m_llTime = 0;
    int m_nLen = 0;      // packet length so far, bytes
    int m_nBodyPos = 0;  // position of the body-length field (container)
};

// Codec number and the version-3 and version-2 flags of an engine codec id; the number stays
// as given for ids without an entry.
void DAvurCodecFlags(int codecId, uint8_t* codecNumber, uint8_t* flagsV3, uint8_t* flagsV2);

}  // namespace TE
