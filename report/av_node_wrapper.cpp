#include "report/av_node_wrapper.h"

#include "report/report_singleton.h"

namespace korvane::av {

std::atomic<bool> AVNodeWrapper::m_isRecvFirstVideoUdtPkg{false};

bool AVNodeWrapper::GetInstance(AVNodeWrapper** out) {
    return QueryReportSingleton(kSingletonNodeWrapper, out);
}

void MarkNode(int path, int node, int code) {
    AVNodeWrapper* wrapper = nullptr;
    if (!AVNodeWrapper::GetInstance(&wrapper)) return;
    wrapper->SetNodeInternal(0, path, node, code, 0);
    wrapper->Release();
}

void ResetNodePath(int path) {
    AVNodeWrapper* wrapper = nullptr;
    if (!AVNodeWrapper::GetInstance(&wrapper)) return;
    wrapper->ResetNodeInternal(0, path);
    wrapper->Release();
}

}  // namespace korvane::av
