#pragma once
// ZoftLowcFE: low-complexity frame erasure concealment on 10 ms mono blocks (the classic pitch
// repetition scheme of telephony codecs), with parameter sets for 8000, 16000 and 48000 Hz. Good
// blocks go through addtohistory (which returns them delayed by the largest pitch overlap) or, when
// the caller plays them undelayed itself, keephistory; lost blocks are synthesised by dofe; other
// rates are passed through unconcealed.
#include <cstdint>
#include <vector>

namespace TE {

class ZoftLowcFE final {
public:
    struct Params {
        int rate;
        int pitch_min, pitch_max, pitch_diff, poverlap_max, history_len, corr_len, corr_buf_len;
        float corr_min_power;
        int eoverlap_incr, frame;
        float atten_incr;
    };
    // The parameter set of a rate, or null when the rate is not concealed.
    static const Params* ParamsFor(int rate);

    ZoftLowcFE();
    // A good block of frame samples at rate; on return it holds the block delayed by the largest
    // pitch overlap. Ends an erasure with a cross-fade into the real signal.
    void addtohistory(int16_t* s, int rate);
    // The same good block kept as history only: s is read once, straight into the history, and
    // nothing is handed back (for a caller that plays the block itself).
    void keephistory(const int16_t* s, int rate);
    // Writes one concealed block at rate into out.
    void dofe(int16_t* out, int rate);
    int erase_count() const { return m_nEraseCnt; }

private:
    bool Select(int rate);
    void savespeech(int16_t* s);
    // Moves the history window on by one block and returns the block at its end, to be written.
    int16_t* nexthistoryblock();
    // Takes good block s into the history, cross-fading from the concealment when it ends one.
    void keep(const int16_t* s);
    void getfespeech(int16_t* out, int count);
    void overlapaddatend(int16_t* s, const int16_t* f, int count);
    void scalespeech(int16_t* out);
    int findpitch();
    static void overlapadd(const float* l, const float* r, float* o, int count);
    static void overlapadd(const int16_t* l, const int16_t* r, int16_t* o, int count);

    const Params* m_p = nullptr;
    int m_nEraseCnt = 0;
    int m_nPOverlap = 0;
    int m_nPOffset = 0;
    int m_nPitch = 0;
    int m_nPitchBLen = 0;
    int m_nPitchBufStart = 0;  // index into m_pitchBuf; the buffer ends at history_len
    std::vector<float> m_pitchBuf;
    std::vector<float> m_lastQ;
    std::vector<int16_t> m_history;
    int m_nHistStart = 0;  // the history window's start in m_history
    int16_t* History() { return m_history.data() + m_nHistStart; }
    std::vector<int16_t> m_tmp;
};

}  // namespace TE
