/*
 * Keeps the negotiation state of a transform with one input and one output: a stream type, a
 * stream id and a stream mode per side. A type goes to the transform's own check first and is
 * stored only when that returns 0; the buffer requests are then computed from the stored type. The
 * modes are coupled crosswise, as each side's offer is read from the mode stored for the other.
 * Pins other than 0 are refused before any state changes.
 */
#include "engine/graph/xform_parser_base.h"

#include "engine/buffer/pcm_strm_type.h"

namespace TE {

namespace {

constexpr int kNonPcmBufSize = 1024;

// Modes a side offers while the other side's mode is `other` (0: not yet set).
int OfferMode(int other, int index, int* mode) {
    if (other != STREAM_MODE_NONE) {
        // With the other mode fixed the list has a single entry, so a caller counting up from 0
        // stops at index 1.
        if (index != 0) return QT_S_NO_MORE_ITEM;
        *mode = other;
        return 0;
    }
    if (index == 0) {
        *mode = STREAM_MODE_PUSH;
        return 0;
    }
    if (index == 1) {
        *mode = STREAM_MODE_PULL;
        return 0;
    }
    return QT_S_NO_MORE_ITEM;
}

int BufReqFor(CParStrmType* type, ParBufReq_t* req) {
    req->nCount = 1;
    req->nAlign = 0;
    req->nSize = kNonPcmBufSize;
    if (type != nullptr && type->GetCat() == 1 && type->GetType() == 4097) {
        CPCMStrmType* raw = nullptr;
        // If no PCM type can be created, the request keeps the 1024 bytes set above and the call
        // still returns 0.
        if (CPCMStrmType::Create(&raw) == 0 && raw != nullptr) {
            CRefPtr<CPCMStrmType> pcm;
            pcm.Attach(raw);
            // GetFrameSize is called on a PCM type, so the stored general type is first copied
            // into a temporary one.
            pcm->CopyFrom(type);
            req->nSize = pcm->GetFrameSize();
        }
    }
    return 0;
}

CRefPtr<CParStrmType> NewEmptyType() {
    CParStrmType* raw = nullptr;
    CParStrmType::Create(&raw);
    CRefPtr<CParStrmType> type;
    type.Attach(raw);
    return type;
}

// Overwrites the object that stored already points to and leaves the pointer alone, so stored must
// not be null.
void StoreType(CRefPtr<CParStrmType>& stored, CParStrmType* type) {
    if (type != nullptr)
        stored->CopyFrom(type);
    else
        stored->Clear();
}

}  // namespace

CXFormParserBase::CXFormParserBase(const char* name)
    : CParserBase(name),
      m_pInType(NewEmptyType()),
      m_pOutType(NewEmptyType()),
      m_oInStrmId{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      m_oOutStrmId{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}} {}

int CXFormParserBase::GetInputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = 1;
    return 0;
}

int CXFormParserBase::GetOutputCount(int* n) {
    if (n == nullptr) return QT_E_POINTER;
    *n = 1;
    return 0;
}

int CXFormParserBase::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin != 0 || out == nullptr) return QT_E_INVALID_ARG;
    return GetInputType(index, out);
}

int CXFormParserBase::SetInputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // Null is checked too, so it clears the stored type only if the transform's check returns 0
    // for it. Any other result, positive codes included, goes back to the caller and leaves the
    // earlier type in place.
    const int rc = CheckInputType(type);
    if (rc != 0) return rc;
    StoreType(m_pInType, type);
    return 0;
}

int CXFormParserBase::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin != 0 || out == nullptr) return QT_E_INVALID_ARG;
    return GetOutputType(index, out);
}

int CXFormParserBase::SetOutputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    const int rc = CheckOutputType(type);
    if (rc != 0) return rc;
    StoreType(m_pOutType, type);
    return 0;
}

int CXFormParserBase::GetInputStreamMode(int pin, int index, int* mode) {
    if (mode == nullptr) return QT_E_POINTER;
    if (pin != 0) return QT_E_INVALID_ARG;
    return OfferMode(m_nOutMode, index, mode);
}

int CXFormParserBase::SetInputStreamMode(int pin, int mode) {
    if (pin != 0) return QT_E_INVALID_ARG;
    m_nInMode = mode;
    return 0;
}

int CXFormParserBase::GetOutputStreamMode(int pin, int index, int* mode) {
    if (mode == nullptr) return QT_E_POINTER;
    if (pin != 0) return QT_E_INVALID_ARG;
    return OfferMode(m_nInMode, index, mode);
}

int CXFormParserBase::SetOutputStreamMode(int pin, int mode) {
    if (pin != 0) return QT_E_INVALID_ARG;
    m_nOutMode = mode;
    // The new mode is already stored when it is compared, so the input side offers it even after
    // -1. Only this setter compares: setting the input mode second returns 0 whatever the output
    // mode is.
    return (m_nInMode != STREAM_MODE_NONE && m_nInMode != mode) ? -1 : 0;
}

int CXFormParserBase::GetInputStrmId(int pin, CParStrmId* id) {
    if (pin != 0 || id == nullptr) return QT_E_INVALID_ARG;
    *id = m_oInStrmId;
    return 0;
}

int CXFormParserBase::SetInputStrmId(int pin, CParStrmId* id) {
    if (pin != 0 || id == nullptr) return QT_E_INVALID_ARG;
    m_oInStrmId = *id;
    return 0;
}

int CXFormParserBase::GetOutputStrmId(int pin, CParStrmId* id) {
    if (pin != 0 || id == nullptr) return QT_E_INVALID_ARG;
    *id = m_oOutStrmId;
    return 0;
}

int CXFormParserBase::SetOutputStrmId(int pin, CParStrmId* id) {
    if (pin != 0 || id == nullptr) return QT_E_INVALID_ARG;
    m_oOutStrmId = *id;
    return 0;
}

int CXFormParserBase::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    return BufReqFor(m_pInType.Get(), req);
}

int CXFormParserBase::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    return BufReqFor(m_pOutType.Get(), req);
}

}  // namespace TE
