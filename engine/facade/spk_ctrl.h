/*
 * Adapts the speaker interface to a voice graph whose type is a template parameter, and is the
 * playback counterpart of the microphone control. Beyond the shared device calls it offers
 * per-member volume and the volume and mute of the render session. Calls that need the graph
 * answer QT_E_POINTER until SetTopo has supplied one, except the usability query, which answers 0.
 * Most graph results pass through Log, while device descriptions are returned directly and
 * selection goes through SwitchDevice, which may restart the graph.
 */
#pragma once

#include <cstring>

#include "engine/facade/device_ctrl_util.h"
#include "engine/facade/engine_interfaces.h"

namespace TE {

// The playback device control inside the facade: passes each call to the render-side device
// operations of the voice graph it was given when the facade realised its configuration.
template <class Topo>
class CSpkCtrl : public CSpeakerControl {
public:
    // The graph is borrowed, never deleted here, so it must stay alive while attached; null
    // detaches it.
    void SetTopo(Topo* topo) { m_pTopo = topo; }

    int GetDeviceCount(int* count) override {
        // Written before the graph check, so the count reads 0 on a refusal too.
        if (count != nullptr) *count = 0;
        if (m_pTopo == nullptr || count == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetOutDevCnt(count), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetOutDevCnt(pnCnt) return error [%s]\n");
    }
    int DescribeDevice(int index, DEV_INFO_t* info) override {
        if (info == nullptr) return QT_E_POINTER;
        // The whole record is cleared, not only the first byte of each string, so no part of an
        // earlier device's name or id survives a failed lookup.
        std::memset(info, 0, sizeof(*info));
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return m_pTopo->GetOutDevName(index, info->szName, 512, info->szId, 512);
    }
    // Switches the device, restarting a started graph when the device in use changes (see SwitchDevice).
    int SelectDevice(int index) override {
        ZoftLogPrintf(2, __FILE__, __LINE__, "CSpkCtrl, %s\n", "SelectDevice");
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // SwitchDevice runs the callable itself, since it must compare the devices around the
        // selection before deciding on a restart. The lambda refers to this call's index and must
        // not be kept. The false is what sets this call apart from the microphone's, which passes
        // true.
        const int result = SwitchDevice(
            m_pTopo, [&] { return m_pTopo->SelOutDev(index); },
            "[ERROR] Engine -- m_pTopo->SelOutDev(nDevIdx) return error [%s]\n", false);
        ZoftLogPrintf(2, __FILE__, __LINE__, "CSpkCtrl, %s OK\n", "SelectDevice");
        return result;
    }
    // Unsupported, like the two hardware volume calls below: -1 whatever the graph, with the
    // output argument not written.
    int GetSelectedDevice(int*) override { return -1; }
    int GetVolume(uint32_t* volume) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetDigtalOutDevVol(volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetDigtalOutDevVol(pnVol) return error [%s]\n");
    }
    int SetVolume(uint32_t volume) override {
        // Logged ahead of the graph check, so a request refused for want of a graph still shows in
        // the log. The cast matches the %d format.
        ZoftLogPrintf(2, __FILE__, __LINE__, "CSpkCtrl SetVolume: %d", static_cast<int>(volume));
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetDigtalOutDevVol(volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetDigtalOutDevVol(nVol) return error [%s]\n");
    }
    int GetHardwareVolume(uint32_t*) override { return -1; }
    int SetHardwareVolume(uint32_t) override { return -1; }
    int GetLevel(uint32_t* level) override {
        if (m_pTopo == nullptr || level == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetOutDevLvl(level), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetOutDevLvl(pnLvl) return error [%s]\n");
    }
    int SetSpeakerVolumeByOpenID(uint64_t openId, int volume) override {
        // Id 0 is refused as no member, with the same code as a missing graph, so a caller cannot
        // tell the two apart by the result.
        if (openId == 0 || m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetSpeakerVolumeByOpenID(openId, volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetSpeakerVolumeByOpenID(openID, vol) return error [%s]\n");
    }
    int GetSpeakerVolumeByOpenID(uint64_t openId) override {
        if (openId == 0 || m_pTopo == nullptr) return QT_E_POINTER;
        // The volume is the return value itself and shares the int with the error codes. It passes
        // through Log, which therefore has to hand an ordinary value such as 100 back unchanged.
        return Log(m_pTopo->GetSpeakerVolumeByOpenID(openId), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetSpeakerVolumeByOpenID(openID) return error [%s]\n");
    }
    int GetMuteState(bool* mute) override {
        if (m_pTopo == nullptr || mute == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetRndMuteState(mute), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetRndMuteState(bMute) return error [%s]\n");
    }
    // Without a graph nothing can play: not usable (0), never an error code a caller reads as true.
    int IsDeviceUseable() override { return m_pTopo == nullptr ? 0 : m_pTopo->IsRndDeviceUseable(); }
    int GetCurrentDeviceInfo(DEV_INFO_t* info) override {
        if (info == nullptr) return QT_E_POINTER;
        // Cleared first, so both strings are empty if there is no graph or the lookup fails before
        // writing.
        std::memset(info, 0, sizeof(*info));
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return m_pTopo->GetCurrentRndDeviceInfo(info->szName, 512, info->szId, 512);
    }
    int GetRenderSessionVolume(float* volume) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetRenderSessionVolume(volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetRenderSessionVolume(pVolume) return error [%s]\n");
    }
    int GetRenderSessionMute(bool* mute) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetRenderSessionMute(mute), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetRenderSessionMute(pMute) return error [%s]\n");
    }
    int SetRenderSessionVolume(float volume) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetRenderSessionVolume(volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetRenderSessionVolume(fVolume) return error [%s]\n");
    }
    int SetRenderSessionMute(bool mute) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetRenderSessionMute(mute), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetRenderSessionMute(bMute) return error [%s]\n");
    }

private:
    // Callers pass their own __LINE__, so the log points at the failing operation and not at this
    // helper; __FILE__ is the same for all of them.
    static int Log(int result, int line, const char* fmt) {
        return LogGraphResult(result, __FILE__, line, fmt);
    }

    // Null until SetTopo is called, which is why the methods that use it test it first.
    Topo* m_pTopo = nullptr;
};

}  // namespace TE
