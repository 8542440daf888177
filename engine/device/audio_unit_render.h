#pragma once

#include <cstdint>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/device/audio_unit_generic.h"
#include "engine/nodes/aud_rnd_base.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The loudspeaker sink over the shared device unit, in pull mode: the unit's render callback asks
// the node for each device block, and the node pulls just enough audio from the graph (the base
// keeps the excess for the next callback). Until the device has settled (five callbacks, or a gap
// of 100 ms or more) it plays silence; then it reports render-ready (engine event 1005).
class CAudioUnitRender : public CAudRndBase, public AudioUnitCallbackDelegate {
public:
    static constexpr unsigned kEventRenderReady = 1005;

    // A new node ("AudioUnitRender"), or null when it cannot be made.
    static CAudioUnitRender* Create();
    ~CAudioUnitRender() override;

    // Pin 0: a new PCM type of the render rate and channels, 16 bits, 20 ms frames, holding one
    // reference in *out; -1 when it cannot be made; other pins 0x80000002.
    int GetInputType(int pin, int index, CParStrmType** out) override;
    // Null, or exactly the render rate and channel count: 0; else 0xFFFFFFFF.
    int CheckType(CParStrmType* type) override;
    int SetInputFormat(int, int) override { return 0; }
    // Registers the node as the device unit's playout delegate; 0.
    int BeforeStartParser() override;
    int InitDevice() override;
    int UninitDevice() override;
    int StartDevice() override;
    int StopDevice() override;
    // Fills length bytes in pull mode: 0, or -1 when the node is not started or a pull failed (the
    // rest of dst keeps what it held).
    int GetDataToPlay(uint8_t* dst, int length) override;
    // Playout backlog in ms: the bytes pulled beyond the last callback at the render format.
    int GetBufSizetoPlayout() override;
    // Half a second of 16-bit audio at the render format, bytes.
    int GetDeviceQueueSize() override { return m_nRndSr * m_nRndCh; }
    // The node is fed by pulling: written data is dropped, *written = bytes; 0.
    int WriteToDevice(uint8_t* data, int bytes, int* written) override;
    bool CanWriteDevice() override { return false; }
    int GetBufferedSize() override { return 0; }
    int GetDevCnt(int* count) override;
    int GetDevName(int index, char* name, int nameSize, char* id, int idSize) override;
    int SelDev(int index) override;
    // The selection is applied at the next initialisation: always answers 0.
    int GetSelDev(int* index) override;
    // Stored and reported only; the output is scaled by the base's digital gain.
    int OnVolLinear(uint32_t v) override;
    int GetVolLinear(uint32_t* v) override;
    // Writes nothing; 0 (like the capture node: a reselection of the device in use then selects the
    // default again, so the device unit goes on following the system's default output).
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    int32_t AUCallbackHandler(uint32_t* flags, const void* timeStamp, uint32_t bus, uint32_t frames,
                              ZoftAudioBufferList* data, bool formatChanged) override;

protected:
    CAudioUnitRender();

private:
    CSysLock m_oRndLock;  // the callback only tries it
    float m_fLinearGain = 1.0f;
    bool m_bReady = false;
    int m_nCallbackCount = 0;
    uint32_t m_nLastCallbackMs = 0;  // wall clock
    bool m_bPlayReadyPending = true;
    int m_nRndSr = 48000, m_nRndCh = 2;
    bool m_bInited = false;
};

}  // namespace TE
