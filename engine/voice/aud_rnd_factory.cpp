#include "engine/voice/aud_rnd_factory.h"

namespace TE {

std::vector<CAudRndFactory::CreateFn> CAudRndFactory::s_pFactories;

void CAudRndFactory::Add(CreateFn fn) {
    if (fn != nullptr) s_pFactories.push_back(fn);
}

void CAudRndFactory::Clear() {
    s_pFactories.clear();
}

std::unique_ptr<CAudRndBase> CAudRndFactory::Create() {
    for (CreateFn fn : s_pFactories) {
        if (auto node = fn()) return node;
    }
    return nullptr;
}

}  // namespace TE
