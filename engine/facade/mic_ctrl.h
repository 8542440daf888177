/*
 * Adapts the microphone interface to a voice graph whose type is a template parameter, so the same
 * code runs on the engine's graph or on a test's fake. Calls that need the graph answer
 * QT_E_POINTER until SetTopo has supplied one, except the usability query, which answers 0. Most
 * graph results pass through Log, with a message naming the graph call; device descriptions are
 * returned directly, and selection goes through SwitchDevice. The graph pointer is the only state,
 * and no lock is taken here.
 */
#pragma once

#include <cstring>

#include "engine/facade/device_ctrl_util.h"
#include "engine/facade/engine_interfaces.h"

namespace TE {

// The capture device control inside the facade: passes each call to the capture-side device
// operations of the voice graph it was given when the facade realised its configuration.
template <class Topo>
class CMicCtrl : public CMicControl {
public:
    // The graph is borrowed, never deleted here, so it must outlive its use by this control;
    // passing null puts the control back into its refusing state.
    void SetTopo(Topo* topo) { m_pTopo = topo; }

    int GetDeviceCount(int* count) override {
        // Zeroed before the graph check, so a caller that ignores the error reads 0 devices
        // instead of its old value.
        if (count != nullptr) *count = 0;
        if (m_pTopo == nullptr || count == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetCapDevCnt(count), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetCapDevCnt(pnCnt) return error [%s]\n");
    }
    // The whole record is cleared first, so a failed lookup never leaves an old name behind.
    int DescribeDevice(int index, DEV_INFO_t* info) override {
        if (info == nullptr) return QT_E_POINTER;
        std::memset(info, 0, sizeof(*info));
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // 512 is the room announced for each text field, so it has to stay in step with the sizes
        // of szName and szId.
        return m_pTopo->GetCapDevName(index, info->szName, 512, info->szId, 512);
    }
    // Switches the device, restarting a started graph when the device in use changes (see SwitchDevice).
    int SelectDevice(int index) override {
        ZoftLogPrintf(2, __FILE__, __LINE__, "CMicCtrl, %s,nDevIdx = %d\n", "SelectDevice", index);
        if (m_pTopo == nullptr) return QT_E_POINTER;
        // The selection is handed over as a callable so that SwitchDevice can place it before any
        // stop and start of the graph. It captures by reference and is valid only during this
        // call. The last argument is true here and false in the speaker control.
        const int result = SwitchDevice(
            m_pTopo, [&] { return m_pTopo->SelCapDev(index); },
            "[ERROR] Engine -- m_pTopo->SelCapDev(nDevIdx) return error [%s]\n", true);
        ZoftLogPrintf(2, __FILE__, __LINE__, "CMicCtrl, %s OK\n", "SelectDevice");
        return result;
    }
    // Unsupported: -1 with or without a graph, and the argument is left untouched.
    int GetSelectedDevice(int*) override { return -1; }
    int GetVolume(uint32_t* volume) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetDigtalCapDevVol(volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetDigtalCapDevVol(pnVol) return error [%s]\n");
    }
    int SetVolume(uint32_t volume) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetDigtalCapDevVol(volume), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetDigtalCapDevVol(nVol) return error [%s]\n");
    }
    int GetHardwareVolume(uint32_t*) override { return -1; }
    int SetHardwareVolume(uint32_t) override { return -1; }
    int GetMicBoost(bool* enabled) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetCapMicBoost(enabled), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetCapMicBoost(pEnabled) return error [%s]\n");
    }
    int SetMicBoost(bool enabled) override {
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->SetCapMicBoost(enabled), __LINE__,
                   "[ERROR] Engine -- m_pTopo->SetCapMicBoost(bEnabled) return error [%s]\n");
    }
    int GetLevel(uint32_t* level) override {
        if (m_pTopo == nullptr || level == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetCapDevLvl(level), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetCapDevLvl(pnLvl) return error [%s]\n");
    }
    int GetMuteState(bool* mute) override {
        if (m_pTopo == nullptr || mute == nullptr) return QT_E_POINTER;
        return Log(m_pTopo->GetCapMuteState(mute), __LINE__,
                   "[ERROR] Engine -- m_pTopo->GetCapMuteState(bMute) return error [%s]\n");
    }
    // Without a graph nothing can capture: not usable (0).
    int IsDeviceUseable() override { return m_pTopo == nullptr ? 0 : m_pTopo->IsCapDeviceUseable(); }
    int GetCurrentDeviceInfo(DEV_INFO_t* info) override {
        if (info == nullptr) return QT_E_POINTER;
        // Cleared before the graph check, so the caller gets empty strings even when no graph is
        // attached.
        std::memset(info, 0, sizeof(*info));
        if (m_pTopo == nullptr) return QT_E_POINTER;
        return m_pTopo->GetCurrentCapDeviceInfo(info->szName, 512, info->szId, 512);
    }

private:
    // The line comes from the caller because __LINE__ expanded here would give the same number for
    // every failure.
    static int Log(int result, int line, const char* fmt) {
        return LogGraphResult(result, __FILE__, line, fmt);
    }

    Topo* m_pTopo = nullptr;
};

}  // namespace TE
