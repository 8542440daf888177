/*
 * Turns Opus packets into 16-bit PCM in pieces of the size the caller asks for, with a byte queue
 * between libopus and the caller. GetFrame decodes or conceals at most once per call, appends the
 * result to the queue and serves from its front; the held packet is kept while at least one full
 * piece of audio is still queued. CreateDec has to succeed before any PCM comes out. Reset drops
 * packet, queue and counters but keeps the decoder, with its rate and channels, for the next
 * packet.
 */
#include "engine/codec/opus_dec.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

namespace TE {

COPUSDec::~COPUSDec() {
    DestroyDec();
}

void COPUSDec::DestroyDec() {
    if (m_pDec != nullptr) opus_decoder_destroy(m_pDec);
    m_pDec = nullptr;
}

void COPUSDec::CreateDec(int sampleRate, int channels) {
    DestroyDec();
    m_nSampleRate = sampleRate;
    m_nChannels = channels == 2 ? 2 : 1;
    const bool rateOk = sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 ||
                        sampleRate == 24000 || sampleRate == 48000;
    if (!rateOk || (channels != 1 && channels != 2)) return;
    int err = 0;
    m_pDec = opus_decoder_create(sampleRate, channels, &err);
    if (err != OPUS_OK) DestroyDec();
}

int COPUSDec::GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) {
    if (sync != nullptr) {
        sync->concealed = 0;
        sync->frames_left = 0;
    }
    // A request larger than the whole queue (23040 bytes) could never be served, so it is refused
    // before anything is decoded.
    if (out == nullptr || bytes <= 0 || bytes > static_cast<int>(sizeof(m_queue))) return 0;
    bool concealedNow = false;
    if (m_nQueued < bytes && m_pDec != nullptr) {
        const int frameBytes = 2 * m_nChannels;
        const int room = (static_cast<int>(sizeof(m_queue)) - m_nQueued) / frameBytes;  // samples per channel
        int16_t* dst = m_queue + m_nQueued / 2;
        const std::span<uint8_t> payload = m_pHeld ? m_pHeld->Payload() : std::span<uint8_t>{};
        const bool usable = !payload.empty() && !(m_pHeld->m_nFlags & DBF_CONCEAL);
        // The length of the last packet sizes a concealed or recovered frame; a normal decode is
        // sized by its packet, so only those two ask the decoder for it.
        const auto lastDuration = [&] {
            opus_int32 d = 0;
            opus_decoder_ctl(m_pDec, OPUS_GET_LAST_PACKET_DURATION(&d));
            // Before the first packet the decoder reports 0, and 20 ms stands in: 960 samples at
            // 48000 Hz. The cap to room keeps the write inside the queue.
            if (d <= 0) d = m_nSampleRate / 50;
            return std::min<opus_int32>(d, room);
        };
        int samples;
        if (usable) {
            const bool fec = sync != nullptr && sync->recover_fec;
            const opus_int32 size = static_cast<opus_int32>(payload.size());
            // A packet of exactly the asked frame, with nothing queued, decodes straight into out: the
            // queue would only hand the same samples on.
            const int whole =
                fec || m_nQueued != 0 || reinterpret_cast<uintptr_t>(out) % alignof(opus_int16) != 0
                    ? 0
                    : opus_decoder_get_nb_samples(m_pDec, payload.data(), size);
            // At 48000 Hz mono a 20 ms packet is 960 samples or 1920 bytes, so only a request for
            // 1920 bytes goes this way. A request for 960 takes the queue, which keeps the second
            // half.
            if (whole > 0 && whole * frameBytes == bytes && whole <= room) {
                samples =
                    opus_decode(m_pDec, payload.data(), size, reinterpret_cast<opus_int16*>(out), whole, 0);
                if (samples == whole) {
                    m_pHeld = nullptr;
                    m_oCounter.OnPcm(false);
                    return bytes;
                }
                // A result shorter than announced joins the queue, so the common code below counts
                // it and decides whether it is enough.
                if (samples > 0) std::memcpy(dst, out, static_cast<size_t>(samples * frameBytes));
            } else {
                samples =
                    opus_decode(m_pDec, payload.data(), size, dst, fec ? lastDuration() : room, fec ? 1 : 0);
            }
        } else {
            // Without a payload libopus extrapolates from its own state.
            samples = opus_decode(m_pDec, nullptr, 0, dst, lastDuration(), 1);
            concealedNow = samples > 0;
            if (sync != nullptr && concealedNow) sync->concealed = 1;
        }
        if (samples > 0) m_nQueued += samples * frameBytes;
    }
    // PCM that falls short stays queued, and the concealment counters don't move because nothing
    // was returned.
    if (m_nQueued < bytes) return 0;
    std::memcpy(out, m_queue, static_cast<size_t>(bytes));
    m_nQueued -= bytes;
    std::memmove(m_queue, reinterpret_cast<uint8_t*>(m_queue) + bytes, static_cast<size_t>(m_nQueued));
    // A 60 ms packet at 48000 Hz mono is 5760 bytes; served 1920 at a time it leaves 2, 1, then 0,
    // and is released at 0.
    const int left = m_nQueued / bytes;
    if (sync != nullptr) sync->frames_left = left;
    if (left <= 0) m_pHeld = nullptr;
    m_oCounter.OnPcm(concealedNow);
    return bytes;
}

int COPUSDec::Reset() {
    m_pHeld = nullptr;
    m_nQueued = 0;
    m_oCounter.Reset();
    if (m_pDec != nullptr) opus_decoder_ctl(m_pDec, OPUS_RESET_STATE);
    return 0;
}

// Returns -1 even after a copy. Refused arguments leave *outLen as it was; otherwise it becomes
// the number of bytes copied. The two buffers may overlap.
int COPUSDec::SearchInBandFec(const uint8_t* in, int len, uint8_t* out, int* outLen) {
    // *outLen is the output capacity on entry.
    if (in == nullptr || out == nullptr || outLen == nullptr || len <= 0) return -1;
    const int n = std::min(len, *outLen);
    if (n > 0) std::memmove(out, in, static_cast<size_t>(n));
    *outLen = std::max(n, 0);
    return -1;
}

}  // namespace TE
