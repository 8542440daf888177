/*
 * Builds, parses and checks RS units. RSWriteUnit lays out a unit without checking it;
 * RSDecodeHeader reads the fields back, passes them through RSCheckHeader and only then looks at
 * the sync and tail bytes. The functions share no state.
 */
#include "engine/fec/fec_header.h"

#include <algorithm>
#include <cstring>

#include "engine/os/zoft_log.h"

int RSCheckHeader(const FECHeader* h) {
    if (h == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECCDec]: The input header error.\n");
        return RS_HEADER_INVALID;
    }
    if (h->ucType != 1) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECDec] RS type: %d!\n", h->ucType);
        return RS_HEADER_INVALID;
    }
    if (h->usLen == 0 || h->usLen > RS_MAX_LEN) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECDec] RS Len: %d!\n", h->usLen);
        return RS_HEADER_INVALID;
    }
    if (h->ucIndex >= 30) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECDec] RS Id: %d!\n", h->ucIndex);
        return RS_HEADER_INVALID;
    }
    if (h->ucN == 0 || h->ucN > 10) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECDec] RS N: %d!\n", h->ucN);
        return RS_HEADER_INVALID;
    }
    // N + M may reach 29 at most, so N 10 with M 20 fails. M 0 passes here, but no index can then
    // satisfy N <= index < N + 0 below.
    if (h->ucM > 20 || h->ucN + h->ucM - 1 >= 29) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECDec] RS M: %d!\n", h->ucM);
        return RS_HEADER_INVALID;
    }
    // A parity unit sits at N + r with r below the group's distinct rows: anything else would
    // pick a generator row the sender never used (or none at all).
    if (h->ucIndex < h->ucN || h->ucIndex >= h->ucN + std::min(h->ucM, h->ucN)) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][FECDec] RS Id: %d!\n", h->ucIndex);
        return RS_HEADER_INVALID;
    }
    return 0;
}

int RSDecodeHeader(const uint8_t* unit, int length, FECHeader* out) {
    if (unit == nullptr || out == nullptr) return 0;
    *out = FECHeader{};
    if (length < RS_UNIT_OVERHEAD) return 0;
    out->ucType = unit[0];
    out->usLen = static_cast<uint16_t>(unit[3] << 8 | unit[4]);
    out->ucIndex = unit[5];
    out->ucN = unit[6];
    out->ucM = unit[7];
    out->usSeq = static_cast<uint16_t>(unit[8] << 8 | unit[9]);
    // The fields are already stored when a check fails, so a caller must go by the return value
    // and not by what out holds.
    if (RSCheckHeader(out) != 0) return 0;
    if (unit[1] != 0x52 && unit[2] != 0x53) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][CFECDec] Decode RS sync work fmt error.\n");
        return 0;
    }
    // Must come before the tail is read, since L comes from the packet itself: L 50 puts the tail
    // at bytes 60 and 61 and needs 62 bytes. Bytes after the tail are ignored.
    if (RS_UNIT_OVERHEAD + out->usLen > length) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][CFECDec] Decode CD sync work fmt error.\n");
        return 0;
    }
    if (unit[10 + out->usLen] != 0x43 && unit[11 + out->usLen] != 0x44) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][CFECDec] Decode CD sync work fmt error.\n");
        return 0;
    }
    return 1;
}

// The caller answers for the header's values, and parity must hold at least usLen bytes.
void RSWriteUnit(const FECHeader& h, const uint8_t* parity, uint8_t* out) {
    out[0] = h.ucType;
    out[1] = 0x52;
    out[2] = 0x53;
    out[3] = static_cast<uint8_t>(h.usLen >> 8);
    out[4] = static_cast<uint8_t>(h.usLen);
    out[5] = h.ucIndex;
    out[6] = h.ucN;
    out[7] = h.ucM;
    out[8] = static_cast<uint8_t>(h.usSeq >> 8);
    out[9] = static_cast<uint8_t>(h.usSeq);
    std::memcpy(out + 10, parity, h.usLen);
    out[10 + h.usLen] = 0x43;
    out[11 + h.usLen] = 0x44;
}
