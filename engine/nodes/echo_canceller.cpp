/*
 * Holds the program-wide function that creates echo-control units in an atomic, so replacing and
 * reading it need no lock.
 */
#include "engine/nodes/echo_canceller.h"

#include <atomic>

#include "engine/nodes/aecmaec_unit.h"

namespace TE {

namespace {
std::atomic<EchoCancellerFactory> s_factory{&CAecmaecUnit::Create};
}

void SetEchoCancellerFactory(EchoCancellerFactory factory) {
    s_factory.store(factory);
}

EchoCancellerFactory GetEchoCancellerFactory() {
    return s_factory.load();
}

}  // namespace TE
