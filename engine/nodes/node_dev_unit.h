#pragma once

namespace TE {

// What the device nodes, the echo-control node, the mixer and the pre-processing node read of
// the process-wide device unit. The device layer (or the engine factory) installs an adapter
// with SetNodeDevUnit; without one the nodes behave as in scene 0 with no device formats.
class CNodeDevUnit {
public:
    virtual int GetScene() = 0;              // 0..8
    virtual int GetCapSr() = 0;              // capture rate, Hz
    virtual int GetCapCh() = 0;              // capture channels
    virtual int GetRndSr() = 0;              // render rate, Hz
    virtual int GetRndCh() = 0;              // render channels
    virtual bool IsIdleState() = 0;          // no hardware running
    virtual bool IsHighQuanlityState() = 0;  // two-unit mode without the system's echo control
    virtual bool HasSystemEchoControl() = 0;  // the platform cancels echo in the other states
    virtual int GetCurrentDevState() = 0;    // row of the device layer's state table

protected:
    ~CNodeDevUnit() = default;
};

// Installs the unit the nodes read (null removes it); call before the graphs start.
void SetNodeDevUnit(CNodeDevUnit* unit);
// The installed unit, or null.
CNodeDevUnit* GetNodeDevUnit();

// Scene of the installed unit, 0 without one.
int NodeDevScene();

}  // namespace TE
