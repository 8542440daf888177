/*
 * Asks GDK for the size of one monitor, with a zero size as the answer when none can be found.
 */
#include "platform/ui/screen.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>

namespace vyx::ui {

ScreenSize MainScreenSize() {
    auto display = Gdk::Display::get_default();
    if (!display) return {};
    auto monitor = display->get_primary_monitor();
    // GDK gives no primary monitor when none is designated.
    if (!monitor) monitor = display->get_monitor(0);
    if (!monitor) return {};
    Gdk::Rectangle area;
    monitor->get_geometry(area);
    return {area.get_width(), area.get_height()};
}

}  // namespace vyx::ui
