#pragma once
// CAVGInsideParam: the process-wide bridge between the room stack and the transport's shared
// parameters. The command families only hand it the ability answer's skip tables; the bridge itself
// lives with the room connection's media glue, which installs it with SetInstance.
#include <cstdint>

#include "room/protocol/ability_option.h"

namespace korvane::av {

class CAVGInsideParam {
public:
    virtual ~CAVGInsideParam() = default;

    // The installed bridge, or null while none is installed.
    static CAVGInsideParam* GetInstance();
    // Installs the bridge (not owned; null uninstalls).
    static void SetInstance(CAVGInsideParam* instance);

    // Replaces the transport's skip table of kind (0 other streams, 1 microphone) by count rows.
    virtual void SetSkipInfoTable(tagUDTSkipInfo* rows, uint32_t count, int kind) = 0;
};

// Hands the answer's skip tables to the installed bridge: pSkipInfo as kind 0, pMicSkipInfo as kind
// 1, each only when it exists with at least one row. False when no bridge is installed.
bool InstallSkipInfoTables(const tagAbilityOptionRes& res);

}  // namespace korvane::av
