#pragma once

#include <memory>
#include <vector>

#include "engine/nodes/aud_cap_base.h"

namespace TE {

// The list of capture-node creators the voice graph walks: the first creator that returns a
// node wins. The device layer adds its creator; tests add doubles.
class CAudCapFactory {
public:
    using CreateFn = std::unique_ptr<CAudCapBase> (*)();

    // Appends a creator (duplicates are kept, in order).
    static void Add(CreateFn fn);
    // Empties the list.
    static void Clear();
    // The node of the first creator that gives one, or null.
    static std::unique_ptr<CAudCapBase> Create();

    static std::vector<CreateFn> s_pFactories;
};

}  // namespace TE
