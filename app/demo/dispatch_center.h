#pragma once
// DispatchCenter: the demo's one SDK delegate. It fans every event out to the registered delegates in
// registration order, under a recursive lock that registration also takes, so a delegate may
// register or remove delegates while it handles an event.
#include <mutex>
#include <vector>

#include "vyx/i_zrp_delegate.h"

namespace vyx::demo {

class DispatchCenter : public IZRPDelegate {
public:
    // The process's instance; the first call installs it as the context's delegate.
    static DispatchCenter& getInstance();
    // Appends delegate (again when already there: it then gets each event once per registration).
    void addDelegate(IZRPDelegate* delegate);
    // Removes every registration of delegate.
    void removeDelegate(IZRPDelegate* delegate);
    void OnEvent(int eventType, const Json::Value& data) override;

    DispatchCenter() = default;

private:
    std::recursive_mutex m_lock;
    std::vector<IZRPDelegate*> m_delegates;
};

}  // namespace vyx::demo
