#pragma once
// AVNodeWrapper: the node-report front (slot 14 of the singleton table). Declared here with the node
// marks the room stack sets; the wrapper itself is built with the reporting services.
#include <atomic>

#include "report/path_info.h"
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

// Nodes of the enter-room path that the signalling channel marks.
inline constexpr int kNodeEnterStart = 10100;      // the enter-room application command starts
inline constexpr int kNodeAppRequestSent = 10101;  // the channel issues the request
inline constexpr int kNodeAppAnswer = 10102;       // the channel's answer (or error code)

// Marks node (path, node) of type 0 with a result code when the wrapper exists.
void MarkNode(int path, int node, int code = 0);
// Clears the node records of path when the wrapper exists.
void ResetNodePath(int path);

}  // namespace korvane::av
