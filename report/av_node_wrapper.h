#pragma once
// AVNodeWrapper: the node-report front (slot 14 of the singleton table). Declared here with the node
// marks the room stack sets; the wrapper itself is built with the reporting services.
#include <atomic>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVNodeWrapper : public AVObject {
public:
    // Set while the first-video-frame checker is armed; the room connection clears it at the first
    // received video packet.
    static std::atomic<bool> m_isRecvFirstVideoUdtPkg;

    // The wrapper with an added reference in *out; false when it does not exist.
    static bool GetInstance(AVNodeWrapper** out);

    // Type 0: records node mark (path, node) with code and the current time; extra is 0.
    virtual void SetNodeInternal(int type, int path, int node, int code, int extra) = 0;
    // Type 0: clears the node records of path.
    virtual void ResetNodeInternal(int type, int path) = 0;
};

// Marks node (path, node) of type 0 when the wrapper exists.
void MarkNode(int path, int node);
// Clears the node records of path when the wrapper exists.
void ResetNodePath(int path);

}  // namespace korvane::av
