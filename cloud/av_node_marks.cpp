#include "cloud/av_node_marks.h"

#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

namespace {

// The node wrapper in its slot, without creating it: the reporting layer puts it there.
AVScopePtr<AVNodeMarks> NodeMarks() {
    AVScopePtr<AVObject> held;
    AVScopePtr<AVNodeMarks> marks;
    if (SingletonObjectManager::QueryObject(kSingletonNodeWrapper, held) && held)
        marks = dynamic_cast<AVNodeMarks*>(held.get());
    return marks;
}

}  // namespace

void MarkNode(int path, int node, int code) {
    if (AVScopePtr<AVNodeMarks> marks = NodeMarks()) marks->SetNodeInternal(0, path, node, code, 0);
}

void ResetNodePath(int path) {
    if (AVScopePtr<AVNodeMarks> marks = NodeMarks()) marks->ResetNodeInternal(0, path);
}

}  // namespace korvane::av
