#include "engine/voice/aud_cap_factory.h"

namespace TE {

std::vector<CAudCapFactory::CreateFn> CAudCapFactory::s_pFactories;

void CAudCapFactory::Add(CreateFn fn) {
    if (fn != nullptr) s_pFactories.push_back(fn);
}

void CAudCapFactory::Clear() {
    s_pFactories.clear();
}

std::unique_ptr<CAudCapBase> CAudCapFactory::Create() {
    for (CreateFn fn : s_pFactories) {
        if (auto node = fn()) return node;
    }
    return nullptr;
}

}  // namespace TE
