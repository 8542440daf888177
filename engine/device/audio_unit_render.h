#pragma once

#include <cstdint>
#include <vector>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/device/audio_unit_generic.h"
#include "engine/graph/sigslot.h"
#include "engine/nodes/aud_rnd_base.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The loudspeaker sink over the shared device unit, in pull mode: the unit's render callback asks
// the node for each device block, and the node pulls just enough audio from the graph, keeping the
// excess for the next callback. Until the device has settled (five callbacks, or a gap of 100 ms or
// more) it plays silence; then it reports render-ready (engine event 1005).
class CAudioUnitRender : public CAudRndBase, public AudioUnitCallbackDelegate {
public:
    static constexpr int kEventRenderReady = 1005;

    static CAudioUnitRender* Create();
    ~CAudioUnitRender() override;

    int InitDevice() override;
    int UninitDevice() override;
    int StartDevice() override;
    int StopDevice() override;
    int GetDataToPlay(uint8_t* dst, int length) override;
    // Registers the node as the device unit's playout delegate; 0.
    int BeforeStartParser();
    int32_t AUCallbackHandler(uint32_t* flags, const void* timeStamp, uint32_t bus, uint32_t frames,
                              ZoftAudioBufferList* data, bool formatChanged) override;
    // Pin 0: a new PCM type of the render rate and channels, 16 bits, 20 ms frames, holding one
    // reference in *out; -1 when it cannot be made; other pins 0x80000002.
    int GetInputType(int pin, int index, CParStrmType** out);
    // Null, or exactly the render rate and channel count: 0; else -1.
    int CheckType(CPCMStrmType* type);
    // Playout backlog in ms (remainder bytes at the render format, truncated).
    int GetBufSizetoPlayout();
    // Half the remainder capacity, bytes.
    int GetDeviceQueueSize() { return static_cast<int>(m_remainder.size()) / 2; }
    // The data is dropped (the node is fed by pulling); *written = length; 0.
    int WriteToDevice(const uint8_t* data, int length, int* written);
    int OnVolLinear(uint32_t v);
    int GetVolLinear(uint32_t* v);
    int GetDevCnt(int* n);
    int GetDevName(int index, char* name, int nameLen, char* id, int idLen);
    int SelDev(int index);
    // The selection is applied at the next initialisation: always answers 0.
    int GetSelDev(int* index) {
        if (index == nullptr) return static_cast<int>(0x80000002);
        *index = 0;
        return 0;
    }
    int SetInputFormat(int, int) { return 0; }
    // The node is fed by pulling: nothing is ever written or buffered for writing.
    int CanWriteDevice() { return 0; }
    int GetBufferedSize() { return 0; }
    // Writes nothing; 0.
    int GetCurrentDeviceInfo(char*, int, char*, int) { return 0; }
    // Raises the system-playback-started signal.
    void OnPlayReady() override { m_sigSystemPlayStarted(); }

    // Raised once per node at its first pull while the device runs; bound to the data observer's
    // OnSystemPlayStarted from InitDevice to UninitDevice.
    signal<> m_sigSystemPlayStarted;

protected:
    CAudioUnitRender() = default;

private:
    CSysLock m_oLock;
    std::vector<uint8_t> m_remainder;  // one second of 16-bit audio at the render format
    int m_nRemainBytes = 0, m_nRemainOffset = 0;
    float m_fLinearGain = 1.0f;
    bool m_bReady = false;
    int m_nCallbackCount = 0;
    uint32_t m_nLastCallbackMs = 0;  // wall clock
    bool m_bPlayReadyPending = true;
    int m_nRndSr = 48000, m_nRndCh = 2;
    std::vector<uint8_t> m_pulled;  // the buffer of the current pull
};

}  // namespace TE
