/*
 * Constant names and per-state device settings, all looked up by index: a state's number picks
 * both its row in sStateConfg and its name in devStateStr, so the two must keep the same order.
 */
#include "engine/device/dev_state_table.h"

// Rows 0 to 8 drive hardware and rows 9 to 12 are idle. Rows 7 and 9 use a 10 ms buffer, 480
// frames at 48000 Hz; the others use 20 ms, 960 frames.
DevStateConfig_t sStateConfg[kDevStateCount] = {
    {false, 48000, 1, 48000, 1, 0.02f, false, false, true, false, false},
    {false, 48000, 1, 48000, 2, 0.02f, false, true, true, false, false},
    {false, 48000, 2, 48000, 2, 0.02f, true, true, false, false, false},
    {false, 48000, 1, 48000, 2, 0.02f, true, true, true, false, false},
    {false, 48000, 1, 48000, 1, 0.02f, false, true, false, false, false},
    {false, 48000, 1, 48000, 2, 0.02f, true, false, true, true, false},
    {false, 48000, 1, 48000, 2, 0.02f, false, false, true, true, false},
    {false, 48000, 1, 48000, 2, 0.01f, true, true, true, false, false},
    {false, 48000, 1, 48000, 1, 0.02f, true, false, true, false, false},
    {true, 48000, 1, 48000, 2, 0.01f, false, true, false, false, false},
    {true, 48000, 1, 48000, 1, 0.02f, false, false, false, false, false},
    {true, 48000, 1, 48000, 2, 0.02f, false, false, false, true, false},
    {true, 48000, 1, 48000, 2, 0.02f, false, false, false, false, false},
};

// A row added without a name here would leave a null pointer that DevStateName returns.
const char* const devStateStr[kDevStateCount] = {
    "VoiceChat",       "MediaPlayAndRecord",  "MediaPlayback ",      "MediaHighQuality ",    "VoicePlayback ",
    "GameHighQuality", "GameLangRengSha",     "HighQualityLowDelay", "VoiceChatHighQuality", "MediaIdle",
    "VoiceChatIdle",   "GameHighQualityIdle", "GameLangRengShaIdle",
};

const char* const sceneStr[kSceneCount] = {
    "eZoftVoiceChat ",       "eZoftMediaPlayAndRecord ",
    "eZoftMediaPlayback ",   "eZoftMediaPlayAndRecordHighQuality ",
    "eZoftVoicePlayback ",   "eZoftGameHighQuality ",
    "eZoftGameLangRengSha ", "eZoftGamePlayback ",
    "eZoftGameMoba ",
};

const char* DevStateName(EDevState state) {
    // Both ends are tested because a cast integer can lie outside the enum: 13 gives "Unknown".
    return state >= 0 && state < kDevStateCount ? devStateStr[state] : "Unknown";
}

const char* SceneName(int scene) {
    return scene >= 0 && scene < kSceneCount ? sceneStr[scene] : "Unknown";
}
