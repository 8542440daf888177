#pragma once

namespace TE {

// Told by a node on a pulled path when a pull of its output starts, on the pulling thread, before
// the node reads any of its inputs: work that feeds those inputs can run there, once per pull.
class CPullStartListener {
public:
    virtual void OnPullStart() = 0;

protected:
    ~CPullStartListener() = default;
};

}  // namespace TE
