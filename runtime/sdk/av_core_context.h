#pragma once
// What the base services ask of the SDK context. The context (built above the runtime) implements
// this and registers itself with util::SetAVCoreContext; until then there is no context.

namespace korvane::av {

class IAVGAudioLogic;

class AVCoreContextQuery {
public:
    // Context states and the entered room state.
    static constexpr int kStateStarted = 2;
    static constexpr int kRoomStateEntered = 2;

    virtual ~AVCoreContextQuery() = default;
    // 0 stopped, 1 starting, 2 started.
    virtual int GetState() = 0;
    // The room state; 2 means entered.
    virtual int GetRoomState() = 0;
    // Whether a current room exists and has opened its session.
    virtual bool IsCurrentRoomInited() = 0;
    // Whether the current session yields both a room logic and an audio logic and the room logic's
    // state is 3.
    virtual bool IsRoomLogicConnected() = 0;
    // The current session's audio logic with an added reference in *out; false when there is none.
    virtual bool GetAudioLogic(IAVGAudioLogic** out) {
        (void)out;
        return false;
    }
};

}  // namespace korvane::av
