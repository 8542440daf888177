#include "app/demo/dispatch_center.h"

#include <algorithm>

#include "vyx/i_zrp_context.h"

namespace vyx::demo {

DispatchCenter& DispatchCenter::getInstance() {
    static DispatchCenter* instance = [] {
        auto* center = new DispatchCenter;  // lives for the process, as the context that calls it
        IZRPContext::GetInstance()->setZRPDelegate(center);
        return center;
    }();
    return *instance;
}

void DispatchCenter::addDelegate(IZRPDelegate* delegate) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_delegates.push_back(delegate);
}

void DispatchCenter::removeDelegate(IZRPDelegate* delegate) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::erase(m_delegates, delegate);
}

void DispatchCenter::OnEvent(int eventType, const Json::Value& data) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The count is read again at every step: a delegate may change the list.
    for (size_t i = 0; i < m_delegates.size(); ++i) m_delegates[i]->OnEvent(eventType, data);
}

}  // namespace vyx::demo
