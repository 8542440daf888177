#pragma once
// Pin handling the QT encoder and decoder nodes share: each has pin 0 on either side, counts a
// call on another pin (or without its argument) in bit 0 of its error flags, and carries QT packets
// on its packet side.
#include "engine/buffer/par_strm_type.h"
#include "engine/graph/parser_types.h"
#include "engine/os/qt_result.h"

namespace TE {

// 0 for pin 0 with its argument present; otherwise sets bit 0 of errFlags and QT_E_INVALID_ARG.
inline int CheckQtPin(int pin, bool hasArg, int& errFlags) {
    if (pin == 0 && hasArg) return 0;
    errFlags |= 1;
    return QT_E_INVALID_ARG;
}

// The buffer requirement of pin 0: one buffer of bytes.
inline int QtPinBufReq(int pin, ParBufReq_t* req, int bytes, int& errFlags) {
    if (const int rc = CheckQtPin(pin, req != nullptr, errFlags)) return rc;
    *req = ParBufReq_t{1, bytes, 0};
    return 0;
}

// The QT packet stream type (category mux) at index 0; QT_S_NO_MORE_ITEM past it.
inline int CreateQtPacketType(int index, CParStrmType** out) {
    if (out == nullptr) return QT_E_POINTER;
    if (index != 0) return QT_S_NO_MORE_ITEM;
    const int rc = CParStrmType::Create(out);
    if (rc != 0) return rc;
    (*out)->SetCat(STRM_CAT_MUX);
    (*out)->SetType(STRM_TYPE_QT);
    return 0;
}

}  // namespace TE
