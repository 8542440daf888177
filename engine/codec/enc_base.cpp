/*
 * Default encoder behaviour: EncodeFrame just parks the buffer, HeldPcm lends its bytes to derived
 * encoders while it stays held, and the redundancy call reduces to SetBitRate.
 */
#include "engine/codec/enc_base.h"

#include "engine/stat/engine_stat.h"

namespace TE {

int CEncBase::EncodeFrame(CDatBuf* buf) {
    m_pHeld = buf;
    return 0;
}

int CEncBase::SetRSPacketRedundance(int, int, int bitRate) {
    return SetBitRate(bitRate);
}

std::span<uint8_t> CEncBase::HeldPcm() const {
    return m_pHeld ? m_pHeld->Payload() : std::span<uint8_t>{};
}

void CEncBase::ReportSendBitRate(int bitRate) {
    CZOFTEngineStat::GetEngineStatInstance()->m_nEncBitRate = bitRate;
}

}  // namespace TE
