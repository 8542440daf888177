#pragma once

#include <memory>

#include "engine/arq/arq_notify.h"
#include "engine/fec/fec_dec_parser.h"
#include "engine/jitter/jitter.h"
#include "engine/nodes/auto_dec.h"
#include "engine/nodes/qt_dec.h"

namespace TE {

// One receive channel of the voice graph: FEC decoder -> packet decoder -> jitter buffer ->
// decoder. The graph owns the nodes through this record.
class CQTDecChannel {
public:
    // Creates the four nodes.
    void CreateParsers();
    // Deletes the four nodes and clears the pointers.
    void DestroyParsers();
    // Gives the retransmission record to the FEC decoder and its thresholds to the jitter buffer.
    int SetZoftArqParam(stArqParam* param);

    std::unique_ptr<CFECDecParser> m_pFecDec;
    std::unique_ptr<CQTDec> m_pQTDec;
    std::unique_ptr<CJitter> m_pJitter;
    std::unique_ptr<CAutoDec> m_pAutoDec;
    uint32_t m_nSmoothedRtt = 0;  // ms, smoothed over SetRttValue calls
};

}  // namespace TE
