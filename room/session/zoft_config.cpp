/*
 * Defines the global configuration; initZoft reads its statistics flag only while initialising the
 * engine.
 */
#include "room/session/zoft_config.h"

namespace korvane::av {

ZoftConfig gZoftConfig;

ZoftConfig::ZoftConfig() {
    flags.fill(0);
    flags[28] = flags[29] = flags[30] = 1;
    flags[kRRStatisticsFlag] = 1;
}

}  // namespace korvane::av
