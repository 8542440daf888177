#pragma once
// PttWindow: the voice-message window, 420 x 710 px, centred on the main screen, not zoomable. Its
// content is built in code at fixed frames in a scrolled view whose origin is the top-left corner:
// five title/content label pairs, two gain sliders, the level and status lines, thirteen buttons three
// to a row and Clear. Its logic is registered for the SDK's events from creation until close.
#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "app/demo/ptt_view_logic.h"
#include "platform/ui/flipped_view.h"
#include "platform/ui/read_only_label.h"
#include "platform/ui/repeating_timer.h"

namespace vyx::demo {

class PttWindow : public Gtk::Window {
public:
    static constexpr int kWidth = 420, kHeight = 710;  // px

    PttWindow(DemoSdk& sdk, const std::string& documentsDir);
    ~PttWindow() override;

    // The window's frame: its size, centred on a screen of that size (px).
    static vyx::ui::Frame defaultFrame(int screenWidth, int screenHeight);
    // Unregisters the logic, stops the level timer and hides the window.
    void close();
    // The control named name, or null.
    Gtk::Widget* Find(const std::string& name);
    PttViewLogic& logic() { return m_logic; }

private:
    bool on_delete_event(GdkEventAny* event) override;
    void createSubView();
    void layoutContentView();
    void Show();
    vyx::ui::ReadOnlyLabel& AddLabel(vyx::ui::ReadOnlyLabel& label, const std::string& name, int y,
                                     bool centred);

    PttViewLogic m_logic;
    bool m_registered = false;
    std::map<std::string, Gtk::Widget*> m_named;
    Gtk::ScrolledWindow mainScrollView;
    vyx::ui::FlippedView documentView;
    vyx::ui::ReadOnlyLabel localTitleLabel{"Local audio file:"}, localContentLabel{PttViewLogic::kEmpty},
        downloadTitleLabel{"Download link:"}, downloadContentLabel{PttViewLogic::kEmpty},
        downloadPathLabel{"Download address:"}, downloadPathContentLabel{PttViewLogic::kEmpty},
        voiceTextLabel{"Speech-to-text result:"}, voiceTextContentLabel{PttViewLogic::kEmpty},
        downloadedDurationLabel{"Downloaded audio duration:"},
        downloadedDurationContentLabel{PttViewLogic::kEmpty}, micVolLabel{"mic volume:"},
        spkVolLabel{"Voice volume:"}, levelLabel{" "}, statusLabel{" "};
    Gtk::Scale micSlider{Gtk::ORIENTATION_HORIZONTAL}, spkVolSlider{Gtk::ORIENTATION_HORIZONTAL};
    vyx::ui::FlippedView contentView;
    Gtk::Button m_buttons[13];
    Gtk::Button clearBtn{"Clear"};
    vyx::ui::RepeatingTimer timerMonitor;
};

}  // namespace vyx::demo
