#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/buffer/ref_obj.h"

namespace TE {

// Stream categories.
inline constexpr int STRM_CAT_NONE = 0;
inline constexpr int STRM_CAT_AUDIO = 1;
inline constexpr int STRM_CAT_VIDEO = 2;
inline constexpr int STRM_CAT_MUX = 3;
inline constexpr int STRM_CAT_SUB = 4;

// Stream type ids with names (codec ids proper belong to the codec tables).
inline constexpr int STRM_TYPE_NONE = 0;
inline constexpr int STRM_TYPE_PCM = 4097;
inline constexpr int STRM_TYPE_SPEEX = 4098;
inline constexpr int STRM_TYPE_CELT = 4099;
inline constexpr int STRM_TYPE_SPEEX_ST = 4100;
inline constexpr int STRM_TYPE_SPEEX_IS = 4101;
inline constexpr int STRM_TYPE_SILK = 4102;
inline constexpr int STRM_TYPE_ECELT = 4103;
inline constexpr int STRM_TYPE_OPUS = 4129;
inline constexpr int STRM_TYPE_QT = 12289;
inline constexpr int STRM_TYPE_RR = 12290;

// Audio details of a stream type; the last four values are carried and copied, never read.
struct StrmTypeDetails_t {
    int32_t nSampleRate;  // Hz
    int32_t nBitsPerSample;
    int32_t nChannels;
    int32_t nExtra[4];
};

// What a stream carries: category, codec type, bit rate, frame duration, codec data and details.
class CParStrmType : public CRefObj {
public:
    CParStrmType() = default;

    // A new all-zero type holding one reference in *out; 0, or 0x80000001 for a null out.
    static int Create(CParStrmType** out);
    // Create, then category audio and the given values (duration in 100 ns, bit rate in bit/s).
    static int CreateAudio(CParStrmType** out, int type, int sampleRate, int channels, int bits, int duration,
                           int bitRate);

    // A new plain CParStrmType equal to this one (Create then CopyFrom).
    virtual int Clone(CParStrmType** out);
    // Zeroes every field and frees the codec data; 0.
    virtual int Clear();
    // Copies category, type, bit rate, duration, codec data and details (not internal sample rate
    // or complexity); a null source clears this type; 0.
    virtual int CopyFrom(CParStrmType* src);
    // dst->CopyFrom(this), or Clear() of this type for a null dst.
    virtual int CopyTo(CParStrmType* dst);
    virtual int GetCat() { return m_nCat; }
    virtual int SetCat(int cat);
    virtual int GetType() { return m_nType; }
    virtual int SetType(int type);
    virtual int GetBitRate() { return m_nBitRate; }  // bit/s
    virtual int SetBitRate(int bitRate);
    virtual int SetInternalSampleRate(int rate);  // Hz
    virtual int SetComplexity(int complexity);
    virtual int GetDuration() { return m_nDuration; }  // 100 ns per frame
    virtual int SetDuration(int duration);
    // *len and *data receive the codec data; 0x80000001 when either pointer is null.
    virtual int GetCodecData(int* len, unsigned char** data);
    // Replaces the codec data by len new bytes (none for 0) returned in *data; 0x80000001 for null data.
    virtual int ReallocCodecData(int len, unsigned char** data);
    // Copies the details out; 0x80000001 for null.
    virtual int GetDetails(StrmTypeDetails_t* details);
    // Copies the details in; 0x80000001 for null.
    virtual int SetDetails(StrmTypeDetails_t* details);
    // The type's own details.
    virtual StrmTypeDetails_t* GetDetails() { return &m_stDetails; }
    // "[CAT_AUDIO : TYPE_PCM : [sr=48000, ch=2, b=16] ]" style description.
    virtual std::string ToString();
    // 0 when equal; 1 when category or type differ; for audio the difference of sample rates, then
    // channels, then bits (this minus other).
    virtual int Compare(CParStrmType* other);

    int GetInternalSampleRate() const { return m_nInternalSampleRate; }
    int GetComplexity() const { return m_nComplexity; }

protected:
    // Category audio, the type, sample rate (Hz), channels, bits per sample and duration (100 ns).
    void SetAudio(int type, int sampleRate, int channels, int bits, int duration);

    int32_t m_nCat = 0;
    int32_t m_nType = 0;
    int32_t m_nBitRate = 0;
    int32_t m_nInternalSampleRate = 0;
    int32_t m_nComplexity = 0;
    int32_t m_nDuration = 0;
    int32_t m_nCodecDataLen = 0;
    std::unique_ptr<unsigned char[]> m_pCodecData;
    StrmTypeDetails_t m_stDetails = {};
};

}  // namespace TE
