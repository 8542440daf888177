#pragma once
// DemoDrive: lets a test script drive the demo through its controls, one command a line on standard
// input, each answered by one line on standard output:
//   set NAME TEXT     types TEXT into the field NAME          -> "ok"
//   click NAME        presses the button NAME (a toggle flips) -> "ok"
//   toggle NAME 0|1   sets the toggle NAME                    -> "ok"
//   state             -> "state {json}": members and volumes, the last log lines, the voice-message
//                        window's labels, status and level text
//   geometry NAME     -> "geometry X Y W H": the control's place on the screen (px)
//   quit              ends the main loop
// Anything else, or a name without a control, answers "err ...".
#include <string>

#include "app/demo/main_window.h"

namespace vyx::demo {

class DemoDrive {
public:
    explicit DemoDrive(MainWindow& window);
    // Runs one command; the answer line.
    std::string Run(const std::string& command);

private:
    bool OnInput(Glib::IOCondition condition);
    std::string State();

    MainWindow& m_window;
    std::string m_pending;
};

}  // namespace vyx::demo
