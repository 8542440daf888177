#pragma once
// A private X display for tests of windows: Xvfb on the first free display number (it picks and
// reports it), 1280 x 800 at 24 bits, no TCP. DISPLAY points at it while the object lives; the server
// is stopped by its process id when the object goes.
#include <sys/types.h>

#include <optional>
#include <string>

#include "testing/scoped_env.h"

namespace vyx::testing {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Started() const { return !name_.empty(); }
    // ":N".
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::optional<ScopedEnv> display_;  // DISPLAY, pointed at this server while it runs
    pid_t pid_ = -1;
};

}  // namespace vyx::testing
