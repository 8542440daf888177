#pragma once
// The node record as the signalling channel and the configuration write to it. The reporting layer's
// node wrapper implements it and sits in slot 14 of the singleton table from the context's start on;
// until something has put it there, marks go nowhere.

#include "runtime/sdk/av_object.h"

namespace korvane::av {

// Path ids (the id of each path's first node) and the two reset groups.
enum NodePathId : int {
    kPathStartContext = 1000,
    kPathEnterRoom = 10000,
    kPathRecvFCVF = 20000,
    kPathNotifySemiARCVIdList = 21000,
    kPathRequestCameraView = 22000,
    kPathSubVideo = 23000,
    kPathExitRoom = 40000,
    kPathStopContext = 50000,
    kPathGroupRoom = 60000,
    kPathGroupAll = 65536,
};

// Nodes of the enter-room path that the signalling channel marks.
inline constexpr int kNodeEnterStart = 10100;      // the enter-room application command starts
inline constexpr int kNodeAppRequestSent = 10101;  // the channel issues the request
inline constexpr int kNodeAppAnswer = 10102;       // the channel's answer (or error code)

class AVNodeMarks : public AVObject {
public:
    // Type 0 (path, node, code): marks the node in the node record. Type 2 (kind 1, inRoom): sets the
    // in-room flag. Anything else does nothing.
    virtual void SetNodeInternal(int type, int a, int b, int c = 0, int d = 0) = 0;
    // Type 0 (path): resets the node records of path; type 1 the basic information; type 2 the room.
    virtual void ResetNodeInternal(int type, int path = 0) = 0;
};

// Marks node (path, node) of type 0 with a result code through the node wrapper in the table.
void MarkNode(int path, int node, int code = 0);
// Clears the node records of path through the node wrapper in the table.
void ResetNodePath(int path);

}  // namespace korvane::av
