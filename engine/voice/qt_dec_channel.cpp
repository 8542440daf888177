#include "engine/voice/qt_dec_channel.h"

namespace TE {

void CQTDecChannel::CreateParsers() {
    m_pFecDec = std::make_unique<CFECDecParser>();
    // Its receiver-report pin stays unlinked in the voice graph.
    m_pFecDec->SetPushesItself(true);
    m_pQTDec = std::make_unique<CQTDec>();
    m_pJitter = std::make_unique<CJitter>();
    m_pAutoDec = std::make_unique<CAutoDec>();
}

void CQTDecChannel::DestroyParsers() {
    m_pFecDec.reset();
    m_pQTDec.reset();
    m_pJitter.reset();
    m_pAutoDec.reset();
}

int CQTDecChannel::SetZoftArqParam(stArqParam* param) {
    if (param == nullptr) return -1;
    if (m_pFecDec) m_pFecDec->SetZoftArqParam(param);
    if (m_pJitter) {
        // The jitter buffer keeps the first nine values of the record, in the record's order.
        const JitterArqThresholds th{
            param->ulCurJitterVarTh,      param->ulCurAvgJitterTh,    param->ulJitterVarFactor,
            param->ulMaxArqDelayTh,       param->ulMaxArqRequestCnTh, param->ulBigJitterHoldFactor,
            param->ulNackPacketMissGapTh, param->ulArqJitterListATh,  param->ulArqJitterListBTh};
        m_pJitter->SetZoftArqParam(&th);
    }
    return 0;
}

}  // namespace TE
