/*
 * Tests the label, timer, placing container and screen size against real GTK on an Xvfb display.
 * The fixture shares one display across the tests and initialises GTK before each. Timer ticks and
 * layout need a running main loop, so the tests call RunFor before checking them.
 */
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>

#include "platform/ui/flipped_view.h"
#include "platform/ui/read_only_label.h"
#include "platform/ui/repeating_timer.h"
#include "platform/ui/screen.h"
#include "testing/xvfb_display.h"

// The toolkit's libraries keep per-process caches (fonts, types, the bus) until exit.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its C name and ignores leaks whose stack matches one
    // of these patterns.
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango\nleak:libcairo\nleak:libgio-2.0.so\n";
}

namespace vyx::ui {
namespace {

class UiTest : public ::testing::Test {
protected:
    // One display for the process: GTK stays connected to the first one it opens.
    static vyx::testing::XvfbDisplay& Display() {
        static vyx::testing::XvfbDisplay display;
        return display;
    }
    void SetUp() override {
        ASSERT_TRUE(Display().Started()) << "Xvfb is needed";
        int argc = 0;
        char** argv = nullptr;
        // Unlike gtk_init, this reports a failure instead of ending the process, so the test can
        // fail normally.
        ASSERT_TRUE(gtk_init_check(&argc, &argv));
        // No Gtk::Main or application object is created here, so gtkmm's wrapper types must be
        // registered by hand.
        Gtk::Main::init_gtkmm_internals();
    }
    // Runs the main loop for ms milliseconds.
    static void RunFor(int ms) {
        auto loop = Glib::MainLoop::create();
        // Capturing loop by reference works because run blocks until this one-shot callback quits
        // it.
        Glib::signal_timeout().connect_once([&] { loop->quit(); }, static_cast<unsigned>(ms));
        loop->run();
    }
};

TEST_F(UiTest, LabelKeepsTheLastNonEmptyText) {
    ReadOnlyLabel label("Empty");
    EXPECT_FALSE(label.get_editable());
    label.SetStringValue("");
    EXPECT_EQ(label.StringValue(), "Empty");
    EXPECT_EQ(label.ShownText(), "Empty");
    label.SetStringValue("/tmp/a.ptt");
    label.ClearContent();
    EXPECT_EQ(label.ShownText(), "");
    EXPECT_EQ(label.StringValue(), "/tmp/a.ptt");
}

TEST_F(UiTest, TimerRepeatsOnTheMainLoopUntilStoppedEvenFromItsOwnTick) {
    RepeatingTimer timer;
    int ticks = 0;
    timer.Start(0.01, [&] {
        if (++ticks == 5) timer.Stop();
    });
    EXPECT_TRUE(timer.IsRunning());
    // At 10 ms per tick this leaves time for about 30, so a Stop that had no effect inside the
    // tick would show as more than 5.
    RunFor(300);
    EXPECT_EQ(ticks, 5);
    EXPECT_FALSE(timer.IsRunning());
    // A restart replaces the schedule: one series of ticks, not two.
    int second = 0;
    timer.Start(0.05, [&] { ++second; });
    timer.Start(0.05, [&] { ++second; });
    RunFor(180);
    EXPECT_GE(second, 2);
    // One 50 ms schedule ticks about 3 times in 180 ms, while two would give about 6; the bounds
    // leave room for late wake-ups.
    EXPECT_LE(second, 4);
}

TEST_F(UiTest, ChildrenSitAtTheirFramesFromTheTopLeft) {
    Gtk::Window window;
    FlippedView view;
    Gtk::Button first("first"), second("second");
    view.Place(first, {10, 20, 100, 30});
    view.Place(second, {10, first.get_height() + 60, 100, 30});
    // The button already has this parent, so Place takes its move branch and replaces the stored
    // frame.
    view.Place(second, {40, 55, 120, 30});  // moved
    view.SetContentSize(300, 200);
    window.add(view);
    window.show_all();
    RunFor(200);
    EXPECT_EQ(first.get_allocation().get_x(), 10);
    EXPECT_EQ(first.get_allocation().get_y(), 20);
    EXPECT_EQ(second.get_allocation().get_x(), 40);
    EXPECT_EQ(second.get_allocation().get_y(), 55);
    EXPECT_EQ(second.get_allocation().get_width(), 120);
    // The stored frame gives 55 + 30, independent of what GTK allocated.
    EXPECT_EQ(view.FrameOf(second).Bottom(), 85);
    // The window was never placed, so no frame is stored on it.
    EXPECT_EQ(view.FrameOf(window).width, 0);
    const ScreenSize screen = MainScreenSize();
    // Must agree with the screen size XvfbDisplay starts with.
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 800);
}

}  // namespace
}  // namespace vyx::ui
