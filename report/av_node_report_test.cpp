#include "report/av_node_report_impl.h"

#include <gtest/gtest.h>

namespace korvane::av {
namespace {
}  // namespace
}  // namespace korvane::av
