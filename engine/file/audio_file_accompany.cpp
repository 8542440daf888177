/*
 * Plays a music file into the observer's send and play mixes, with looping, fades, key shift,
 * pause and seek. One thread decodes 20 ms chunks into two rings, and the observer's callbacks
 * take a frame at a time from them. The play side sets the pace: it wakes the decoder, advances
 * the played time and counts a fade down. When the file or a fade ends, IsNeedStopAccompany turns
 * true after a short wait, and StopAccompany(0) then releases everything. Start, stop and pause
 * change state under m_oLock, which the decoding thread must not take, because a stop waits for
 * that thread while holding it.
 */
#include "engine/file/audio_file_accompany.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "engine/dsp/voice_changer.h"
#include "engine/file/audio_file_coder.h"
#include "engine/observer/data_observer.h"
#include "engine/observer/volume_table.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// A limit on the linear factor, not on decibels: volumes of 2.0 and 20.0 multiply to 40 and are
// reduced to 30.
constexpr float kGainCap = 30.0f;

// The steady clock does not jump when the wall clock is set. The 32-bit value wraps after about
// 49.7 days, so times taken from it have to be compared by their difference and not by size.
uint32_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The user pointer is the `this` given to the observer at registration. It must be cast back to
// exactly the type it was stored from.
CAudioFileAccompany* PlayerOf(CZOFTDataInterface::usr_data* usr) {
    return usr ? static_cast<CAudioFileAccompany*>(usr->user) : nullptr;
}

// N does not appear in the body, since the player is found through usr. It exists to give each
// slot a function with its own address.
template <int N>
int SendCb(int, char* buf, int* len, CZOFTDataInterface::audio_param* fmt,
           CZOFTDataInterface::usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    return p ? p->ReadOneFrameMixToSend(buf, len, fmt) : -1;
}

template <int N>
int PlayCb(int, char* buf, int* len, CZOFTDataInterface::audio_param* fmt,
           CZOFTDataInterface::usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    return p ? p->ReadOneFrameMixToPlay(buf, len, fmt) : -1;
}

// Expands the sequence 0, 1, 2 and so on into the addresses of SendCb<0>, SendCb<1> and so on, so
// slot i finds its callback at index i.
template <int... I>
constexpr std::array<CZOFTDataInterface::fcb, sizeof...(I)> SendTable(std::integer_sequence<int, I...>) {
    return {&SendCb<I>...};
}
template <int... I>
constexpr std::array<CZOFTDataInterface::fcb, sizeof...(I)> PlayTable(std::integer_sequence<int, I...>) {
    return {&PlayCb<I>...};
}

// One distinct function per slot: the observer keys its registrations by function.
constexpr auto kSendCbs = SendTable(std::make_integer_sequence<int, kAccompanySlots>{});
constexpr auto kPlayCbs = PlayTable(std::make_integer_sequence<int, kAccompanySlots>{});

}  // namespace

CAudioFileAccompany::CAudioFileAccompany(int index, CZOFTDataObserver* observer)
    : m_pObserver(observer), m_nIndex(index), m_pClock(&MonotonicMs) {}

CAudioFileAccompany::~CAudioFileAccompany() {
    // The owner stops playback first; what still runs is stopped so no callback outlives the player.
    if (m_bChorusOn) StopChorusVocalAccompaniment();
    if (m_bDelayTestRecording) StopRecordForHardwareDelayTest();
    if (m_bPreviewing) StopPreviewDelayTest();
    if (!m_bIdle) StopAccompany(0);
    SysThread_WaitForExit();
    // Freed after the wait above, because ProcessVoiceChange uses this object on the decoding
    // thread.
    if (m_pVoiceChanger) VYX_libVoiceChangerFree_API(m_pVoiceChanger);
}

// Gives the same pointer that StartAccompany registers for this slot, so it can serve as the key
// for that registration. An index outside the table gives null.
CZOFTDataInterface::fcb CAudioFileAccompany::GetAudioDataCbForSrcMixToSend(int index) {
    if (index < 0 || index >= kAccompanySlots) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] %s !!! index: %d", "GetAudioDataCbForSrcMixToSend",
                      index);
        return nullptr;
    }
    return kSendCbs[index];
}

CZOFTDataInterface::fcb CAudioFileAccompany::GetAudioDataCbForSrcMixToPlay(int index) {
    if (index < 0 || index >= kAccompanySlots) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] %s !!! index: %d", "GetAudioDataCbForSrcMixToPlay",
                      index);
        return nullptr;
    }
    return kPlayCbs[index];
}

// Multiplies the volume of this sound by the global one in double precision, and limits the
// product before narrowing it to float.
float CAudioFileAccompany::Gain() const {
    const double g = m_nSoundIdVolume * m_nGlobalVolume;
    if (g > kGainCap) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "%s, gain is too large, change %lf to 30.0",
                      "AudioFileAccompany", g);
        return kGainCap;
    }
    return static_cast<float>(g);
}

int64_t CAudioFileAccompany::GetFileTotalSamples() {
    return m_pAudioFileDecoder ? m_pAudioFileDecoder->GetTotalSamples() : 0;
}

// The product needs 64 bits: one minute at 48000 Hz is 2,880,000 samples, and times 1000 that
// passes the range of a signed 32-bit int. The result here is 60000 ms. Zero means that the length
// is not known, either without a decoder or without a sample rate.
uint32_t CAudioFileAccompany::FileTimeMs() {
    if (m_pAudioFileDecoder == nullptr || m_oFormat.sampleRate <= 0) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(m_pAudioFileDecoder->GetTotalSamples()) * 1000 /
                                 m_oFormat.sampleRate);
}

// Builds everything in the order of its use: decoder, format, rings, voice changer, thread, and
// last the callbacks, which then find filled-in state. Failures give -4 for bad arguments, -1 for
// a file that is absent or cannot be opened, -2 for a type or format that is not supported, -10
// for a library that did not load and -6 for a thread that did not start.
int CAudioFileAccompany::StartAccompany(const char* path, bool loopback, int loops, int duckInMs,
                                        int duckOutMs, double volume, unsigned expectedSize) {
    // Runs before the arguments are checked, so even a refused start ends the playback that was
    // going on.
    StopAccompany(0);
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "StartAccompany m_nIndex: %d, path = %s loopback %s LoopCount = %d  nDuckerInTimeMs = %d "
                  "nDuckerOutTimeMs = %d fVol = %lf",
                  m_nIndex, path ? path : "(null)", loopback ? "YES" : "NO", loops, duckInMs, duckOutMs,
                  volume);
    // A loop count of -1 plays without end; otherwise at least one pass is needed, so 0 is
    // refused.
    if ((loops != -1 && loops < 1) || path == nullptr || path[0] == '\0') return -4;
    m_nSoundIdVolume = volume;
    const float gain = Gain();
    {
        CSysAutoLock lock(&m_oLock);
        if (!m_bIdle) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[Info][AudioFileAccompany] m_nIndex: %d, AudioFileAccompany is already working\n",
                          m_nIndex);
            return 0;
        }
        // strncpy writes no terminator when the path has 512 characters or more, hence the
        // explicit one. The copy is kept because the decoding thread reopens the file from it for
        // each further loop.
        std::strncpy(m_szPath, path, 512);
        m_szPath[512] = '\0';
        m_bIdle = false;
        m_nEndTime = 0;
        m_nFrameBytes = 0;
        m_nDuckOutFrames = 0;
        // Puts the player back to idle so that a later start is not turned away as already
        // working. It destroys the decoder but does not close it, so the paths that have called
        // OpenFile call CloseFile first.
        auto fail = [&](int code) {
            m_bIdle = true;
            if (m_pAudioFileDecoder) DestroyDecoder(m_pAudioFileDecoder);
            m_pAudioFileDecoder = nullptr;
            return code;
        };
        if (m_pAudioFileDecoder) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "m_nIndex: %d ,new m_pAudioFileDecoder failed!!", m_nIndex);
            return fail(-2);
        }
        m_nFileType = GetAudioFileType(m_szPath, 1);
        CreateDecoder(m_nFileType, &m_pAudioFileDecoder);
        if (m_nFileType == -1) {
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          "m_nIndex: %d, new m_pAudioFileDecoder failed DECODER_FILE_NOT_EXIST!!", m_nIndex);
            return fail(-1);
        }
        if (m_nFileType == 0 || m_pAudioFileDecoder == nullptr) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "m_nIndex: %d ,new m_pAudioFileDecoder failed!!", m_nIndex);
            return fail(-2);
        }
        const int rc = m_pAudioFileDecoder->OpenFile(m_szPath, static_cast<int>(expectedSize));
        if (rc != 0) {
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          "m_nIndex: %d, OpenFile %s failed,,File may be not exit or format not support",
                          m_nIndex, m_szPath);
            m_pAudioFileDecoder->CloseFile();
            // An open result of 1 is reported apart from the rest, so the caller can tell a codec
            // library that did not load from a file that cannot be read.
            if (rc == 1) {
                ZoftLogPrintf(0, __FILE__, __LINE__,
                              "m_nIndex: %d, OpenFile Failed!!, EAccompyErrorLoadLibFailed", m_nIndex);
                return fail(-10);
            }
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          "m_nIndex: %d, OpenFile Failed!!, EAccompyErrorOpenFileFailed", m_nIndex);
            return fail(-1);
        }
        std::memset(m_decodeBuf, 0, sizeof(m_decodeBuf));
        // Asks for zero bytes, so no sound is consumed. It comes before the format is read because
        // a decoder reports all zeros while its format is unknown.
        if (m_nFileType != 2) m_pAudioFileDecoder->Decode(m_decodeBuf, 0);
        m_oFormat = m_pAudioFileDecoder->GetCurrentAudioFormat();
        m_oFormat.bits = 16;
        // A frame must fit the decode buffer and the observer's frame buffer.
        if (m_oFormat.sampleRate <= 0 || m_oFormat.channels <= 0 ||
            static_cast<int64_t>(m_oFormat.sampleRate) * m_oFormat.channels / 25 > kAccompanyDecodeBytes ||
            static_cast<int64_t>(m_oFormat.sampleRate) * m_oFormat.channels / 25 > OBS_FRAME_BYTES) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "m_nIndex: %d, unsupported format %d Hz, %d channels",
                          m_nIndex, m_oFormat.sampleRate, m_oFormat.channels);
            m_pAudioFileDecoder->CloseFile();
            return fail(-2);
        }
        // 20 ms is a fiftieth of a second at 2 bytes a sample, so rate * channels * 2 / 50 becomes
        // / 25. 48000 Hz stereo gives 3840 bytes.
        m_nFrameBytes = m_oFormat.sampleRate * m_oFormat.channels / 25;
        if (!m_pSendRing || !m_pPlayRing) {
            // The send ring gets m_nGap extra frames of room because the same number of silent
            // frames is pushed first. These delay the send mix against the play mix: a gap of 5
            // frames makes it 100 ms later.
            m_pSendRing = std::make_unique<RingBuffer>(m_nFrameBytes * (m_nGap + 20));
            m_pPlayRing = std::make_unique<RingBuffer>(m_nFrameBytes * 20);
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "%s, m_nIndex: %d, insert frame: %d, time: %d, AdaptorRecPlayGap: %s",
                          "StartAccompany", m_nIndex, m_nGap, m_nGap * 20, m_bGapSet ? "YES" : "NO");
            std::vector<uint8_t> silence(static_cast<size_t>(m_nFrameBytes));
            for (int i = 0; i < m_nGap; ++i) m_pSendRing->Push(silence.data(), m_nFrameBytes);
        }
        const int key = m_nKeyShift;
        // A shift of -1000 bypasses the voice changer altogether, while 0 still runs the sound
        // through it with no shift set. The value is read once, so a change made during playback
        // waits for the next start.
        m_bKeyShiftActive = key != -1000;
        if (key != -1000) {
            // Created on the first start that needs it and reused by later ones; the destructor
            // frees it.
            if (m_pVoiceChanger == nullptr) VYX_libVoiceChangerCreate_API(&m_pVoiceChanger);
            auto* vc = static_cast<VYX_vc_channel_memory*>(m_pVoiceChanger);
            VYX_libVoiceChangerReset_API(vc);
            vc->channels = m_oFormat.channels;
            vc->rate = m_oFormat.sampleRate;
            vc->kind = key != 0 ? kVyxVcKindKeyShift : -1;
            vc->stage.semitones = key != 0 ? static_cast<float>(key) : 0.0f;
            vc->environment = -1;
            VYX_VoiceChangerCaulc_API(vc);
        }
        // Counters and state are set before the thread exists, since it reads the loop count and
        // adds to the decoded time from its first round on.
        m_eCurState = KAccompanyState_Start;
        m_nCurPlayedTimeMS = 0;
        m_nDecodedTimeMS = 0;
        m_nLoopPlayCount = m_nConstLoopPlayCount = loops;
        m_nDuckOutMs = duckOutMs;
        m_bAutoDuckArmed = false;
        m_bPlayEnd = false;
        const int rv = SysThread_Create(nullptr, nullptr);
        if (rv != 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[Info][Accompany] m_nIndex: %d, Create AudioFileAccompany Thread Fail, rval: %d\n",
                          m_nIndex, rv);
            m_pAudioFileDecoder->CloseFile();
            m_pSendRing.reset();
            m_pPlayRing.reset();
            m_bPlayEnd = true;
            return fail(-6);
        }
    }
    // Registration happens after m_oLock is released, because the play callback can take that lock
    // itself.
    if (m_pObserver) {
        if (m_nIndex > 20 || m_nIndex < 0) {
            ZoftLogPrintf(0, __FILE__, __LINE__, "ERROR index: %d", m_nIndex);
        } else {
            // The send mix gets the music only with loopback on; the play mix gets it either way.
            // The gain goes to the observer, so the samples in the rings do not carry it.
            if (loopback) m_pObserver->reg(eSyncMixtosend, kSendCbs[m_nIndex], this, gain, duckInMs);
            m_pObserver->reg(eSrcSyncMixtoPlay, kPlayCbs[m_nIndex], this, gain, duckInMs);
        }
    }
    ZoftLogPrintf(
        2, __FILE__, __LINE__,
        "[Info][Accompany] m_nIndex: %d, Create Accompany Thread Success and Accompany start working\n",
        m_nIndex);
    return 0;
}

// Runs the samples through the voice changer in place. The count must be above zero, since it is
// divided by a number of pieces derived from it. If the block limit were 1000, 1920 stereo samples
// would start at 2 pieces of 960, which is even and so splits no left and right pair.
void CAudioFileAccompany::ProcessVoiceChange(int16_t* samples, int count) {
    const int ch = std::max(1, m_oFormat.channels);
    // Equal pieces of whole frames, each within the voice changer's block limit.
    int pieces = (count + kVyxVcMaxBlock - 1) / kVyxVcMaxBlock;
    while (pieces < count && (count % pieces != 0 || (count / pieces) % ch != 0)) ++pieces;
    const int piece = count / pieces;
    int16_t out[kVyxVcMaxBlock];
    for (int pos = 0; pos + piece <= count; pos += piece) {
        int got = 0;
        VYX_libVoiceChangerRun_API(m_pVoiceChanger, samples + pos, piece, out, piece, &got);
        std::memcpy(samples + pos, out, sizeof(int16_t) * static_cast<size_t>(got));
        // The voice changer may return fewer samples than it was given. The rest becomes silence,
        // so the chunk keeps its length and the caller can push the same number of bytes.
        std::fill(samples + pos + got, samples + pos + piece, int16_t{0});
    }
}

// The decoding thread reached the file's end. A fade-out that already ran out has set an end
// time in the past so that the stop is asked at once; keep it rather than restart the wait.
// No lock here: a stop holds the player's lock while it waits for this thread to exit.
void CAudioFileAccompany::MarkDecodeEnd() {
    uint32_t unset = 0;
    // Zero stands for no end time, so the exchange succeeds only if nobody has set one since the
    // start.
    m_nEndTime.compare_exchange_strong(unset, Now());
    m_bPlayEnd = true;
}

// Keeps up to 10 frames, or 200 ms, ready in the play ring and puts the same bytes into both
// rings. Waits have a time limit, so the thread looks at m_bIdle again even if no signal comes.
int CAudioFileAccompany::SysThreadProc() {
    while (!m_bIdle) {
        if (m_pPlayRing->Buffered() >= 10 * m_nFrameBytes) {
            m_oWake.Acquire(20);
            continue;
        }
        const int n = m_pAudioFileDecoder->Decode(m_decodeBuf, m_nFrameBytes);
        if (n > 0) {
            auto* s = reinterpret_cast<int16_t*>(m_decodeBuf);
            const int count = n / 2;
            // Lowers the level to 43 percent ahead of the voice changer and both rings, so 10000
            // becomes 4300 in the send and the play mix alike.
            for (int i = 0; i < count; ++i) s[i] = static_cast<int16_t>(static_cast<float>(s[i]) * 0.43f);
            if (m_pVoiceChanger && m_bKeyShiftActive) ProcessVoiceChange(s, count);
            // Counts in the same 20 ms steps as the played time. SeekTo relies on this, as it
            // subtracts one from the other.
            m_nDecodedTimeMS += 20;
            m_pSendRing->Push(m_decodeBuf, n);
            m_pPlayRing->Push(m_decodeBuf, n);
        } else if (n < 0) {
            // No data yet (a file still arriving): wait for the play path or a stop.
            m_oWake.Acquire(15);
        } else {
            // A count of 3 goes to 2 and 1 with a reopen each time, and then to 0, which ends
            // after three passes. The value -1 is not above zero, so it stays as it is and the
            // file repeats until a stop.
            if (m_nLoopPlayCount > 0) --m_nLoopPlayCount;
            if (m_nLoopPlayCount < 1 && m_nLoopPlayCount != -1) {
                ZoftLogPrintf(2, __FILE__, __LINE__,
                              "m_nIndex %d, Read File End, !!, currentPlay: %u, currentDec: %u, file: %u",
                              m_nIndex, m_nCurPlayedTimeMS.load(), m_nDecodedTimeMS.load(), FileTimeMs());
                MarkDecodeEnd();
                break;
            }
            m_pAudioFileDecoder->CloseFile();
            // Reopening is how a new pass begins. If it fails, playback ends the same way as at a
            // normal end of file, and what is in the rings can still be played.
            if (m_pAudioFileDecoder->OpenFile(m_szPath, 0) != 0) {
                ZoftLogPrintf(0, __FILE__, __LINE__,
                              "m_nIndex %d, SysThreadProc ReOpenFile failed,%s, m_nLoopPlayCount: %d",
                              m_nIndex, m_szPath, m_nLoopPlayCount);
                MarkDecodeEnd();
                break;
            }
            ZoftLogPrintf(2, __FILE__, __LINE__, "m_nIndex %d, ReOpenFile succeed,%s, m_nLoopPlayCount: %d",
                          m_nIndex, m_szPath, m_nLoopPlayCount);
        }
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "CAudioFileAccompany SysThreadProc Exit!!");
    return 0;
}

// Takes one frame from the send ring without touching the played time or the fade count, which
// belong to the play path. It returns -1 if less than a whole frame is buffered, so a partial
// frame is not handed out.
int CAudioFileAccompany::ReadOneFrameMixToSend(char* buf, int* len, audio_param* fmt) {
    const int state = m_eCurState;
    if (state != KAccompanyState_Start && state != KAccompanyState_DuckerOut) {
        *len = 0;
        return -1;
    }
    if (FadeRanOut()) return -1;
    RingBuffer* ring = m_pSendRing.get();
    if (ring == nullptr || ring->Buffered() < m_nFrameBytes) {
        if (m_bPlayEnd)
            ZoftLogPrintf(2, __FILE__, __LINE__, "%s m_bPlayEnd = true, return", "ReadOneFrameMixToSend");
        return -1;
    }
    auto* out = reinterpret_cast<uint8_t*>(buf);
    if (!ring->Pop(out, m_nFrameBytes)) return -1;
    if (m_nDuckOutFrames > 0) m_oDuckerProc.process(&m_oDucker, out, m_nFrameBytes);
    *len = m_nFrameBytes;
    *fmt = m_oFormat;
    // Muting comes after the frame has been taken, so the ring keeps moving and the sound resumes
    // at the right place once the mute is lifted.
    if (m_nMuteMixToSend) std::memset(buf, 0, static_cast<size_t>(m_nFrameBytes));
    return 0;
}

// The play path is the player's clock. Besides taking a frame it starts the automatic fade near
// the end, advances the played time, wakes the decoder and counts a fade down. While paused it
// does none of these, so the position stands still.
int CAudioFileAccompany::ReadOneFrameMixToPlay(char* buf, int* len, audio_param* fmt) {
    int rc = -1;
    const int state = m_eCurState;
    RingBuffer* ring = m_pPlayRing.get();
    if (state != KAccompanyState_Start && state != KAccompanyState_DuckerOut) {
        *len = 0;
    } else if (ring != nullptr && !FadeRanOut() && !(m_bPlayEnd && ring->Buffered() < m_nFrameBytes)) {
        const uint32_t fileMs = FileTimeMs();
        // For a 60000 ms file played once with a 2000 ms fade, this becomes true at 57980 ms; the
        // 20 covers the frame about to be taken. With endless looping the count -1 turns into the
        // largest unsigned value, and the product wraps to 4294907296, which is far out of reach.
        if (!m_bAutoDuckArmed && m_nCurPlayedTimeMS + static_cast<uint32_t>(m_nDuckOutMs) + 20 >=
                                     fileMs * static_cast<uint32_t>(m_nConstLoopPlayCount)) {
            // Set whether or not a fade follows, so the decision is made once per start and not on
            // each later frame.
            m_bAutoDuckArmed = true;
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "%s, duckerOutTimeMs: %d, m_nCurPlayedTimeMS: %d, totalFileMs*Count: %d, "
                          "m_nConstLoopPlayCount: %d\n",
                          "AutoDuckerOut", m_nDuckOutMs, static_cast<int>(m_nCurPlayedTimeMS.load()),
                          static_cast<int>(fileMs * static_cast<uint32_t>(m_nConstLoopPlayCount)),
                          m_nConstLoopPlayCount);
            CSysAutoLock lock(&m_oLock);
            // Checked again under the lock, as a stop may have come in since the state was read.
            // The fade count is checked too, so a fade begun by StopAccompany is not started over.
            if (m_bIdle) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][Accompany] Accompany already exit\n");
            } else if (m_nDuckOutFrames == 0 && m_nDuckOutMs > 0 && !PlaybackEnded()) {
                int ms = m_nDuckOutMs;
                if (ms < 20) {
                    ZoftLogPrintf(
                        1, __FILE__, __LINE__,
                        "[Warning]StopAccompany, startDucker duckerOutTimeMs: %d < 20ms,we will set to 20\n",
                        ms);
                    ms = 20;
                }
                if (IsFileEnoughToDucker(ms)) {
                    StartDucker(ms);
                    ZoftLogPrintf(2, __FILE__, __LINE__, "AutoDuckerOut, startDucker duckerOutTimeMs: %d\n",
                                  ms);
                    m_eCurState = KAccompanyState_DuckerOut;
                }
            }
        }
        auto* out = reinterpret_cast<uint8_t*>(buf);
        if (ring->Buffered() >= m_nFrameBytes && ring->Pop(out, m_nFrameBytes)) {
            if (m_nDuckOutFrames > 0) m_oDuckerProc.process(&m_oDucker, out, m_nFrameBytes);
            *len = m_nFrameBytes;
            *fmt = m_oFormat;
            m_nCurPlayedTimeMS += 20;
            rc = 0;
        }
        // Signals even if no frame could be taken, so a decoder that is waiting looks at the ring
        // again at once.
        m_oWake.Signal();
        if (m_nDuckOutFrames > 0) {
            CSysAutoLock lock(&m_oLock);
            // One call counts as one fade frame even if the ring had nothing to give, so a fade
            // cannot hang on a decoder that has run dry.
            if (--m_nDuckOutFrames == 0) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "DuckerOut End");
                m_bPlayEnd = true;
                // Dated 220 ms back so that IsNeedStopAccompany, which asks for more than 219, is
                // true at once. The fade has already brought the sound down, so there is nothing
                // left to wait for.
                m_nEndTime = Now() - 220;
            }
        }
        if (rc == 0 && m_nMuteMixToPlay) std::memset(buf, 0, static_cast<size_t>(m_nFrameBytes));
    }
    // Slot 0 alone passes its output on, after fading and muting, so the recorder gets what the
    // mix gets.
    if (m_nIndex == 0) RecordPlayFrame(buf, *len, *fmt);
    return rc;
}

// Compares against the length of all passes together. Two passes of 60000 ms make 120000, so at
// 119500 a fade of 1000 ms is refused. Endless looping wraps to a huge total and passes.
bool CAudioFileAccompany::IsFileEnoughToDucker(int ms) {
    const uint32_t total = FileTimeMs() * static_cast<uint32_t>(m_nConstLoopPlayCount);
    if (m_nCurPlayedTimeMS + static_cast<uint32_t>(ms) <= total) return true;
    ZoftLogPrintf(1, __FILE__, __LINE__,
                  "m_nIndex: %d, StopAccompany File is not Enough to duckerOut,time: (%d,%d - %d)", m_nIndex,
                  ms, static_cast<int>(m_nCurPlayedTimeMS.load()), static_cast<int>(total));
    return false;
}

void CAudioFileAccompany::StartDucker(int ms) {
    VYX_Ducker_memory& d = m_oDucker;
    const int frames = std::max(1, ms / 20);
    d = {};
    d.mode = 1;
    d.frameMs = 20;
    d.time = ms > 0 ? static_cast<float>(ms) / 1000.0f : 0.001f;
    d.gainLin = 1.0f;
    d.gainDb = 0.0f;
    d.downStepLin = -0.9683772f / static_cast<float>(frames);
    d.downStepDb = -30.0f / static_cast<float>(frames);
    d.upStepLin = 0.9683772f / 0.05f;
    d.upStepDb = 30.0f / 0.05f;
    d.minLin = 0.03162277f;
    d.minDb = -30.0f;
    d.maxLin = 1.0f;
    d.maxDb = 0.0f;
    d.logCounter = 0;
    // Written last, because a count above zero is what makes the read callbacks run the ducker
    // with the values above.
    m_nDuckOutFrames = frames;
}

void CAudioFileAccompany::UnregisterPaths() {
    if (m_pObserver == nullptr || m_nIndex < 0 || m_nIndex >= kAccompanySlots) return;
    m_pObserver->unreg(eSyncMixtosend, kSendCbs[m_nIndex], 0);
    m_pObserver->unreg(eSrcSyncMixtoPlay, kPlayCbs[m_nIndex], 0);
}

// Called with m_oLock held. The idle flag goes up before the signal, so the woken thread sees it
// and leaves. The decoder and the rings are released only after the wait, since the thread uses
// them until it exits.
void CAudioFileAccompany::FullStop() {
    m_bIdle = true;
    m_oWake.Signal();
    SysThread_WaitForExit();
    if (m_pAudioFileDecoder) {
        m_pAudioFileDecoder->CloseFile();
        DestroyDecoder(m_pAudioFileDecoder);
        m_pAudioFileDecoder = nullptr;
    }
    m_pSendRing.reset();
    m_pPlayRing.reset();
    m_nDuckOutFrames = 0;
    m_eCurState = KAccompanyState_Stop;
    ZoftLogPrintf(2, __FILE__, __LINE__, "StopAccompany ok, m_nIndex %d\n", m_nIndex);
    m_bPlayEnd = true;
    m_nEndTime = Now();
}

// Zero stops at once, and a positive time starts a fade and returns while it is still running; a
// later StopAccompany(0) has to finish the job. Other results are -7 when nothing plays, 2 when a
// fade is already under way, -4 for a negative time and 1 when too little of the file is left to
// fade, in which case it stops at once.
int CAudioFileAccompany::StopAccompany(int duckOutMs) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "StopAccompany, m_nIndex %d, duckerOutTimeMs: %d\n", m_nIndex,
                  duckOutMs);
    // A fade keeps the callbacks until the play path has run it out.
    const bool fades =
        duckOutMs != 0 && !m_bIdle && m_eCurState != KAccompanyState_Pause &&
        (m_nDuckOutFrames > 0 || (duckOutMs > 0 && !PlaybackEnded() && FileTimeMs() > 0 &&
                                  m_nCurPlayedTimeMS + static_cast<uint32_t>(std::max(duckOutMs, 20)) <=
                                      FileTimeMs() * static_cast<uint32_t>(m_nConstLoopPlayCount)));
    // Done before m_oLock is taken, because the play callback can take it too, and before FullStop
    // releases the rings the callbacks read. The test above repeats the later checks, including
    // the raise to 20 ms, to foresee whether a fade will need the callbacks.
    if (!fades) UnregisterPaths();
    CSysAutoLock lock(&m_oLock);
    if (m_bIdle) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][Accompany] m_nIndex %d, Accompany already exit\n",
                      m_nIndex);
        return -7;
    }
    // A paused player hands out no frames, so a fade would never be counted down. It is stopped
    // directly instead.
    if (duckOutMs != 0 && m_eCurState == KAccompanyState_Pause) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "m_eCurState = KAccompanyState_Pause, nDuckerOutTimeMs force to 0!!");
        FullStop();
        return 0;
    }
    // A second timed stop leaves the running fade alone. A stop with 0 passes this line and cuts
    // the fade short.
    if (duckOutMs != 0 && m_nDuckOutFrames > 0) return 2;
    if (duckOutMs < 0) return -4;
    if (duckOutMs == 0) {
        FullStop();
        return 0;
    }
    int raised = 0;
    if (duckOutMs < 20) {
        ZoftLogPrintf(
            1, __FILE__, __LINE__,
            "[Warning]StopAccompany, m_nIndex %d, startDucker duckerOutTimeMs: %d < 20ms,we will set to 20\n",
            m_nIndex, duckOutMs);
        duckOutMs = 20;
        raised = 3;
    }
    const bool enough = IsFileEnoughToDucker(duckOutMs);
    if (PlaybackEnded() || !enough) {
        FullStop();
        return !enough ? 1 : raised;
    }
    StartDucker(duckOutMs);
    ZoftLogPrintf(2, __FILE__, __LINE__, "StopAccompany, m_nIndex %d, startDucker duckerOutTimeMs: %d\n",
                  m_nIndex, duckOutMs);
    m_eCurState = KAccompanyState_DuckerOut;
    return 0;
}

// Changes the state and nothing else: the callbacks stay registered but return -1, and the decoder
// waits once the play ring holds 10 frames. During a fade the state is not Start, so the pause is
// refused with -7.
int CAudioFileAccompany::PauseAccompany() {
    CSysAutoLock lock(&m_oLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "PauseAccompany\n");
    if (m_eCurState != KAccompanyState_Start) return -7;
    m_eCurState = KAccompanyState_Pause;
    return 0;
}

int CAudioFileAccompany::ResumeAccompany() {
    CSysAutoLock lock(&m_oLock);
    ZoftLogPrintf(2, __FILE__, __LINE__, "ResumeAccompany\n");
    if (m_eCurState != KAccompanyState_Pause) return -7;
    m_eCurState = KAccompanyState_Start;
    return 0;
}

// Moves the decoder and keeps the sound already in the play ring where possible, so there is no
// gap. Allowed while playing or paused, but not during a fade. A target past the end is moved to
// the end.
int CAudioFileAccompany::SeekTo(int ms) {
    const int state = m_eCurState;
    if (state != KAccompanyState_Start && state != KAccompanyState_Pause) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] %s Failed!!, m_eCurState is not start : %d ", "SeekTo",
                      state);
        return -7;
    }
    if (ms < 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Warning] %s exceed!! timeMs:%d can not below 0", "SeekTo", ms);
        return -4;
    }
    const uint32_t fileMs = FileTimeMs();
    if (static_cast<uint32_t>(ms) > fileMs) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[Warning] %s exceed!! timeMs:%d > totalFileMs:%d set timeMs to filelength", "SeekTo",
                      ms, static_cast<int>(fileMs));
        ms = static_cast<int>(fileMs);
    }
    if (m_pAudioFileDecoder == nullptr || !m_pPlayRing) return -1;
    const int buffered = m_pPlayRing->Buffered() * 20 / std::max(1, m_nFrameBytes);
    // The buffered sound is heard before anything newly decoded, so the decoder goes that much
    // further ahead. For a target of 30000 ms with 200 ms buffered it goes to 30200.
    const int reached = m_pAudioFileDecoder->SeekTo(ms + buffered);
    if (fileMs > 0)
        ZoftLogPrintf(2, __FILE__, __LINE__, "%s,  cur: %d -> %d, realSeekMs: %d\n", "SeekTo",
                      static_cast<int>(m_nCurPlayedTimeMS % fileMs), ms, reached);
    else
        ZoftLogPrintf(0, __FILE__, __LINE__, "Error FileTotalTimeByMs = 0\n");
    // The played time is what the decoder reached minus what is still buffered. With 5000 played,
    // 5200 decoded and 30200 reached, it becomes 30000. A negative result means that more is
    // buffered than the new position allows, so the play ring is emptied and the position is taken
    // as reached.
    const int64_t diff = static_cast<int64_t>(reached) + m_nCurPlayedTimeMS - m_nDecodedTimeMS;
    if (diff < 0) {
        m_nCurPlayedTimeMS = static_cast<uint32_t>(reached);
        m_pPlayRing->Clear();
    } else {
        m_nCurPlayedTimeMS = static_cast<uint32_t>(diff);
    }
    m_nDecodedTimeMS = static_cast<uint32_t>(reached);
    return 0;
}

int CAudioFileAccompany::SetAccompanyVolumeDB(int level) {
    // The level is an index into Myvolumes, so it is limited before the lookup; 250 reads entry
    // 200.
    level = std::clamp(level, 0, 200);
    m_nGlobalVolume = Myvolumes[level];
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s %d, nDB: %d ,m_nGlobalVolume: %lf,m_nSoundIdVolume: %lf\n",
                  "SetAccompanyVolumeDB", m_nIndex, level, m_nGlobalVolume, m_nSoundIdVolume);
    const float gain = Gain();
    if (m_pObserver) {
        m_pObserver->SetVolume(eSrcSyncMixtoPlay, kPlayCbs[0], gain);
        m_pObserver->SetVolume(eSyncMixtosend, kSendCbs[0], gain);
    }
    return 0;
}

// Takes a linear factor and combines it with the volume given at the start. The new gain goes to
// the observer, so it also affects sound that is already waiting in the rings.
int CAudioFileAccompany::SetGlobalVolume(double volume) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s %d, volume: %lf, m_nSoundIdVolume: %lf\n", "SetGlobalVolume",
                  m_nIndex, volume, m_nSoundIdVolume);
    m_nGlobalVolume = volume;
    const float gain = Gain();
    if (m_pObserver && m_nIndex >= 0 && m_nIndex < kAccompanySlots) {
        m_pObserver->SetVolume(eSrcSyncMixtoPlay, kPlayCbs[m_nIndex], gain);
        m_pObserver->SetVolume(eSyncMixtosend, kSendCbs[m_nIndex], gain);
    }
    return 0;
}

int CAudioFileAccompany::GetCurrentPlayedTimeByMs() {
    if (m_pAudioFileDecoder == nullptr) return 0;
    const uint32_t fileMs = FileTimeMs();
    if (m_oFormat.sampleRate == 0 || fileMs < 1) return static_cast<int>(m_nCurPlayedTimeMS.load());
    // The played time runs on through all loops, so the remainder is the place within the current
    // pass: 130000 ms of a 60000 ms file gives 10000.
    return static_cast<int>(m_nCurPlayedTimeMS % fileMs);
}

// At the end of decoding the play ring may still hold up to 200 ms, so the stop is asked for only
// 220 ms later. The signed difference survives the clock's wrap: an end at 4294967200 and a now of
// 150 are 246 ms apart.
bool CAudioFileAccompany::IsNeedStopAccompany() {
    CSysAutoLock lock(&m_oLock);
    const uint32_t end = m_nEndTime;
    return m_bPlayEnd && !m_bIdle && end != 0 && static_cast<int32_t>(Now() - end) > 219;
}

// Zero selects the send ring and any other value the play ring. The result is in bytes, and 0 if
// the rings do not exist.
int CAudioFileAccompany::GetRingBuffered(int ring) {
    RingBuffer* r = ring == 0 ? m_pSendRing.get() : m_pPlayRing.get();
    return r ? r->Buffered() : 0;
}

// The caller owns the player, which keeps a plain pointer to the observer. The observer must
// outlive it, as the destructor may still unregister callbacks there.
std::unique_ptr<IAudioFileAccompany> CreateAudioFileAccompany(int index, CZOFTDataObserver* observer) {
    return std::make_unique<CAudioFileAccompany>(index, observer);
}

}  // namespace TE
