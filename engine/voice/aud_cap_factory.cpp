/*
 * Keeps an ordered list of creator functions for capture nodes and tries them in turn until one
 * yields a node. Add and Create first call Seed, which puts the device creator at the front once;
 * Clear turns that step off.
 */
#include "engine/voice/aud_cap_factory.h"

#include "engine/device/audio_unit_capture.h"

namespace TE {

std::vector<CAudCapFactory::CreateFn> CAudCapFactory::s_pFactories;

namespace {

// Set once the list has been given its device class (or emptied on purpose).
bool g_bSeeded = false;

std::unique_ptr<CAudCapBase> CreateDeviceNode() {
    return std::unique_ptr<CAudCapBase>(CAudioUnitCapture::Create());
}

void Seed() {
    if (g_bSeeded) return;
    g_bSeeded = true;
    CAudCapFactory::s_pFactories.insert(CAudCapFactory::s_pFactories.begin(), &CreateDeviceNode);
}

}  // namespace

void CAudCapFactory::Add(CreateFn fn) {
    Seed();
    if (fn != nullptr) s_pFactories.push_back(fn);
}

void CAudCapFactory::Clear() {
    // Marking the list as seeded keeps the next Add or Create from putting the device creator
    // back, so Create gives null until a creator is added.
    g_bSeeded = true;
    s_pFactories.clear();
}

std::unique_ptr<CAudCapBase> CAudCapFactory::Create() {
    Seed();
    for (CreateFn fn : s_pFactories) {
        if (auto node = fn()) return node;
    }
    return nullptr;
}

}  // namespace TE
