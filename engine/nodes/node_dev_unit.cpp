/*
 * Publishes one unowned device-unit pointer to the whole process; the release store pairs with the
 * acquire load, so readers see a fully built unit.
 */
#include "engine/nodes/node_dev_unit.h"

#include <atomic>

namespace TE {

namespace {
std::atomic<CNodeDevUnit*> s_unit{nullptr};
}

void SetNodeDevUnit(CNodeDevUnit* unit) {
    s_unit.store(unit, std::memory_order_release);
}

CNodeDevUnit* GetNodeDevUnit() {
    return s_unit.load(std::memory_order_acquire);
}

int NodeDevScene() {
    CNodeDevUnit* unit = GetNodeDevUnit();
    return unit != nullptr ? unit->GetScene() : 0;
}

}  // namespace TE
