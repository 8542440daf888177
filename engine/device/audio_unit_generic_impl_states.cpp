// Device states and scenes of the device unit.
#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/dev_error.h"
#include "engine/os/sys_calc_time_consumption.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

using TE::CSysAutoLock;
using TE::CZOFTEngineStat;

namespace {

// Whether local loopback is in effect (the engine statistics' loopback state).
bool LoopbackOn() {
    return CZOFTEngineStat::GetEngineStatInstance()->m_bLoopbackState;
}

}  // namespace

// Maps a scene to the device state that serves it, without changing the unit. The state argument
// matters only when it is an idle one (9 to 12), which is returned as it is; otherwise the scene,
// loopback, headset and game settings decide. Scene 1 without loopback gives 3 with a headset.
EDevState AudioUnitGenericImpl::CaluDevState(EZOFTScene scene, EDevState state, bool loopback,
                                             bool enableWWise) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s_Scene = %s State = %s bloopback = %s bEnableWWise %s \n",
                  "CaluDevState", SceneName(scene), DevStateName(state), loopback ? "On" : "Off",
                  enableWWise ? "On" : "Off");
    if (state >= 9 && state <= 12) return state;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    const bool headset = CZOFTEngineStat::isHeadSetOn();
    // Picks between 5 and 6 for games: 5 when a headset is on and the speaker stream type is not
    // 1, or when enableWWise is set; otherwise 6.
    auto gameRule = [&] {
        if (stat->m_nSpeakerStreamType != 1 && headset) return 5;
        return enableWWise ? 5 : 6;
    };
    int s = scene;
    if (scene == 1 || scene == 3 || scene == 5) {
        // Loopback is tested first, so in scenes 1, 3 and 5 it wins over the headset and over the
        // scene's own state.
        if (loopback) return 7;
        if (scene == 5) return 5;
        if (scene == 1 && headset) return 3;
    } else if (scene == 6) {
        return gameRule();
    } else if (scene == 7) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "CaluDevState eZoftGamePlayback is treated as eZoftMediaPlayback\n");
        s = 2;
    }
    // GetScene tells the scene the unit is in, not the one asked for. While that is 8, a scene
    // that got this far follows the game rule, except 2 and the 7 that was turned into 2.
    if (s != 2 && GetScene() == 8) return gameRule();
    if (s == 0) return headset ? 8 : 0;
    return s;
}

// Moves the unit to another state by stopping both directions, uninitialising, storing the new
// state and scene, then initialising and restarting what ran before. On failure it returns -1 with
// everything stopped and the old state restored. The asyn argument is only logged; the work is
// done on the caller's thread.
int32_t AudioUnitGenericImpl::SwitchToDevState(EDevState requested, EZOFTScene scene, bool asyn) {
    TE::CSysCalcTimeConsumption timing(__FILE__, __LINE__, __PRETTY_FUNCTION__, nullptr);
    ZoftLogPrintf(2, __FILE__, __LINE__, "SwitchToDevStat state = %s,newscene = %s,asyn = %s\n",
                  DevStateName(requested), SceneName(scene), asyn ? "true" : "false");
    ZoftLogPrintf(2, __FILE__, __LINE__, "Mac Support SwitchDevState to voicechat\n");
    // Only states 0 and 8 are carried out as asked; a 5 or 7 from CaluDevState, for example,
    // becomes 0.
    EDevState target = requested == 0 || requested == 8 ? requested : 0;
    // A switch to the state the unit is in restarts only the directions that run: it changes nothing
    // and cuts the audio. The graph starts its two directions on their own threads, so a switch asked
    // for while a call starts (entering a room sets the scene) found one direction not started yet and
    // restarted both; the state is the same whatever runs.
    if (m_bInited && target == m_nState) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Same State,Do nothing\n");
        return 0;
    }
    m_nAsynSwitchState = -1;
    if (target != 2 && TE::IsAppInBackground()) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "SwitchToDevState In Background state = %s,newscene = %s",
                      DevStateName(target), SceneName(scene));
        // In the background the target is noted for GetAsynSwitchState, where -1 means none, and
        // the switch still goes on below.
        m_nAsynSwitchState = target;
        if (target == 5 || target == 6) target = 2;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning] --Before SwitchState  this state is %s\n",
                  DevStateName(m_nState));
    // Held until the return, so the audio callbacks fail their try and skip the cycle while the
    // units are replaced. AcquireAudioDevice and ReleaseAudioDevice already hold this lock when
    // they call, so it must be recursive.
    CSysAutoLock guard(&m_oLock);
    // Remembered before the stops below clear these flags; they decide what is brought up again.
    const bool wasInited = m_bInited, wasRecording = m_bRecordingStarted, wasPlaying = m_bPlayoutStarted;
    const EDevState oldState = m_nState;
    // The results are combined with OR so that all three steps run even if one fails. Any failure
    // then skips the restart and leads to the cleanup at the end.
    int32_t status = StopRecording();
    status |= StopPlayout();
    status |= UninitAudioUnit();
    // Stays false until PlayoutHandler has counted enough callbacks, which is why the
    // first-callback flags and counters are reset here too.
    if (wasPlaying) TE::SetRouteChangeRecvNetStream(false);
    m_bFirstCapCallback = m_bFirstPlayCallback = true;
    m_nSilentCapBytes = 0;
    m_nPlayCount = m_nPlayBytes = 0;
    // Stored after the old units are down and before InitAudioUnit, so the new units come up under
    // the new state.
    m_nState = target;
    m_nScene = scene;
    if (status == 0 && wasInited) status = InitAudioUnit();
    if (status == 0) {
        // Capture starts first, and if it fails playout is not tried.
        if (wasRecording) {
            status = StartRecording();
            if (status == 0 && wasPlaying) status = StartPlayout();
        } else if (wasPlaying) {
            status = StartPlayout();
        }
    }
    if (status == 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Warning] --  -- After Switch Scene = %s, CurrentState Is this state %s\n",
                      SceneName(scene), DevStateName(target));
        // Reached only once the new state runs, and called with the lock still held.
        m_sigStateSwitched();
        CZOFTEngineStat::GetEngineStatInstance()->m_nDevState = target;
        return 0;
    }
    // The units were stopped and uninitialised on the way: the state goes back, but the started and
    // inited flags stay cleared so nobody believes audio still runs.
    if (m_bRecordingStarted) StopRecording();
    // Covers a partial start, such as recording running when playout failed. It is done before the
    // old state is put back, while the state still matches the units.
    if (m_bPlayoutStarted) StopPlayout();
    if (m_bInited) UninitAudioUnit();
    m_nState = oldState;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[Warning] --  --  Switch State Failed\n");
    // No playout callback will come to set this again after a failure, so it is set here.
    TE::SetRouteChangeRecvNetStream(true);
    m_nAsynSwitchState = target;
    return -1;
}

// Records game variants in the state table, then switches for eZoftVoiceChat whatever scene was
// asked for, so GetScene gives 0 after a success.
int AudioUnitGenericImpl::SetScene(int scene) {
    if (scene == GetScene()) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " same Scene  %d we do nothing\n", scene);
        return 0;
    }
    if (scene == 2) {
        // Scenes 2 and 7 share row 2 and scenes 6 and 8 share row 6; the row's flag is what lets
        // GetScene tell them apart.
        sStateConfg[2].bGame = false;
    } else if (scene == 7) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " ZoftGamePlayback  means EZOFTScencePlayback \n");
        sStateConfg[2].bGame = true;
    } else if (scene == 6) {
        sStateConfg[6].bMoba = false;
    } else if (scene == 8) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " ZoftGameMobe  means EZOFTScenceLRS \n");
        sStateConfg[6].bMoba = true;
    }
    m_bSceneChanging = true;
    ZoftLogPrintf(2, __FILE__, __LINE__, "Mac  Support SetScene VoiceChat\n");
    const EDevState state = CaluDevState(eZoftVoiceChat, m_nState, LoopbackOn(), m_bEnableWWise);
    ZoftLogPrintf(2, __FILE__, __LINE__, " CalcDevState = %s\n", DevStateName(state));
    if (state == -1 || SwitchToDevState(state, eZoftVoiceChat, false) != 0) return -1;
    // SwitchToDevState returns early for an unchanged state without storing the scene, so it is
    // stored here.
    m_nScene = 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, " SetScene Success Scene = %s,DevState = %s\n", "eZoftVoiceChat ",
                  DevStateName(state));
    m_bSceneChanging = false;
    return 0;
}

// Turns the stored scene into its variant: 6 with bMoba set reads as 8, and 2 with bGame set reads
// as 7.
int AudioUnitGenericImpl::GetScene() {
    const int scene = m_nScene;
    if (scene == 6 && sStateConfg[6].bMoba) return 8;
    if (scene == 2 && sStateConfg[2].bGame) return 7;
    return scene;
}

int AudioUnitGenericImpl::AcquireAudioDevice() {
    if (!IsIdleState()) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Warning]AudioUnitGenericImpl::AcquireAudioDevice You have get device\n ");
        return 0;
    }
    CSysAutoLock guard(&m_oLock);
    // A shut engine counts as success: the device is left alone and the caller gets 0.
    if (EngineGone()) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Eng Has been Destroyed or uninit %d\n",
                      CZOFTEngineStat::GetEngineStatInstance()->m_eEngineState.load());
        return 0;
    }
    const EZOFTScene scene = static_cast<EZOFTScene>(m_nScene.load());
    // The scene is passed as the state too, because the present state is idle and CaluDevState
    // would hand it straight back. Scene 0 with a headset thus gives 8.
    const EDevState state = CaluDevState(scene, scene, LoopbackOn(), m_bEnableWWise);
    ZoftLogPrintf(2, __FILE__, __LINE__, " CalcDevState = %s\n", DevStateName(state));
    return SwitchToDevState(state, scene, false) == 0 ? 0 : -1;
}

int AudioUnitGenericImpl::ReleaseAudioDevice() {
    CSysAutoLock guard(&m_oLock);
    if (EngineGone()) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Eng Has been Destroyed %d or uninit \n",
                      CZOFTEngineStat::GetEngineStatInstance()->m_eEngineState.load());
        return 0;
    }
    // Game states give 12, or 11 in high quality; other states give 9, or 10 for VoIP. All lie
    // within 9 to 12, so CaluDevState returns the value unchanged for any scene.
    const EDevState idle = IsGameState() ? 12 - (IsHighQuanlityState() ? 1 : 0) : 9 + (IsVoIPState() ? 1 : 0);
    const EZOFTScene scene = static_cast<EZOFTScene>(m_nScene.load());
    // The observer's source 9 is never enabled here: no loopback point without the data observer.
    const EDevState state = CaluDevState(scene, idle, false, m_bEnableWWise);
    if (SwitchToDevState(state, scene, false) != 0) return -1;
    RecoverAudioSessionParam();
    return 0;
}

int AudioUnitGenericImpl::EnableWWise(bool on) {
    if (on == m_bEnableWWise) return 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s_%s\n", "EnableWWise", on ? "Y" : "N");
    // Set before the state is worked out, since IsEnableWWise reads it below. In CaluDevState it
    // affects only the game rule, where it turns 6 into 5.
    m_bEnableWWise = on;
    CZOFTEngineStat::GetEngineStatInstance()->m_bWWise = on;
    const EDevState state = CaluDevState(static_cast<EZOFTScene>(GetScene()), GetCurrentDevState(),
                                         LoopbackOn(), IsEnableWWise());
    return SwitchToDevState(state, static_cast<EZOFTScene>(GetScene()), false);
}
