#pragma once

namespace TE {

// A node on a pulled path that can tell, without taking a lock, that pulling its output now would
// give nothing and change nothing anywhere, so that the node pulling it may leave the pull out: no
// buffers taken, no node called. Answering false is always safe; true must hold when answered
// (a pull made a moment later may find what came in meanwhile, as it would have had it come a
// moment later).
class CPullProbe {
public:
    virtual bool PullGivesNothing() const = 0;

protected:
    ~CPullProbe() = default;
};

}  // namespace TE
