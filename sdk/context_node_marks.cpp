/*
 * Forwards node marks and path resets to the node wrapper's functions and clears the records for a
 * start; when no wrapper is available, ResetForStart resets nothing.
 */
#include "sdk/context_node_marks.h"

#include "report/av_node_wrapper.h"

namespace korvane::av::ContextNodeMarks {

void Mark(int path, int node, int code) {
    MarkNode(path, node, code);
}

void ResetPath(int path) {
    ResetNodePath(path);
}

void ResetForStart() {
    AVNodeWrapper* raw = nullptr;
    if (!AVNodeWrapper::GetInstance(&raw)) return;
    AVScopePtr<AVNodeWrapper> wrapper;
    wrapper.Attach(raw);
    wrapper->ResetNodeInternal(1);
    wrapper->ResetNodeInternal(2);
    wrapper->ResetNodeInternal(0, 0x10000);
}

}  // namespace korvane::av::ContextNodeMarks
