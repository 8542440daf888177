#pragma once
// VXPTimer: the transport's timers as periodic timers of the host task. Set and kill go to the host's
// send callback; the host's expiry comes back through UDTOnTimer to the derived OnTimer.
#include "room/transport/udt_interfaces.h"

class VXPTimer : public IUDTTimer {
public:
    explicit VXPTimer(IUDTSendEventCallBack* host) : m_host(host) {}
    virtual ~VXPTimer() = default;
    // Arms host timer id every intervalMs; false without a host.
    bool SetTimer(unsigned intervalMs, unsigned id) override;
    bool KillTimer(unsigned id) override;
    // The host timer id fired.
    void UDTOnTimer(unsigned id) { OnTimer(id); }

protected:
    virtual void OnTimer(unsigned id) = 0;
    IUDTSendEventCallBack* m_host;
};
