#pragma once
// TipsWindow: the room's quality tips, refreshed every second while the window is shown; the heading
// line in blue, bold, 20 pt.
#include <gtkmm.h>

#include "app/demo/demo_sdk.h"
#include "platform/ui/repeating_timer.h"

namespace vyx::demo {

class TipsWindow : public Gtk::Window {
public:
    static constexpr double kRefreshInterval = 1.0;  // s

    explicit TipsWindow(DemoSdk& sdk);
    // One refresh.
    void Refresh();

private:
    void on_show() override;
    void on_hide() override;

    DemoSdk& m_sdk;
    Gtk::ScrolledWindow m_scroll;
    Gtk::TextView _tipsView;
    Glib::RefPtr<Gtk::TextTag> m_heading;
    vyx::ui::RepeatingTimer _tipsTimer;
};

}  // namespace vyx::demo
