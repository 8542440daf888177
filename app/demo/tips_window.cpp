/*
 * Shows a tips text from the SDK in a read-only scrolling view, pulled again by a timer that
 * showing the window starts and hiding it stops.
 */
#include "app/demo/tips_window.h"

namespace vyx::demo {

TipsWindow::TipsWindow(DemoSdk& sdk) : m_sdk(sdk) {
    set_title("Quality tips");
    set_default_size(480, 360);
    _tipsView.set_name("_tipsView");
    _tipsView.set_editable(false);
    m_heading = _tipsView.get_buffer()->create_tag("heading");
    m_heading->property_foreground() = "blue";
    m_heading->property_font() = "Sans Bold 20";
    m_scroll.add(_tipsView);
    add(m_scroll);
}

void TipsWindow::Refresh() {
    const std::string tips = m_sdk.GetQualityTips();
    const std::string text = "tips len:" + std::to_string(Glib::ustring(tips).size()) + ",Tips:\n" + tips;
    auto buffer = _tipsView.get_buffer();
    buffer->set_text(text);
    // find gives a byte position but the tag needs a character offset, hence the ustring count:
    // tips "abc" make the heading "tips len:3,Tips:", tagged from 0 to 16.
    const size_t newline = text.find('\n');
    buffer->apply_tag(
        m_heading, buffer->begin(),
        buffer->get_iter_at_offset(static_cast<int>(Glib::ustring(text.substr(0, newline)).size())));
}

void TipsWindow::on_show() {
    Gtk::Window::on_show();
    _tipsTimer.Start(kRefreshInterval, [this] { Refresh(); });
}

void TipsWindow::on_hide() {
    _tipsTimer.Stop();
    Gtk::Window::on_hide();
}

}  // namespace vyx::demo
