#include "sdk/context_node_marks.h"

#include "report/av_node_wrapper.h"

namespace korvane::av::ContextNodeMarks {
namespace {

template <class F>
void WithWrapper(F fn) {
    AVNodeWrapper* raw = nullptr;
    if (!AVNodeWrapper::GetInstance(&raw)) return;
    AVScopePtr<AVNodeWrapper> wrapper;
    wrapper.Attach(raw);
    fn(*wrapper);
}

}  // namespace

void Mark(int path, int node, int code) {
    WithWrapper([&](AVNodeWrapper& w) { w.SetNodeInternal(0, path, node, code, 0); });
}

void ResetPath(int path) {
    WithWrapper([&](AVNodeWrapper& w) { w.ResetNodeInternal(0, path); });
}

void ResetForStart() {
    WithWrapper([](AVNodeWrapper& w) {
        w.ResetNodeInternal(1);
        w.ResetNodeInternal(2);
        w.ResetNodeInternal(0, 0x10000);
    });
}

}  // namespace korvane::av::ContextNodeMarks
