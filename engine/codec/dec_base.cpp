/*
 * Defaults for decoders that hold one buffer and lack in-band FEC.
 */
#include "engine/codec/dec_base.h"

namespace TE {

int CDecBase::Decode(CDatBuf* buf) {
    m_pHeld = buf;
    return 0;
}

int CDecBase::SearchInBandFec(const uint8_t*, int, uint8_t*, int*) {
    return -1;
}

}  // namespace TE
