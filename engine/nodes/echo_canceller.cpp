#include "engine/nodes/echo_canceller.h"

#include <atomic>

namespace TE {

namespace {
std::atomic<EchoCancellerFactory> s_factory{nullptr};
}

void SetEchoCancellerFactory(EchoCancellerFactory factory) {
    s_factory.store(factory);
}

EchoCancellerFactory GetEchoCancellerFactory() {
    return s_factory.load();
}

}  // namespace TE
