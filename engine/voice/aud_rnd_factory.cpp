/*
 * Picks the render node by asking a list of creator functions in order, with the device creator
 * placed first on the first Add or Create. A null result from one creator passes the request to
 * the next.
 */
#include "engine/voice/aud_rnd_factory.h"

#include "engine/device/audio_unit_render.h"

namespace TE {

std::vector<CAudRndFactory::CreateFn> CAudRndFactory::s_pFactories;

namespace {

// Set once the list has been given its device class (or emptied on purpose).
bool g_bSeeded = false;

std::unique_ptr<CAudRndBase> CreateDeviceNode() {
    return std::unique_ptr<CAudRndBase>(CAudioUnitRender::Create());
}

void Seed() {
    if (g_bSeeded) return;
    g_bSeeded = true;
    CAudRndFactory::s_pFactories.insert(CAudRndFactory::s_pFactories.begin(), &CreateDeviceNode);
}

}  // namespace

void CAudRndFactory::Add(CreateFn fn) {
    Seed();
    if (fn != nullptr) s_pFactories.push_back(fn);
}

void CAudRndFactory::Clear() {
    // Without this flag, a Clear made before any other call would be undone by Seed, and the
    // device creator would come ahead of the ones added afterwards.
    g_bSeeded = true;
    s_pFactories.clear();
}

std::unique_ptr<CAudRndBase> CAudRndFactory::Create() {
    Seed();
    for (CreateFn fn : s_pFactories) {
        if (auto node = fn()) return node;
    }
    return nullptr;
}

}  // namespace TE
