/*
 * Places children through Gtk::Layout and keeps each requested frame in the child's own object
 * data, where FrameOf finds it again.
 */
#include "platform/ui/flipped_view.h"

namespace vyx::ui {
namespace {
const char* const kFrameKey = "vyx-frame";
}

void FlippedView::Place(Gtk::Widget& child, const Frame& frame) {
    // GTK moves only a child this container already holds; others must be put first.
    if (child.get_parent() == this) {
        move(child, frame.x, frame.y);
    } else {
        put(child, frame.x, frame.y);
    }
    child.set_size_request(frame.width, frame.height);
    auto* stored = static_cast<Frame*>(child.get_data(kFrameKey));
    if (!stored) {
        stored = new Frame;
        // The destroy callback ties the Frame's lifetime to the widget; later placements overwrite
        // it in place.
        child.set_data(kFrameKey, stored, [](void* p) { delete static_cast<Frame*>(p); });
    }
    *stored = frame;
}

Frame FlippedView::FrameOf(const Gtk::Widget& child) const {
    const auto* stored = static_cast<const Frame*>(const_cast<Gtk::Widget&>(child).get_data(kFrameKey));
    return stored ? *stored : Frame{};
}

void FlippedView::SetContentSize(int width, int height) {
    set_size(static_cast<unsigned>(width), static_cast<unsigned>(height));
    set_size_request(width, height);
}

}  // namespace vyx::ui
