/*
 * Moves microphone audio from the device unit's callback to the capture thread through two byte
 * rings. AUCallbackHandler writes a block into the raw ring and passes it on to the record ring
 * within the same call; FillBuffer takes whole frames from there. Rate, channel count, start, stop
 * and device choice come from the shared device unit. InitCapture must have run before audio is
 * kept, because the callback drops its block while the raw ring has no storage. m_oCapLock guards
 * setup, teardown and flushing against the callback.
 */
#include "engine/device/audio_unit_capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/dev_error.h"
#include "engine/device/zoft_audio_object.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {
namespace {

constexpr int kObserverCaptureTap = 6;  // the observer source of the capture tap
const CZOFTDataInterface::audio_param kChunkFormat = {48000, 1, 16};

}  // namespace

// Connects to the observer that exists at this moment. With no instance nothing is bound, so an
// observer created after InitCapture gets no chunks from this node until the next InitCapture.
void CAudioUnitCapture::BindObserver(bool bind) {
    CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
    if (observer == nullptr) return;
    if (bind) {
        m_sigUserDefinedVoice.connect(observer, &CZOFTDataObserver::UserDefinedVoiceDispose);
        m_sigVoiceChange.connect(observer, &CZOFTDataObserver::VoiceChangeFunc);
        m_sigKaraoke.connect(observer, &CZOFTDataObserver::KaraokeFunc);
    } else {
        m_sigUserDefinedVoice.disconnect(observer);
        m_sigVoiceChange.disconnect(observer);
        m_sigKaraoke.disconnect(observer);
    }
}

CAudioUnitCapture* CAudioUnitCapture::Create() {
    auto* node = new (std::nothrow) CAudioUnitCapture();
    if (node == nullptr)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][AUCap][Create] Create Object Failed, %s.\n",
                      "out of memory");
    return node;
}

CAudioUnitCapture::CAudioUnitCapture() : CAudCapBase("AudioUnitCapture") {}

CAudioUnitCapture::~CAudioUnitCapture() = default;

int CAudioUnitCapture::BeforeStartParser() {
    GetSharedAudioUnitGenericInstance()->RegisterCallbackContext(eZoftAudioUnitCapture, this);
    return 0;
}

// The unit is initialised first: if that fails, the buffers stay as they were and no tap is bound.
// The lock is held throughout, so a callback cannot meet half-built buffers.
int CAudioUnitCapture::InitCapture() {
    CSysAutoLock guard(&m_oCapLock);
    if (GetSharedAudioUnitGenericInstance()->InitAudioUnit() != 0) {
        ReportDevErrorBit(kDevErrCapInit);
        return -1;
    }
    m_raw.assign(kRingBytes, 0);
    m_nRawRead = m_nRawWrite = 0;
    m_chunk.assign(kRingBytes, 0);
    m_pRecRing = std::make_unique<RingBuffer>(kRingBytes);
    BindObserver(true);
    return 0;
}

// An empty m_raw makes a later callback return early, and a null m_pRecRing makes the buffered
// size read 0.
int CAudioUnitCapture::UninitCapture() {
    CSysAutoLock guard(&m_oCapLock);
    GetSharedAudioUnitGenericInstance()->UninitAudioUnit();
    m_raw.clear();
    m_nRawRead = m_nRawWrite = 0;
    BindObserver(false);
    m_chunk.clear();
    m_pRecRing.reset();
    return 0;
}

int CAudioUnitCapture::StartCapture() {
    const int status = GetSharedAudioUnitGenericInstance()->StartRecording();
    if (status != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[ERROR][AUCap][StartCapture] AudioOutputUnitStart Failed: %d.\n", status);
        ReportDevErrorBit(kDevErrCapStart);
    }
    return status;
}

int CAudioUnitCapture::StopCapture() {
    const int status = GetSharedAudioUnitGenericInstance()->StopRecording();
    if (status != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[ERROR][AUCap][StopCapture] AudioOutputUnitStop Failed. %d\n",
                      status);
        ReportDevErrorBit(kDevErrCapStop);
    }
    return status;
}

int CAudioUnitCapture::GetDeviceBufSize() {
    return m_pRecRing ? m_pRecRing->Buffered() : 0;
}

// All or nothing: fewer than n waiting bytes gives 0 and leaves the read index alone. The callback
// calls it with m_oCapLock held. Equal indexes mean an empty ring, so it can hold at most cap - 1
// bytes.
int CAudioUnitCapture::ReadRawDeviceBuf(uint8_t* dst, int n) {
    const int cap = static_cast<int>(m_raw.size());
    if (cap == 0 || (cap + m_nRawWrite - m_nRawRead) % cap < n) return 0;
    // The copy is split at the end of the ring. With cap 96000, read 95500 and write 500, 1000
    // bytes wait; a read of 960 takes 500 from the end and 460 from the start, and the read index
    // becomes 460.
    const int first = std::min(n, cap - m_nRawRead);
    std::memcpy(dst, m_raw.data() + m_nRawRead, static_cast<size_t>(first));
    std::memcpy(dst + first, m_raw.data(), static_cast<size_t>(n - first));
    m_nRawRead = (m_nRawRead + n) % cap;
    return n;
}

// New audio wins over old: when the ring is short of space, just enough buffered bytes are
// dropped. With 400 bytes free and 960 arriving, 560 go.
void CAudioUnitCapture::WriteRecordData(const uint8_t* data, int n) {
    if (!m_pRecRing) return;
    const int freeBytes = m_pRecRing->Free();
    if (freeBytes < n) {
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        // Bytes in a 20 ms frame of 16-bit audio: 48000 x 1 x 20 / 500 = 1920. It serves the log
        // line alone, which prints 0 frames rather than divide by a zero rate or channel count.
        const int frameBytes = unit->GetCapSr() * unit->GetCapCh() * 20 / 500;
        const int buffered = m_pRecRing->Buffered();
        ZoftLogPrintf(2, __FILE__, __LINE__, "!!! poslook, %s rec rw:%d rr:%d rrfn:%d readBytes:%d",
                      "WriteRecordData", freeBytes, buffered, frameBytes ? buffered / frameBytes : 0, n);
        m_pRecRing->Drop(n - freeBytes);
    }
    m_pRecRing->Push(data, n);
}

void CAudioUnitCapture::WriteToLoopbackBuf(const uint8_t* buf, int len) {
    CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    const int channels = unit->GetCapCh();
    const int frame = 48000 * channels / 25;
    // A frame larger than m_loopFrame is refused because the copy below would overrun it: four
    // channels give 7680 bytes and just fit, five give 9600. Each refusal also discards the
    // partial frame, so audio from before a pause is not joined to audio from after it.
    if (buf == nullptr || len <= 0 || observer == nullptr || !observer->isenable(eLoopback) ||
        observer->IsEnginePaused() || unit->GetCapSr() != 48000 || frame <= 0 || frame > kLoopbackFrameMax) {
        m_nLoopFill = 0;
        return;
    }
    const CZOFTDataInterface::audio_param format = {48000, channels, 16};
    while (len > 0) {
        // Takes no more than the current frame still lacks. With 960 of 1920 bytes waiting, a
        // 1920-byte block completes one frame and leaves 960 for the next.
        const int n = std::min(len, frame - m_nLoopFill);
        std::memcpy(m_loopFrame + m_nLoopFill, buf, static_cast<size_t>(n));
        m_nLoopFill += n;
        buf += n;
        len -= n;
        if (m_nLoopFill == frame) {
            observer->WriteData(eLoopback, m_loopFrame, frame, &format);
            m_nLoopFill = 0;
        }
    }
}

int32_t CAudioUnitCapture::AUCallbackHandler(uint32_t*, const void*, uint32_t, uint32_t frames,
                                             ZoftAudioBufferList* data, bool) {
    // A result of 0 means the lock was taken. Otherwise this block is given up, so the callback
    // does not wait for setup, teardown or a flush. From here on each way out has to release the
    // lock by hand.
    if (m_oCapLock.TryAcquire() != 0) return 0;
    if (m_bStop || frames == 0 || m_raw.empty() || data == nullptr) {
        m_oCapLock.Release();
        return 0;
    }
    const int cap = static_cast<int>(m_raw.size());
    // Clipped to the ring size, which is also the size of m_chunk, so the untapped path below can
    // move the block in one piece.
    const int n = std::min(static_cast<int>(data->mBuffers[0].mDataByteSize), cap);
    const auto* src = static_cast<const uint8_t*>(data->mBuffers[0].mData);
    const int first = std::min(n, cap - m_nRawWrite);
    std::memcpy(m_raw.data() + m_nRawWrite, src, static_cast<size_t>(first));
    std::memcpy(m_raw.data(), src + first, static_cast<size_t>(n - first));
    m_nRawWrite = (m_nRawWrite + n) % cap;
    // Fed from the block as delivered, before the taps, so loopback works the same whether the
    // capture tap is on or off.
    WriteToLoopbackBuf(src, n);
    CZOFTDataObserver* observer = CZOFTDataObserver::GetDataObServerInstance();
    // The observer has no voice-change or karaoke processing of its own; its capture tap is source 6.
    if (observer && observer->isenable(kObserverCaptureTap)) {
        // The taps see 10 ms chunks whatever the device's block size; a partial chunk waits in the
        // raw ring for the next block.
        AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
        // Sampled once for the block, so its chunks are treated alike. When false, the chunks skip
        // the tap but are still recorded.
        const bool tapState = unit->GetCurrentDevState() == 7 && CZOFTEngineStat::isHeadSetOn();
        CZOFTDataInterface::audio_param format = kChunkFormat;
        while (ReadRawDeviceBuf(m_chunk.data(), kChunkBytes) == kChunkBytes) {
            // The tap receives a writable chunk before it is stored, so whatever it changes in
            // place ends up in the record ring.
            if (tapState) m_sigUserDefinedVoice(kObserverCaptureTap, m_chunk.data(), kChunkBytes, &format);
            WriteRecordData(m_chunk.data(), kChunkBytes);
        }
    } else if (ReadRawDeviceBuf(m_chunk.data(), n) == n) {
        // As many bytes leave the raw ring as came in. A remainder of up to 959 bytes from a time
        // with the tap on therefore stays waiting, and byte order is kept.
        WriteRecordData(m_chunk.data(), n);
    }
    // The capture thread takes whole 20 ms frames while devices deliver blocks of 10 ms or less:
    // it is woken only once a frame waits, since a wake-up for part of one finds nothing to do and
    // costs as much as one that does the frame's work.
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    const int frameBytes = unit->GetCapSr() * unit->GetCapCh() / 25;
    // Evaluated before the release because UninitCapture destroys the record ring under this lock.
    // An unknown frame size counts as a waiting frame, so the thread is woken rather than left
    // asleep.
    const bool frameWaits = !m_pRecRing || frameBytes <= 0 || m_pRecRing->Buffered() >= frameBytes;
    m_oCapLock.Release();
    if (frameWaits) m_oCapEvent.Set();
    return 0;
}

int CAudioUnitCapture::FillBuffer(uint8_t* dst, int bytes, uint32_t*, int* delay, uint64_t&) {
    if (delay) *delay = 0;
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    const int expected = unit->GetCapSr() * unit->GetCapCh() / 25;
    // The caller's frame size must match the unit's present format: 1920 bytes for mono at 48000
    // Hz, 3840 for stereo. After a format change, a caller still using the old size gets 0.
    if (bytes != expected) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "nLen %d is Not match %d\n", bytes, expected);
        return 0;
    }
    if (!m_pRecRing) return bytes;
    if (m_pRecRing->Buffered() < bytes) return 0;
    m_pRecRing->Pop(dst, bytes);
    // Applies to the first frame only: with 4000 bytes buffered, 1920 are delivered and the other
    // 2080, more than one frame, are cleared; a rest of 1920 or less is kept. InitCapture does not
    // reset m_nDelivered, so a restart does not repeat this.
    if (m_nDelivered == 0) {
        const int remain = m_pRecRing->Buffered();
        // The backlog gathered before the first delivery would only add delay.
        if (remain > bytes) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "%s rec_output_bytes: %d RemainReadFreams:%d clear all",
                          "FillBuffer", 0, remain / bytes);
            m_pRecRing->Clear();
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, " CALL rec send first audio frame");
    }
    m_nDelivered += bytes;
    return bytes;
}

int CAudioUnitCapture::GetOutputType(int pin, int, CParStrmType** out) {
    if (pin != 0 || out == nullptr) return static_cast<int>(0x80000002);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    CPCMStrmType* type = nullptr;
    // The last argument is the frame duration in units of 100 ns: 200000 is 20 ms.
    if (CPCMStrmType::Create(&type, unit->GetCapSr(), unit->GetCapCh(), 16, 200000) != 0 || type == nullptr)
        return static_cast<int>(0x80000000);
    *out = type;
    return 0;
}

// Compares rate and channels but not the sample width.
int CAudioUnitCapture::CheckType(CPCMStrmType* type) {
    if (type == nullptr) return 0;
    StrmTypeDetails_t details{};
    type->GetDetails(&details);
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    return details.nSampleRate == unit->GetCapSr() && details.nChannels == unit->GetCapCh()
               ? 0
               : static_cast<int>(0xFFFFFFFF);
}

int CAudioUnitCapture::ApplyDigitalGain(CDatBuf* buf) {
    // Read once, so a volume change during the loop cannot split the buffer between two gains.
    const float gain = m_fGain.load(std::memory_order_relaxed);
    if (buf == nullptr || gain == 1.0f) return 0;
    const std::span<uint8_t> bytes = buf->Payload();
    // Samples are copied in and out because the payload is plain bytes with no promised alignment.
    // An odd last byte is left untouched.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t sample;
        std::memcpy(&sample, bytes.data() + i, 2);
        // OnVolLinear keeps the gain within 0 to 1, so negative samples need no lower limit. The
        // cast then truncates: at gain 0.500008, -20001 becomes -10000.
        const float scaled = std::min(static_cast<float>(sample) * gain, 32767.0f);
        sample = static_cast<int16_t>(scaled);
        std::memcpy(bytes.data() + i, &sample, 2);
    }
    return 0;
}

int CAudioUnitCapture::IOSHandleFormatChange() {
    CSysAutoLock guard(&m_oCapLock);
    // Overwrites the old format's bytes with silence but leaves both indexes, so a waiting partial
    // chunk keeps its length.
    std::fill(m_raw.begin(), m_raw.end(), 0);
    CParStrmType* raw = nullptr;
    if (GetOutputType(0, 0, &raw) == 0) {
        CRefPtr<CParStrmType> type;
        // Takes over the reference GetOutputType returned, so it is released when this scope ends.
        type.Attach(raw);
        SetOutputType(0, type.Get());
    }
    // Set even when no new type could be made.
    m_bTypeChanged = true;
    return 0;
}

int CAudioUnitCapture::OnVolLinear(uint32_t v) {
    m_fGain.store(v <= 65535 ? static_cast<float>(v) / 65535.0f : 1.0f, std::memory_order_relaxed);
    return 0;
}

// Adding 0.5 rounds to the nearest step, so a value set with OnVolLinear, such as 32768, reads
// back unchanged despite float error.
int CAudioUnitCapture::GetVolLinear(uint32_t* v) {
    if (v == nullptr) return static_cast<int>(0x80000002);
    *v = std::min<uint32_t>(static_cast<uint32_t>(m_fGain.load(std::memory_order_relaxed) * 65535.0f + 0.5f),
                            65535);
    return 0;
}

int CAudioUnitCapture::GetDevCnt(int* n) {
    if (n == nullptr) return static_cast<int>(0x80000002);
    *n = ZoftAudioObjectDevicesNumber(kZoftScopeInput);
    return 0;
}

int CAudioUnitCapture::GetDevLvl(uint32_t* level) {
    if (GetSharedAudioUnitGenericInstance()->HasNoInputDevice()) {
        if (level != nullptr) *level = 0;
        return 0;
    }
    return CAudCapBase::GetDevLvl(level);
}

uint32_t CAudioUnitCapture::GetDeviceChangeCount() {
    return GetSharedAudioUnitGenericInstance()->GetInputDeviceChanges();
}

bool CAudioUnitCapture::HasNoDevice() {
    return GetSharedAudioUnitGenericInstance()->HasNoInputDevice();
}

// Moving the read index up to the write index empties the raw ring without touching its bytes.
// Under the lock, no callback can add audio between the two steps.
void CAudioUnitCapture::DropStaleAudio() {
    CSysAutoLock guard(&m_oCapLock);
    m_nRawRead = m_nRawWrite;
    if (m_pRecRing) m_pRecRing->Clear();
}

int CAudioUnitCapture::GetSelDev(int* index) {
    if (index == nullptr) return static_cast<int>(0x80000002);
    *index = 0;
    return 0;
}

int CAudioUnitCapture::GetDevMicBoost(bool* on) {
    if (on == nullptr) return static_cast<int>(0x80000002);
    *on = false;
    return 0;
}

int CAudioUnitCapture::GetDevName(int index, char* name, int nameLen, char* id, int idLen) {
    return ZoftAudioObjectInputDeviceDescription(static_cast<uint32_t>(index), name,
                                                 static_cast<uint32_t>(nameLen), id, idLen);
}

// Turns a list index into a device id. A negative index selects the system default, id 0; an index
// past the end fails, and the unit's earlier choice stays.
int CAudioUnitCapture::SelDev(int index) {
    uint32_t id = 0;
    const int status = ZoftAudioObjectSelectDevice(kZoftScopeInput, index, "CAudioUnitCapture::SelDev", &id);
    if (status != 0) return status;
    // Takes effect at the next initialisation of the device unit.
    return GetSharedAudioUnitGenericInstance()->SetRecordingAudioDeviceID(id);
}

}  // namespace TE
