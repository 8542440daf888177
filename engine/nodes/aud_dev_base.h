#pragma once

#include <atomic>
#include <cstdint>

#include "engine/buffer/par_strm_type.h"

namespace TE {

// Shared base of the capture and render nodes: the public volume scale (0..65535 by default),
// its mapping onto the device's linear and decibel volumes, the digital gain above full device
// volume, and the peak meter that the owning node feeds once per frame.
class CAudDevBase {
public:
    CAudDevBase() = default;
    virtual ~CAudDevBase() = default;
    CAudDevBase(const CAudDevBase&) = delete;
    CAudDevBase& operator=(const CAudDevBase&) = delete;

    // Number of devices of this direction.
    virtual int GetDevCnt(int* count) = 0;
    // Name and id of device index (NUL-terminated, cut to the sizes in bytes).
    virtual int GetDevName(int index, char* name, int nameSize, char* id, int idSize) = 0;
    virtual int SelDev(int index) = 0;
    virtual int GetSelDev(int* index) = 0;
    virtual bool IsDevStarted() = 0;
    virtual int GetDeviceErrorCode() { return 0; }
    // Not supported by the base: -1.
    virtual int SetMute(bool mute);
    // Public volume from the device's linear volume and the digital gain; GetVolLinear's result.
    virtual int GetDevVol(uint32_t* volume);
    // Public volume to digital gain and device linear volume; OR of both setters' results.
    virtual int SetDevVol(uint32_t volume);
    // Meter level on the 0..65535 scale; 0 once five polls saw no new measurement.
    virtual int GetDevLvl(uint32_t* level);
    virtual int EnableMeter(bool on);
    // The decaying peak (16-bit sample scale), truncated.
    virtual int GetDevMeter();
    virtual int GetRenderSessionVolume(float*) { return 0; }
    virtual int GetRenderSessionMute(bool*) { return 0; }
    virtual int SetRenderSessionVolume(float) { return 0; }
    virtual int SetRenderSessionMute(bool) { return 0; }
    virtual int GetCurrentDeviceInfo(char* name, int nameSize, char* id, int idSize) = 0;
    virtual int SetDeviceList(void*, int) { return 0; }
    // Device volume in dB; the base keeps none.
    virtual int OnVolDB(float) { return 0; }
    // Device linear volume, passed on as dB to OnVolDB.
    virtual int OnVolLinear(uint32_t linear);
    // The base reports no dB volume and writes nothing.
    virtual int GetVolDB(float*) { return 0; }
    // Device linear volume from GetVolDB (device maximum when it gives nothing).
    virtual int GetVolLinear(uint32_t* linear);
    // Gain applied to the samples above the device volume (1.0 = none).
    virtual int OnDigitalGain(float gain);
    virtual float GetDigitalGain();
    // Silence test of one frame: counts the low bytes of the 16-bit samples in the first half of
    // the frame; silent when the quiet ones (below 100) outnumber the others a hundred to one.
    virtual int FrameIsMute(uint8_t* data, int length, bool* mute);

    // Keeps nothing of the type; present so both nodes report their type the same way.
    void SetType(CParStrmType* type);

    // Feeds one frame's peak (absolute 16-bit value) into the decaying meter.
    void MeasurePeak(int peak);

protected:
    // The meter is fed on the device's audio thread and read (and reset when stale) by the control
    // threads: both are relaxed atomics, since only the latest value matters.
    std::atomic<uint32_t> m_nMeterCount{0};  // frames measured
    uint32_t m_nLastMeterCount = 0;          // meter count at the previous GetDevLvl
    int32_t m_nStalePolls = 0;               // GetDevLvl calls in a row without a new measurement
    bool m_bMeterEnabled = true;
    uint32_t m_nMeterFullScale = 32768;
    float m_fDigitalGain = 1.0f;
    float m_fMeterFactor = 1.0f;        // volume fraction the level is scaled by
    std::atomic<float> m_fMeter{0.0f};  // decaying peak, 16-bit sample scale
    uint32_t m_nVolMin = 0;
    uint32_t m_nVolMax = 65535;
    uint32_t m_nVolCap = 65535;
    uint32_t m_nDevMin = 0;
    uint32_t m_nDevMax = 65535;
    float m_fMinDB = -100.0f;
    float m_fMeterDecay = 0.94f;  // per frame
    uint32_t m_nLevelFullScale = 65535;
    bool m_bKeepMeterFactor = false;
};

}  // namespace TE
