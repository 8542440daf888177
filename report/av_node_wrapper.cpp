#include "report/av_node_wrapper.h"

#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

std::atomic<bool> AVNodeWrapper::m_isRecvFirstVideoUdtPkg{false};

bool AVNodeWrapper::GetInstance(AVNodeWrapper** out) {
    if (!out) return false;
    AVScopePtr<AVObject> held;
    if (!SingletonObjectManager::QueryObject(kSingletonNodeWrapper, held)) return false;
    auto* wrapper = dynamic_cast<AVNodeWrapper*>(held.get());
    if (!wrapper) return false;
    held.Detach();
    *out = wrapper;
    return true;
}

void MarkNode(int path, int node) {
    AVNodeWrapper* wrapper = nullptr;
    if (!AVNodeWrapper::GetInstance(&wrapper)) return;
    wrapper->SetNodeInternal(0, path, node, 0, 0);
    wrapper->Release();
}

void ResetNodePath(int path) {
    AVNodeWrapper* wrapper = nullptr;
    if (!AVNodeWrapper::GetInstance(&wrapper)) return;
    wrapper->ResetNodeInternal(0, path);
    wrapper->Release();
}

}  // namespace korvane::av
