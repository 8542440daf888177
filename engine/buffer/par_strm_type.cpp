/*
 * Holds the description of a stream: category, codec type, rates, duration, audio details and an
 * owned block of codec data. Objects are reference counted, and the static creators hand the
 * caller the first reference. Cloning and copying in either direction end in CopyFrom, which makes
 * its own copy of the codec data, so two types never share those bytes. The setters store what
 * they are given without checking ranges. There is no locking, so callers must keep changes and
 * reads of one object apart.
 */
#include "engine/buffer/par_strm_type.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/os/qt_result.h"

namespace TE {

namespace {

const char* CatName(int cat) {
    switch (cat) {
        case STRM_CAT_NONE:
            return "CAT_NONE";
        case STRM_CAT_AUDIO:
            return "CAT_AUDIO";
        case STRM_CAT_VIDEO:
            return "CAT_VIDEO";
        case STRM_CAT_MUX:
            return "CAT_MUX";
        case STRM_CAT_SUB:
            return "CAT_SUB";
        default:
            return "CAT_UNKNOWN";
    }
}

// Ids outside the named set give "TYPE_UNKNOWN", so logging an unlisted codec id still works.
const char* TypeName(int type) {
    switch (type) {
        case STRM_TYPE_NONE:
            return "TYPE_NONE";
        case STRM_TYPE_PCM:
            return "TYPE_PCM";
        case STRM_TYPE_SPEEX:
            return "TYPE_SPEEX";
        case STRM_TYPE_CELT:
            return "TYPE_CELT";
        case STRM_TYPE_SILK:
            return "TYPE_SILK";
        case STRM_TYPE_ECELT:
            return "TYPE_ECELT";
        case STRM_TYPE_SPEEX_ST:
            return "TYPE_SPEEX_ST";
        case STRM_TYPE_SPEEX_IS:
            return "TYPE_SPEEX_IS";
        case STRM_TYPE_QT:
            return "TYPE_QT";
        case STRM_TYPE_RR:
            return "TYPE_RR";
        case STRM_TYPE_OPUS:
            return "TYPE_OPUS";
        default:
            return "TYPE_UNKNOWN";
    }
}

}  // namespace

int CParStrmType::Create(CParStrmType** out) {
    if (!out) return QT_E_POINTER;
    *out = nullptr;
    auto* type = new CParStrmType;
    // This is the reference the caller owns and must release.
    type->AddRef();
    *out = type;
    return QT_S_OK;
}

int CParStrmType::CreateAudio(CParStrmType** out, int type, int sampleRate, int channels, int bits,
                              int duration, int bitRate) {
    // Create rejects a null out, so the early return also protects the dereferences below.
    int rc = Create(out);
    if (rc != QT_S_OK) return rc;
    (*out)->SetAudio(type, sampleRate, channels, bits, duration);
    (*out)->m_nBitRate = bitRate;
    return rc;
}

// Bit rate is not touched here, which is why CreateAudio sets it separately.
void CParStrmType::SetAudio(int type, int sampleRate, int channels, int bits, int duration) {
    m_nCat = STRM_CAT_AUDIO;
    m_nType = type;
    m_stDetails.nSampleRate = sampleRate;
    m_stDetails.nChannels = channels;
    m_stDetails.nBitsPerSample = bits;
    m_nDuration = duration;
}

// The copy is a plain CParStrmType even when this object is of a derived class; only the fields
// CopyFrom handles are carried over.
int CParStrmType::Clone(CParStrmType** out) {
    int rc = Create(out);
    if (rc != QT_S_OK) return rc;
    (*out)->CopyFrom(this);
    return rc;
}

int CParStrmType::Clear() {
    m_nCat = 0;
    m_nType = 0;
    m_nBitRate = 0;
    m_nInternalSampleRate = 0;
    m_nComplexity = 0;
    m_nDuration = 0;
    m_nCodecDataLen = 0;
    m_pCodecData.reset();
    m_stDetails = {};
    return QT_S_OK;
}

int CParStrmType::CopyFrom(CParStrmType* src) {
    // The qualified call runs this class's Clear even if a derived class overrides it, unlike the
    // plain call in CopyTo.
    if (!src) return CParStrmType::Clear();
    if (src == this) return QT_S_OK;
    // Internal sample rate and complexity are left out, so the target keeps whatever values it
    // had.
    m_nCat = src->m_nCat;
    m_nType = src->m_nType;
    m_nBitRate = src->m_nBitRate;
    m_nDuration = src->m_nDuration;
    // A negative length counts as zero.
    int len = src->m_nCodecDataLen > 0 ? src->m_nCodecDataLen : 0;
    // The array starts zeroed, so a source with a length but no data yields that many zero bytes.
    // For length 0 the pointer is still not null, so callers must go by the length and not by the
    // pointer.
    auto data = std::make_unique<unsigned char[]>(static_cast<size_t>(len));
    if (len > 0 && src->m_pCodecData)
        std::memcpy(data.get(), src->m_pCodecData.get(), static_cast<size_t>(len));
    m_pCodecData = std::move(data);
    m_nCodecDataLen = len;
    m_stDetails = src->m_stDetails;
    return QT_S_OK;
}

int CParStrmType::CopyTo(CParStrmType* dst) {
    if (!dst) return Clear();
    return dst->CopyFrom(this);
}

int CParStrmType::SetCat(int cat) {
    m_nCat = cat;
    return QT_S_OK;
}

int CParStrmType::SetType(int type) {
    m_nType = type;
    return QT_S_OK;
}

int CParStrmType::SetBitRate(int bitRate) {
    m_nBitRate = bitRate;
    return QT_S_OK;
}

int CParStrmType::SetInternalSampleRate(int rate) {
    m_nInternalSampleRate = rate;
    return QT_S_OK;
}

int CParStrmType::SetComplexity(int complexity) {
    m_nComplexity = complexity;
    return QT_S_OK;
}

int CParStrmType::SetDuration(int duration) {
    m_nDuration = duration;
    return QT_S_OK;
}

int CParStrmType::GetCodecData(int* len, unsigned char** data) {
    // The returned pointer is only lent: the type keeps ownership, and Clear, CopyFrom or
    // ReallocCodecData make it invalid.
    if (!len || !data) return QT_E_POINTER;
    *len = m_nCodecDataLen;
    *data = m_pCodecData.get();
    return QT_S_OK;
}

int CParStrmType::ReallocCodecData(int len, unsigned char** data) {
    if (!data) return QT_E_POINTER;
    // Old bytes are freed, not carried over, and pointers handed out earlier become invalid. The
    // new bytes are zeroed for the caller to fill; a length of zero or less leaves no data and
    // returns null in *data.
    m_pCodecData.reset();
    m_nCodecDataLen = 0;
    if (len > 0) {
        m_pCodecData = std::make_unique<unsigned char[]>(static_cast<size_t>(len));
        m_nCodecDataLen = len;
    }
    *data = m_pCodecData.get();
    return QT_S_OK;
}

int CParStrmType::GetDetails(StrmTypeDetails_t* details) {
    if (!details) return QT_E_POINTER;
    *details = m_stDetails;
    return QT_S_OK;
}

int CParStrmType::SetDetails(StrmTypeDetails_t* details) {
    if (!details) return QT_E_POINTER;
    m_stDetails = *details;
    return QT_S_OK;
}

std::string CParStrmType::ToString() {
    // Three 32-bit numbers at their longest need 47 characters here, so the text is not cut off.
    char detail[128];
    if (m_nCat == STRM_CAT_AUDIO) {
        std::snprintf(detail, sizeof(detail), "[sr=%d, ch=%d, b=%d]", m_stDetails.nSampleRate,
                      m_stDetails.nChannels, m_stDetails.nBitsPerSample);
    } else {
        std::snprintf(detail, sizeof(detail), "[]");
    }
    char text[1025];
    std::snprintf(text, sizeof(text), "[%s : %s : %s ]", CatName(m_nCat), TypeName(m_nType), detail);
    return text;
}

int CParStrmType::Compare(CParStrmType* other) {
    if (!other) return 1;
    if (m_nCat != other->m_nCat || m_nType != other->m_nType) return 1;
    // Outside audio, category and type alone decide; details, bit rate, duration and codec data
    // are not compared.
    if (m_nCat != STRM_CAT_AUDIO) return 0;
    const StrmTypeDetails_t& a = m_stDetails;
    const StrmTypeDetails_t& b = other->m_stDetails;
    // The first field that differs decides: 48000 against 44100 Hz gives 3900 whatever the
    // channels, and at equal rates 2 channels against 1 give 1. Subtracting in 64 bits avoids
    // overflow for values of opposite sign. A result of 1 can therefore also mean a different
    // category or type.
    int64_t diff = a.nSampleRate != b.nSampleRate ? int64_t{a.nSampleRate} - b.nSampleRate
                   : a.nChannels != b.nChannels   ? int64_t{a.nChannels} - b.nChannels
                                                  : int64_t{a.nBitsPerSample} - b.nBitsPerSample;
    // Keep the sign when the difference does not fit the result.
    if (diff > INT32_MAX) return INT32_MAX;
    if (diff < INT32_MIN) return INT32_MIN;
    return static_cast<int>(diff);
}

}  // namespace TE
