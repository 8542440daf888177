/*
 * Decodes SILK packets, each a two-byte little-endian length followed by the bitstream, one
 * internal frame per GetFrame call. Decode restarts the frame index and grants a concealment
 * budget equal to the frame count of the last good packet; GetFrame then decodes or conceals,
 * keeps the packet while frames remain and passes each outcome to Count for the loss statistics.
 * SearchInBandFec stands apart: it scans a packet with a decoder state of its own and leaves
 * playback untouched.
 */
#include "engine/codec/silk_dec.h"

#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

constexpr int kMaxFrameSamples = 480;  // 20 ms at 24000 Hz
constexpr int kLostInputBytes = 1024;

}  // namespace

void CSILKDec::CreateDec(int sampleRate) {
    m_pState.reset();
    int32_t size = 0;
    if (ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size) != 0 || size <= 0) return;
    auto state = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    if (ZOFT_SKP_Silk_SDK_InitDecoder(state.get()) != 0) return;
    // Stored only after a successful init, so a non-null m_pState is ready to decode.
    m_pState = std::move(state);
    m_oCtrl = {};
    m_oCtrl.API_sampleRate = sampleRate;
}

int CSILKDec::Decode(CDatBuf* buf) {
    // A lost packet is assumed to be as long as the last good one: after packets of 3 frames, a
    // loss is concealed with 3.
    m_nPlcBudget = m_nLastFrames;
    m_nFrameIdx = 0;
    return CDecBase::Decode(buf);
}

// Writes up to 960 bytes whatever size is asked for, so out needs that much room.
int CSILKDec::GetFrame(uint8_t* out, int /*bytes*/, StatSyncData_t* sync) {
    if (sync != nullptr) {
        sync->concealed = 0;
        sync->frames_left = 0;
    }
    if (m_pState == nullptr || out == nullptr) return 0;
    const std::span<uint8_t> data = m_pHeld ? m_pHeld->Payload() : std::span<uint8_t>{};
    int bitLen = 0;
    bool lost = !m_pHeld || data.size() < 3 || (m_pHeld->m_nFlags & DBF_CONCEAL);
    if (!lost) {
        // Bytes 0x2C 0x01 mean 300. A length of 0, or one reaching past the payload, turns the
        // packet into a loss.
        bitLen = data[0] | (data[1] << 8);
        lost = bitLen < 1 || bitLen > static_cast<int>(data.size()) - 2;
    }
    int16_t pcm[kMaxFrameSamples];
    int16_t samples = 0;
    int framesLeft;
    if (!lost) {
        m_nError =
            ZOFT_SKP_Silk_SDK_Decode(m_pState.get(), &m_oCtrl, 0, data.data() + 2, bitLen, pcm, &samples);
        ++m_nFrameIdx;
        m_nLastFrames = m_oCtrl.framesPerPacket > 0 ? m_oCtrl.framesPerPacket : 1;
        // The same payload is passed again on each call, and the decoder's flag tells whether it
        // holds more. A 3-frame packet gives 2, 1, 0.
        framesLeft = m_oCtrl.moreInternalDecoderFrames ? m_nLastFrames - m_nFrameIdx : 0;
        if (framesLeft < 0) framesLeft = 0;
        const int dur = static_cast<int>(m_pHeld->m_nAux2);
        m_nDur = dur >= 1 && dur <= 5 ? dur : 1;
    } else {
        static const uint8_t kZeros[kLostInputBytes] = {};
        m_nError =
            ZOFT_SKP_Silk_SDK_Decode(m_pState.get(), &m_oCtrl, 1, kZeros, kLostInputBytes, pcm, &samples);
        if (m_nPlcBudget > 0) --m_nPlcBudget;
        framesLeft = m_nPlcBudget;
        if (sync != nullptr) sync->concealed = 1;
    }
    const int fs = ZOFT_SKP_Silk_SDK_Decode_GetInternalFs(m_pState.get());
    if (fs != m_nLastInternalFs) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info]!!!last Silk CodecSilkInternalFs=%d, newInternalFs = %d,",
                      m_nLastInternalFs, fs);
        m_nLastInternalFs = fs;
    }
    // Taken from good frames only; concealment leaves the last real rate in place.
    if (!lost) m_nInternalFs = fs;
    if (sync != nullptr) sync->frames_left = framesLeft;
    // Released only here, since the payload and m_nAux2 are read from the buffer above.
    if (framesLeft <= 0) m_pHeld = nullptr;
    Count(lost, framesLeft);
    if (samples <= 0 || samples > kMaxFrameSamples) return 0;
    std::memcpy(out, pcm, static_cast<size_t>(samples) * 2);
    return samples * 2;
}

// Tracks the place in the packet from e, the frames left, and counts losses by runs. With f = 2,
// the frame with one left is position 1 and starts the packet, and the last is position 0 and ends
// it. Two such packets lost in a row bring the total to 4; the run reaches 3 on the third
// concealed frame, which adds 1 to the continuous count.
void CSILKDec::Count(bool concealed, int e) {
    const int f = m_nDur;
    if (e == 0) {
        m_nPos = 0;
    } else if (e == 1) {
        if (f >= 2)
            m_nPos = m_nPos < f ? m_nPos + 1 : 1;
        else if (f == 1)
            ++m_nPos;
    }
    bool start;
    if (f == 1) {
        start = m_nPos == 0;
        m_bA = start;
        m_bB = start;
    } else if (f >= 2) {
        start = m_nPos == 1;
        m_bA = start;
        m_bB = !start && m_nPos == 0;
    } else {
        start = m_bA;
    }
    if (!start) {
        if (m_bInRun) {
            if (concealed) {
                ++m_nTotal;
                if (++m_nRun == 3) ++m_nConti;
            } else {
                m_bInRun = false;
            }
        }
    }
    // Comes after the counting above, so a packet's last frame still belongs to its run. m_nRun is
    // kept, which lets the next lost packet continue it.
    if (m_bB) m_bInRun = false;
    if (!start) return;
    if (!concealed) {
        m_nRun = 0;
        m_bInRun = false;
    } else if (f >= 2 && f <= 4) {
        ++m_nTotal;
        m_bInRun = true;
        if (m_nRun > 0) {
            if (++m_nRun == 3) ++m_nConti;
        } else {
            m_nRun = 1;
        }
    } else if (f == 1) {
        ++m_nTotal;
        // With f = 1 every concealed start begins the run at 1 again.
        m_nRun = 1;
        m_bInRun = true;
    }
}

int CSILKDec::Reset() {
    m_pHeld = nullptr;
    if (m_pState != nullptr) ZOFT_SKP_Silk_SDK_InitDecoder(m_pState.get());
    // Saved because clearing the control block would lose the output rate.
    const int rate = m_oCtrl.API_sampleRate;
    m_oCtrl = {};
    m_oCtrl.API_sampleRate = rate;
    m_nFrameIdx = 0;
    // Lets a loss before the first packet conceal one frame.
    m_nPlcBudget = 1;
    m_nLastFrames = 1;
    m_nInternalFs = 0;
    m_nLastInternalFs = 0;
    m_nTotal = m_nConti = m_nRun = m_nPos = 0;
    m_bInRun = m_bA = m_bB = false;
    m_nDur = 1;
    return 0;
}

// The run state is left alone, so a run under way continues from its present length.
void CSILKDec::ContiPlcNumReset() {
    m_nTotal = 0;
    m_nConti = 0;
    m_nInternalFs = 0;
}

int CSILKDec::SearchInBandFec(const uint8_t* in, int len, uint8_t* out, int* outLen) {
    if (in == nullptr || out == nullptr || outLen == nullptr || len <= 2 || *outLen <= 2) return -1;
    const int bitLen = in[0] | (in[1] << 8);
    if (bitLen > len - 2 || bitLen > ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES) return -1;
    ZOFT_SKP_Silk_decoder_state dec{};
    ZOFT_SKP_Silk_decoder_control ctrl{};
    ZOFT_SKP_Silk_range_dec_init(&dec.sRC, in + 2, bitLen);
    for (int frame = 0; frame < ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET; ++frame) {
        ZOFT_SKP_Silk_decode_parameters(&dec, &ctrl);
        if (dec.sRC.error != 0) return -1;
        const int term = dec.FrameTermination;
        const int left = dec.nBytesLeft;
        // An even, positive termination value marks the bytes left in the stream as the redundant
        // copy.
        if (term > 0 && term % 2 == 0 && left >= 0) {
            if (left <= 0 || left + 2 > *outLen || left > bitLen) return -1;
            out[0] = static_cast<uint8_t>(left);
            out[1] = static_cast<uint8_t>(left >> 8);
            // The copy sits at the end of the stream: with bitLen 100 and left 30 it starts at in
            // + 72. Behind its new length prefix it has the form GetFrame reads, 32 bytes in all.
            std::memcpy(out + 2, in + 2 + bitLen - left, static_cast<size_t>(left));
            *outLen = left + 2;
            return 0;
        }
        if (term != ZOFT_SKP_SILK_MORE_FRAMES || left <= 0) return -1;
    }
    return -1;
}

}  // namespace TE
