/*
 * Builds the voice-message window at fixed pixel frames and keeps it in step with its
 * PttViewLogic. Buttons and sliders call the logic; the logic answers through its changed
 * callback, and Show() copies its texts into the labels and matches the level timer to the monitor
 * flag. The timer's ticks go to the logic and come back the same way. Frames are chained from top
 * to bottom, so a block must be placed before the one below it is computed. The logic is
 * registered with the DispatchCenter while the window is built and must be unregistered before it
 * is destroyed.
 */
#include "app/demo/ptt_window.h"

#include <cmath>

#include "app/demo/dispatch_center.h"
#include "platform/ui/screen.h"

namespace vyx::demo {

using vyx::ui::Frame;

// A 1920 x 1080 screen gives x = 750 and y = 185. A screen lower than the window gives a negative
// y, which floor rounds away from zero: a height of 705 gives -3.
Frame PttWindow::defaultFrame(int screenWidth, int screenHeight) {
    return {static_cast<int>(std::floor((screenWidth - kWidth) * 0.5)),
            static_cast<int>(std::floor((screenHeight - kHeight) * 0.5)), kWidth, kHeight};
}

PttWindow::PttWindow(DemoSdk& sdk, const std::string& documentsDir) : m_logic(sdk, documentsDir) {
    const auto screen = vyx::ui::MainScreenSize();
    const Frame frame = defaultFrame(screen.width, screen.height);
    set_title("PTT");
    set_name("PTTWindow");
    set_default_size(frame.width, frame.height);
    set_size_request(frame.width, frame.height);
    set_resizable(false);  // no zoom
    move(frame.x, frame.y);
    createSubView();
    show_all();
}

PttWindow::~PttWindow() {
    // Unregisters the logic while it still exists. close() reaches Show() through the callback, so
    // the callback is dropped only after it, before the widgets it uses are destroyed.
    close();
    m_logic.changed = nullptr;
}

Gtk::Widget* PttWindow::Find(const std::string& name) {
    auto it = m_named.find(name);
    return it == m_named.end() ? nullptr : it->second;
}

vyx::ui::ReadOnlyLabel& PttWindow::AddLabel(vyx::ui::ReadOnlyLabel& label, const std::string& name, int y,
                                            bool centred) {
    const int w = kWidth - 20;
    if (centred) label.SetCentred();
    label.set_name(name);
    m_named[name] = &label;
    documentView.Place(label, {10, y, w, 30});
    return label;
}

void PttWindow::createSubView() {
    add(mainScrollView);
    mainScrollView.set_name("mainScrollView");
    mainScrollView.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    const int width = kWidth;
    int y = 20;
    // Hands out the current row and moves on by 35 px: the ten labels take y = 20 to 335 and leave
    // y at 370 for the sliders.
    auto next = [&y] {
        const int at = y;
        y += 35;
        return at;
    };
    AddLabel(localTitleLabel, "localTitleLabel", next(), true);
    AddLabel(localContentLabel, "localContentLabel", next(), false);
    AddLabel(downloadTitleLabel, "downloadTitleLabel", next(), true);
    AddLabel(downloadContentLabel, "downloadContentLabel", next(), false);
    AddLabel(downloadPathLabel, "downloadPathLabel", next(), true);
    AddLabel(downloadPathContentLabel, "downloadPathContentLabel", next(), false);
    AddLabel(voiceTextLabel, "voiceTextLabel", next(), true);
    AddLabel(voiceTextContentLabel, "voiceTextContentLabel", next(), false);
    AddLabel(downloadedDurationLabel, "downloadedDurationLabel", next(), true);
    AddLabel(downloadedDurationContentLabel, "downloadedDurationContentLabel", next(), false);

    const Frame micVol{10, y, 70, 30};
    AddLabel(micVolLabel, "micVolLabel", micVol.y, false);
    documentView.Place(micVolLabel, micVol);
    const Frame micFrame{micVol.Right() + 2, micVol.y - 5, 100, 30};
    documentView.Place(micSlider, micFrame);
    const Frame spkVol{10, micFrame.Bottom() + 5, 70, 30};
    AddLabel(spkVolLabel, "spkVolLabel", spkVol.y, false);
    documentView.Place(spkVolLabel, spkVol);
    const Frame spkFrame{spkVol.Right() + 2, spkVol.y - 5, 100, 30};
    documentView.Place(spkVolSlider, spkFrame);
    const Frame level{10, spkFrame.Bottom() + 5, width - 20, 30};
    AddLabel(levelLabel, "levelLabel", level.y, false);
    const int statusX = spkFrame.Right() + 5;
    AddLabel(statusLabel, "statusLabel", micFrame.y, false);
    documentView.Place(statusLabel, {statusX, micFrame.y, width - statusX, 70});
    for (auto [slider, name] : {std::pair{&micSlider, "micSlider"}, {&spkVolSlider, "spkVolSlider"}}) {
        // The range has to be set before the gains are loaded below, since GTK clamps a value to
        // it: a gain of 250 would show as 200.
        slider->set_range(0, 200);
        slider->set_digits(0);
        slider->set_draw_value(false);
        slider->set_name(name);
        m_named[name] = slider;
    }

    // The height of 300 is provisional: layoutContentView() reads this frame back and fits it to
    // the buttons, so it is fetched again before Clear is placed below it.
    const Frame content{10, level.Bottom() + 5, width - 20, 300};
    contentView.set_name("contentView");
    m_named["contentView"] = &contentView;
    documentView.Place(contentView, content);
    layoutContentView();
    const Frame contentNow = documentView.FrameOf(contentView);
    const Frame clear{static_cast<int>((width - 100) * 0.5), contentNow.Bottom() + 5, 100, 30};
    clearBtn.set_name("clearBtn");
    m_named["clearBtn"] = &clearBtn;
    documentView.Place(clearBtn, clear);
    documentView.SetContentSize(width, clear.Bottom() + 10);
    documentView.set_name("documentView");
    mainScrollView.add(documentView);

    // Behaviour.
    clearBtn.signal_clicked().connect([this] { m_logic.clearBtnClick(); });
    m_logic.changed = [this] { Show(); };
    DispatchCenter::getInstance().addDelegate(&m_logic);
    m_registered = true;
    m_logic.resetLevelLabel();
    // Gains as the SDK has them; moving a slider sets them.
    micSlider.set_value(m_logic.micVolume());
    // Both sliders are loaded before their handlers are connected; otherwise opening the window
    // would log the gains and send them back to the SDK.
    spkVolSlider.set_value(m_logic.speakerVolume());
    micSlider.signal_value_changed().connect(
        [this] { m_logic.micSliderSlide(static_cast<int>(micSlider.get_value())); });
    spkVolSlider.signal_value_changed().connect(
        [this] { m_logic.spkSliderSlide(static_cast<int>(spkVolSlider.get_value())); });
    Show();
}

void PttWindow::layoutContentView() {
    const int contentWidth = kWidth - 20;
    const int w = (contentWidth - 120) / 3;
    Frame last;
    // i is at once the tag, the index in kTitles and the number in the button's name. With w = 93
    // the columns start at x = 30, 153 and 276; button 12 sits alone in the fifth row at y = 160.
    for (int i = 0; i < 13; ++i) {
        Gtk::Button& button = m_buttons[i];
        button.set_label(PttViewLogic::kTitles[i]);
        button.set_name("contentBtn" + std::to_string(i));
        m_named[button.get_name()] = &button;
        last = {(i % 3) * (w + 30) + 30, (i / 3) * 40, w, 30};
        contentView.Place(button, last);
        button.signal_clicked().connect([this, i] { m_logic.contentBtnClick(i); });
    }
    Frame frame = documentView.FrameOf(contentView);
    // last is now the lowest button, ending at 190, so the height becomes 200.
    frame.height = last.Bottom() + 10;
    documentView.Place(contentView, frame);
    contentView.SetContentSize(frame.width, frame.height);
}

void PttWindow::Show() {
    localContentLabel.SetStringValue(m_logic.localContentLabel.value);
    downloadContentLabel.SetStringValue(m_logic.downloadContentLabel.value);
    downloadPathContentLabel.SetStringValue(m_logic.downloadPathContentLabel.value);
    voiceTextContentLabel.SetStringValue(m_logic.voiceTextContentLabel.value);
    downloadedDurationContentLabel.SetStringValue(m_logic.downloadedDurationContentLabel.value);
    levelLabel.SetStringValue(m_logic.levelLabel);
    statusLabel.SetStringValue(m_logic.statusText());
    // Testing IsRunning() keeps the timer from being started anew on each tick, since Timered()
    // comes back here through Changed().
    if (m_logic.monitorWanted() && !timerMonitor.IsRunning()) {
        timerMonitor.Start(PttViewLogic::kMonitorInterval, [this] { m_logic.Timered(); });
    } else if (!m_logic.monitorWanted() && timerMonitor.IsRunning()) {
        timerMonitor.Stop();
    }
}

void PttWindow::close() {
    // The flag lets close() run twice, as when the user closes the window and the destructor
    // follows, with a single removeDelegate().
    if (m_registered) {
        DispatchCenter::getInstance().removeDelegate(&m_logic);
        m_registered = false;
    }
    timerMonitor.Stop();
    m_logic.resetLevelLabel();
    hide();
}

bool PttWindow::on_delete_event(GdkEventAny*) {
    close();
    return true;  // hidden, not destroyed: the main window owns it
}

}  // namespace vyx::demo
