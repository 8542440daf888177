// The chorus path and the hardware delay test of the accompaniment player.
#include <algorithm>
#include <cstring>

#include "engine/file/audio_file_accompany.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// Null comes back when there is no user record, and each callback here turns that into -1.
CAudioFileAccompany* PlayerOf(CZOFTDataInterface::usr_data* usr) {
    return usr ? static_cast<CAudioFileAccompany*>(usr->user) : nullptr;
}

// Makes a deep copy, so the frame outlives the caller's buffer. The time passed in is what the
// chorus path later measures the frame's age from.
std::unique_ptr<PCMInfo> Copy(const char* buf, int len, const CZOFTDataInterface::audio_param& fmt,
                              uint32_t now) {
    auto f = std::make_unique<PCMInfo>();
    // A negative length becomes an empty frame; unclamped, buf + len would lie before buf and the
    // range would be invalid.
    len = std::max(0, len);
    f->data.assign(buf, buf + len);
    f->length = len;
    f->sampleRate = fmt.sampleRate;
    f->channels = fmt.channels;
    f->bits = fmt.bits;
    f->arrival = now;
    return f;
}

constexpr uint32_t kChorusMaxAgeMs = 5000;

}  // namespace

// Takes no lock itself: the callers here hold m_oChorusLock around it.
void CAudioFileAccompany::FreeChorusQueue() {
    m_oChorusQueue.clear();
}

// Both registrations must succeed. Returns -101 when the chorus already runs and -102 when either
// one fails or there is no observer.
int CAudioFileAccompany::StartChorusVocalAccompaniment(uint64_t memberId) {
    if (m_bChorusOn) return -101;
    {
        // The scope ends before the calls into the observer, so the queue lock is not held inside
        // reg.
        CSysAutoLock lock(&m_oChorusLock);
        FreeChorusQueue();
        m_nChorusMember = memberId;
    }
    const int a = m_pObserver ? m_pObserver->reg(eSyncMixtosend, &AudiMixToSendCallback, this, 1.0f, 0) : -1;
    const int b =
        m_pObserver ? m_pObserver->reg(eNetStream, &AudioSrcNetStreamDataCallback, this, 1.0f, 0) : -1;
    if (a == 0 && b == 0) {
        // Set last: a callback that runs between its registration and this line sees the flag off
        // and returns -1.
        m_bChorusOn = true;
        m_bChorusReset = false;
        return 0;
    }
    // Undoes just the half that worked. A zero result implies an observer, so no null check is
    // needed.
    if (a == 0) m_pObserver->unreg(eSyncMixtosend, &AudiMixToSendCallback, 0);
    if (b == 0) m_pObserver->unreg(eNetStream, &AudioSrcNetStreamDataCallback, 0);
    return -102;
}

int CAudioFileAccompany::StopChorusVocalAccompaniment() {
    if (!m_bChorusOn) return -101;
    if (m_pObserver) {
        m_pObserver->unreg(eSyncMixtosend, &AudiMixToSendCallback, 0);
        m_pObserver->unreg(eNetStream, &AudioSrcNetStreamDataCallback, 0);
    }
    {
        CSysAutoLock lock(&m_oChorusLock);
        FreeChorusQueue();
    }
    m_nChorusMember = 0;
    m_bChorusOn = false;
    m_bChorusReset = false;
    return 0;
}

// Only marks the request; the queue is emptied by the next AudiMixToSendCallback, under the lock.
// Without a running chorus the request is dropped.
void CAudioFileAccompany::SetChorusBufferNeedReset() {
    if (m_bChorusOn) m_bChorusReset = true;
}

// The caller owns the frame. Neither the gap nor the age limit of the send path applies here.
std::unique_ptr<PCMInfo> CAudioFileAccompany::getChorusBuffer() {
    CSysAutoLock lock(&m_oChorusLock);
    if (m_oChorusQueue.empty()) return nullptr;
    auto f = std::move(m_oChorusQueue.front());
    m_oChorusQueue.pop_front();
    return f;
}

int CAudioFileAccompany::AudioSrcNetStreamDataCallback(int, char* buf, int* len, audio_param* fmt,
                                                       usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    if (p == nullptr || !p->m_bChorusOn) return -1;
    // The high half is widened first, because shifting a 32-bit value by 32 is undefined. High 1
    // and low 2 give 0x100000002.
    const uint64_t member = (static_cast<uint64_t>(usr->high) << 32) | usr->low;
    if (member != p->m_nChorusMember) return -1;
    // Copied before the lock is taken, so the send callback doesn't wait for the allocation.
    auto f = Copy(buf, *len, *fmt, p->Now());
    CSysAutoLock lock(&p->m_oChorusLock);
    p->m_oChorusQueue.push_back(std::move(f));
    // The 51st frame pushes out the oldest, which keeps the delay bounded when frames arrive
    // faster than they are sent.
    if (static_cast<int>(p->m_oChorusQueue.size()) > kChorusQueueMax) p->m_oChorusQueue.pop_front();
    return 0;
}

// Sends at most one frame per call, and only while at least m_nGap frames are queued. With a gap
// of 5, the fifth arrival releases the first frame and leaves four, so a steady stream stays that
// far behind.
int CAudioFileAccompany::AudiMixToSendCallback(int, char* buf, int* len, audio_param* fmt, usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    if (p == nullptr || !p->m_bChorusOn) return -1;
    CSysAutoLock lock(&p->m_oChorusLock);
    // Reads and clears the request in one step, so one made at the same moment is not lost.
    if (p->m_bChorusReset.exchange(false)) p->FreeChorusQueue();
    if (static_cast<int>(p->m_oChorusQueue.size()) < p->m_nGap) return -1;
    const uint32_t now = p->Now();
    while (!p->m_oChorusQueue.empty()) {
        std::unique_ptr<PCMInfo> f = std::move(p->m_oChorusQueue.front());
        p->m_oChorusQueue.pop_front();
        // The unsigned difference stays right when the millisecond clock wraps. Stale frames are
        // discarded until a fresh one turns up; the gap is not checked again in between.
        if (now - f->arrival >= kChorusMaxAgeMs) continue;
        fmt->sampleRate = f->sampleRate;
        fmt->channels = f->channels;
        fmt->bits = f->bits;
        *len = std::min(*len, f->length);
        // *len came in as the room in buf. A longer frame is cut to it, and the rest is lost
        // because the frame has already left the queue.
        std::memcpy(buf, f->data.data(), static_cast<size_t>(*len));
        return 0;
    }
    return -1;
}

// Needs running playback and no preview. The checks run in order, so a preview started after
// playback ended yields 4008, not 4011.
int CAudioFileAccompany::StartRecordForHardwareDelayTest() {
    ZoftLogPrintf(2, __FILE__, __LINE__, "StartRecordForHardwareDelayTest isStarted:%s isPlayEnd:%s",
                  m_bDelayTestRecording ? "YES" : "NO", m_bPlayEnd ? "YES" : "NO");
    if (m_bDelayTestRecording) return 1003;
    if (m_bPlayEnd) return 4008;
    if (m_bPreviewing) return 4011;
    // Must precede the flag: CleanTestCache does nothing while recording, and the old lists would
    // stay.
    CleanTestCache();
    m_bDelayTestRecording = true;
    if (m_pObserver) m_pObserver->reg(eSrcSyncMic, &AudioDataCbForSrcMicCallback, this, 1.0f, 0);
    return 0;
}

int CAudioFileAccompany::StopRecordForHardwareDelayTest() {
    if (!m_bDelayTestRecording) return 1003;
    if (m_pObserver) m_pObserver->unreg(eSrcSyncMic, &AudioDataCbForSrcMicCallback, 0);
    m_bDelayTestRecording = false;
    return 0;
}

int CAudioFileAccompany::AudioDataCbForSrcMicCallback(int, char* buf, int* len, audio_param* fmt,
                                                      usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    if (p == nullptr || !p->m_bDelayTestRecording || static_cast<int>(p->m_oMicList.size()) >= kDelayTestMax)
        return -1;
    p->m_oMicList.push_back(Copy(buf, *len, *fmt, p->Now()));
    return 0;
}

// Once the list is full, new frames are dropped and the early ones kept, the opposite of the
// chorus queue.
void CAudioFileAccompany::RecordPlayFrame(const char* buf, int len, const audio_param& fmt) {
    if (!m_bDelayTestRecording || static_cast<int>(m_oAccList.size()) >= kDelayTestMax) return;
    m_oAccList.push_back(Copy(buf, len, fmt, Now()));
}

// getTestBuff uses raw pointers into these lists, so they must not be cleared during a preview.
void CAudioFileAccompany::CleanTestCache() {
    if (m_bDelayTestRecording || m_bPreviewing) return;
    m_oMicList.clear();
    m_oAccList.clear();
}

int CAudioFileAccompany::GetDelayTestSampleCount(int list) {
    return static_cast<int>(list == 0 ? m_oMicList.size() : m_oAccList.size());
}

int CAudioFileAccompany::StartPreviewDelayTest() {
    if (m_bPreviewing) return 1003;
    if (!m_bPlayEnd) return 4009;
    if (m_bDelayTestRecording) return 4010;
    if (m_oMicList.empty() || m_oAccList.empty()) return 4012;
    m_pPreviewConv[0] = std::make_unique<CPCMFormatConvert>();
    m_pPreviewConv[1] = std::make_unique<CPCMFormatConvert>();
    m_bPreviewEnd = false;
    // A negative index counts silent calls: with a gap of 5 it starts at -5, and the sixth call
    // for stream 1 gets frame 0.
    m_nPreviewAccIndex = -m_nGap;
    m_nPreviewMicIndex = 0;
    // The converters, indexes and this flag are ready before the callbacks are registered, since
    // getTestBuff uses them all.
    m_bPreviewing = true;
    if (m_pObserver) {
        m_pObserver->reg(eSrcSyncMixtoPlay, &AudioDataCbForHardwareSrcMixToPlayN0, this, 1.0f, 0);
        m_pObserver->reg(eSrcSyncMixtoPlay, &AudioDataCbForHardwareSrcMixToPlayN1, this, 1.0f, 0);
    }
    return 0;
}

int CAudioFileAccompany::StopPreviewDelayTest() {
    if (!m_bPreviewing) return 1003;
    if (m_pObserver) {
        m_pObserver->unreg(eSrcSyncMixtoPlay, &AudioDataCbForHardwareSrcMixToPlayN1, 0);
        m_pObserver->unreg(eSrcSyncMixtoPlay, &AudioDataCbForHardwareSrcMixToPlayN0, 0);
    }
    // Freed only after both callbacks are unregistered, because getTestBuff works with them
    // through plain pointers.
    m_pPreviewConv[0].reset();
    m_pPreviewConv[1].reset();
    m_bPreviewing = false;
    m_bPreviewEnd = false;
    return 0;
}

// unreg is given a function and no stream number, so each preview stream has a function of its
// own.
int CAudioFileAccompany::AudioDataCbForHardwareSrcMixToPlayN0(int, char* buf, int* len, audio_param* fmt,
                                                              usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    return p ? p->getTestBuff(0, buf, len, fmt) : -1;
}

int CAudioFileAccompany::AudioDataCbForHardwareSrcMixToPlayN1(int, char* buf, int* len, audio_param* fmt,
                                                              usr_data* usr) {
    CAudioFileAccompany* p = PlayerOf(usr);
    return p ? p->getTestBuff(1, buf, len, fmt) : -1;
}

int CAudioFileAccompany::getTestBuff(int stream, char* buf, int* len, audio_param* fmt) {
    if (m_bPreviewEnd || !m_bPreviewing) return -1;
    const int micCount = static_cast<int>(m_oMicList.size());
    const int accCount = static_cast<int>(m_oAccList.size());
    // Checked before a frame is taken, so the end shows on the call after the last frame of the
    // longer stream, and that call returns -1.
    if (m_nPreviewMicIndex >= micCount && m_nPreviewAccIndex >= accCount) m_bPreviewEnd = true;
    PCMInfo* f = nullptr;
    if (stream == 1) {
        if (m_nPreviewAccIndex < 0) {
            ++m_nPreviewAccIndex;
            return -1;
        }
        if (m_nPreviewAccIndex >= accCount) return -1;
        f = m_oAccList[static_cast<size_t>(m_nPreviewAccIndex++)].get();
    } else {
        if (m_nPreviewMicIndex >= micCount) return -1;
        f = m_oMicList[static_cast<size_t>(m_nPreviewMicIndex++)].get();
    }
    CPCMFormatConvert* conv = m_pPreviewConv[stream == 1 ? 1 : 0].get();
    // Each stream keeps its own converter across calls. Here the frame is fitted to the format
    // asked for; otherwise it is copied and fmt takes the recorded values.
    if (conv && (fmt->sampleRate != f->sampleRate || fmt->channels != f->channels)) {
        conv->SetFormat(f->sampleRate, f->channels, fmt->sampleRate, fmt->channels);
        conv->Process(f->data.data(), f->length, reinterpret_cast<uint8_t*>(buf), *len);
        return 0;
    }
    fmt->sampleRate = f->sampleRate;
    fmt->channels = f->channels;
    fmt->bits = f->bits;
    *len = std::min(*len, f->length);
    std::memcpy(buf, f->data.data(), static_cast<size_t>(std::max(0, *len)));
    return 0;
}

// Whole 20 ms frames, remainder dropped: 110 gives 5. The chorus reads the new gap at its next
// send, a preview only when it starts.
int CAudioFileAccompany::SetPlayRecordFrameGap(int ms) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s, timeMs: %d", "SetPlayRecordFrameGap", ms);
    if (ms == -1) {
        m_nGap = 5;
        m_bGapSet = false;
    } else {
        m_nGap = ms / 20;
        m_bGapSet = true;
    }
    return m_nGap;
}

}  // namespace TE
