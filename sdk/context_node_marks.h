#pragma once
// The node marks the context writes at start, stop and device set-up, through the node wrapper.

namespace korvane::av::ContextNodeMarks {

// Records node of path with code (the current time).
void Mark(int path, int node, int code);
// Resets the node records of path.
void ResetPath(int path);
// A start's resets: the basic information, the room information and the records of path 65536.
void ResetForStart();

}  // namespace korvane::av::ContextNodeMarks
