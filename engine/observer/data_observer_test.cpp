#include "engine/observer/data_observer.h"

#include <gtest/gtest.h>

namespace {
TEST(Placeholder, Builds) {
    TE::CZOFTDataObserver obs;
    EXPECT_TRUE(obs.isenable(12));
}
}  // namespace
