#pragma once
// FlippedView: a container that places its children at frames given from its top-left corner (y grows
// downwards), in pixels, and scrolls when put in a scrolled window.
#include <gtkmm/layout.h>

namespace vyx::ui {

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;  // px
    int Bottom() const { return y + height; }
    int Right() const { return x + width; }
};

class FlippedView : public Gtk::Layout {
public:
    FlippedView() = default;
    // Adds child (or moves it) at frame.
    void Place(Gtk::Widget& child, const Frame& frame);
    // The frame a child was placed at (a zero frame for another widget).
    Frame FrameOf(const Gtk::Widget& child) const;
    // Sets the content size (px) the view scrolls over and asks for.
    void SetContentSize(int width, int height);
};

}  // namespace vyx::ui
