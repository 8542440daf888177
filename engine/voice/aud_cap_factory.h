#pragma once

#include <memory>
#include <vector>

#include "engine/nodes/aud_cap_base.h"

namespace TE {

// The list of capture-node creators the voice graph walks: the first creator that returns a
// node wins. On first use the list is given the device layer's class; tests empty it and add
// doubles.
class CAudCapFactory {
public:
    using CreateFn = std::unique_ptr<CAudCapBase> (*)();

    // Appends a creator after the device class (duplicates are kept, in order).
    static void Add(CreateFn fn);
    // Empties the list, the device class included.
    static void Clear();
    // The node of the first creator that gives one, or null.
    static std::unique_ptr<CAudCapBase> Create();

    static std::vector<CreateFn> s_pFactories;
};

}  // namespace TE
