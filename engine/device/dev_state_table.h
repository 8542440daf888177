#pragma once

#include <atomic>
#include <cstdint>

#include "engine/device/zoft_scene.h"

// One row of the device-state table.
struct DevStateConfig_t {
    bool bIdle;         // no hardware: the tick runs instead
    uint32_t nCapSr;    // capture rate, Hz
    uint32_t nCapCh;    // capture channels
    uint32_t nRndSr;    // render rate, Hz
    uint32_t nRndCh;    // render channels
    float fIOBuf;       // I/O buffer duration, s
    bool bHighQuality;  // two-unit mode
    bool bMedia;        // not a voice-over-IP state
    bool bNeedMic;
    // Changed by SetScene on the control thread while device threads and the statistics text read them.
    std::atomic<bool> bGame;
    std::atomic<bool> bMoba;  // meaningful in row 6 only
};

constexpr int kDevStateCount = 13;
constexpr int kSceneCount = 9;

// The 13 device states; rows 2 (game flag) and 6 (moba flag) change at run time through SetScene.
extern DevStateConfig_t sStateConfg[kDevStateCount];
// State names, trailing blanks included.
extern const char* const devStateStr[kDevStateCount];
// Scene names.
extern const char* const sceneStr[kSceneCount];

// Name of a state or scene; "Unknown" outside the table.
const char* DevStateName(EDevState state);
const char* SceneName(int scene);
