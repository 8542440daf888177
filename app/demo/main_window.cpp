/*
 * Builds the main window and carries data both ways between its widgets and the logic's State. A
 * click goes through Action or Toggle: Collect copies the fields into State, the logic acts, and
 * Show copies State back. SDK events arrive through the logic's changed callback, which also runs
 * Show. The m_showing flag keeps Show from nesting and keeps toggles set by code from acting like
 * clicks. Focus changes of the watched windows meet in one shared timer, which reports the whole
 * application's state to the logic.
 */
#include "app/demo/main_window.h"

namespace vyx::demo {
namespace {

// The label is managed, so the container it is added to deletes it; the caller has to add it to
// one.
Gtk::Label* Caption(const char* text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_xalign(0);
    return label;
}

}  // namespace

// Registers the widget for Find and returns it, so that the call can sit inside attach or
// pack_start. The map keeps a bare pointer, so the widget has to live as long as the map is used.
// A name used twice would find the later widget.
template <class W>
W& MainWindow::Named(W& widget, const std::string& name) {
    widget.set_name(name);
    m_named[name] = &widget;
    return widget;
}

MainWindow::MainWindow(DemoSdk& sdk, DemoMainLogic& logic, std::string documentsDir)
    : m_sdk(sdk), m_logic(logic), m_documentsDir(std::move(documentsDir)) {
    set_title("VYX demo");
    set_default_size(760, 780);
    add(m_root);
    m_root.set_border_width(8);

    // Set-up fields.
    int row = 0;
    // Puts the caption in column 0 and the widget in column 1, then moves on to the next row, so
    // the order of the calls is the order on screen.
    auto field = [&](const char* caption, Gtk::Widget& widget, const std::string& name) {
        m_setup.attach(*Caption(caption), 0, row);
        m_setup.attach(Named(widget, name), 1, row++);
        widget.set_hexpand(true);
    };
    m_setup.set_column_spacing(8);
    m_setup.set_row_spacing(4);
    field("SDK version", _sdkVersionText, "_sdkVersionText");
    _sdkVersionText.set_editable(false);
    field("User id", _userIdText, "_userIdText");
    field("Room id", _roomIdText, "_roomIdText");
    field("Mix stream count", _mixCountText, "_mixCountText");
    field("Application id", _appIdText, "_appIdText");
    field("Application key", _keyText, "_keyText");
    _keyText.set_visibility(false);  // a secret: shown masked
    _keyText.set_invisible_char('*');
    field("Room type", _roomTypeCombo, "_roomTypeCombo");
    for (const char* type : {"STANDARD", "HIGHQUALITY", "FLUENCY"}) _roomTypeCombo.append(type);
    field("Accompaniment key", _acckeyText, "_acckeyText");
    // The check box and the switch share a row, so only the second attach advances it.
    m_setup.attach(Named(_testEvnCheckBox, "_testEvnCheckBox"), 0, row);
    m_setup.attach(Named(_autoPauseSwitch, "_autoPauseSwitch"), 1, row++);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    // The first pair fixes the element type of the list, so the other buttons in it must have the
    // same class as the first. The lists below work the same way.
    for (auto [button, name] : {std::pair{&m_initButton, "InitVYX"},
                                {&m_enterButton, "EnterRoom"},
                                {&m_exitButton, "ExitRoom"},
                                {&m_uninitButton, "Unint"},
                                {&pttBtn, "pttBtn"}})
        buttons->pack_start(Named(*button, name));
    m_root.pack_start(m_setup, Gtk::PACK_SHRINK);
    m_root.pack_start(*buttons, Gtk::PACK_SHRINK);

    // In-room panel, light grey.
    Named(_InRoomPanel, "_InRoomPanel");
    auto css = Gtk::CssProvider::create();
    // The selector matches the widget name given by Named, so the two have to change together. The
    // provider is added to this panel's own style context and does not restyle the rest of the
    // window.
    css->load_from_data("#_InRoomPanel { background-color: #d8d8d8; padding: 6px; }");
    _InRoomPanel.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    for (auto [button, name] : {std::pair{&_captureButton, "_captureButton"},
                                {&_playButton, "_playButton"},
                                {&_sendButton, "_sendButton"},
                                {&_recvButton, "_recvButton"},
                                {&m_loopBackButton, "EnableLoopBack"},
                                {&m_tipsButton, "showTips"}})
        m_toggles.pack_start(Named(*button, name));
    m_toggles.pack_start(Named(m_accompanyButton, "accompany"));
    m_roomRow.pack_start(Named(_changeMixCountText, "_changeMixCountText"));
    for (auto [button, name] : {std::pair{&m_setMixCountButton, "setMixCount"},
                                {&_changeMixCountButton, "_changeMixCountButton"},
                                {&m_changeRoomTypeButton, "ChangeRoomType"},
                                {&m_switchRoomButton, "switchRoom"},
                                {&m_switchRoomAddButton, "switchRoomAdd"}})
        m_roomRow.pack_start(Named(*button, name));
    m_shareRow.pack_start(Named(_shareRoomID, "_shareRoomID"));
    m_shareRow.pack_start(Named(_shareOpenID, "_shareOpenID"));
    m_shareRow.pack_start(Named(_shareRoom, "_shareRoom"));
    _shareRoomID.set_placeholder_text("share room id");
    _shareOpenID.set_placeholder_text("share open id");
    _InRoomPanel.pack_start(m_toggles, Gtk::PACK_SHRINK);
    _InRoomPanel.pack_start(m_roomRow, Gtk::PACK_SHRINK);
    _InRoomPanel.pack_start(m_shareRow, Gtk::PACK_SHRINK);
    m_membersTitle.set_xalign(0);
    _InRoomPanel.pack_start(m_membersTitle, Gtk::PACK_SHRINK);
    _memberList.set_size_request(-1, 110);
    _InRoomPanel.pack_start(Named(_memberList, "_memberList"), Gtk::PACK_SHRINK);
    m_root.pack_start(_InRoomPanel, Gtk::PACK_SHRINK);

    m_logScroll.add(Named(_logView, "_logView"));
    _logView.set_editable(false);
    _logView.set_wrap_mode(Gtk::WRAP_CHAR);
    m_logScroll.set_vexpand(true);
    m_root.pack_start(m_logScroll);

    // Actions.
    m_initButton.signal_clicked().connect([this] { Action(&DemoMainLogic::InitVYX); });
    m_enterButton.signal_clicked().connect([this] { Action(&DemoMainLogic::EnterRoom); });
    m_exitButton.signal_clicked().connect([this] { Action(&DemoMainLogic::ExitRoom); });
    // The voice-message window works on the same DemoSdk, so it is closed once the engine is
    // uninitialised. Its object stays in m_pttWindowVC until OnPtt puts a new one there.
    m_uninitButton.signal_clicked().connect([this] {
        Action(&DemoMainLogic::Unint);
        if (m_pttWindowVC) m_pttWindowVC->close();
    });
    m_changeRoomTypeButton.signal_clicked().connect([this] { Action(&DemoMainLogic::ChangeRoomType); });
    m_setMixCountButton.signal_clicked().connect([this] { Action(&DemoMainLogic::setMixCount); });
    m_switchRoomButton.signal_clicked().connect([this] { Action(&DemoMainLogic::switchRoom); });
    m_switchRoomAddButton.signal_clicked().connect([this] { Action(&DemoMainLogic::switchRoomAdd); });
    Toggle(_captureButton, [this](bool on) { m_logic.EnableMic(on); });
    Toggle(_sendButton, [this](bool on) { m_logic.EnableAudioSend(on); });
    Toggle(_playButton, [this](bool on) { m_logic.EnableSpeaker(on); });
    Toggle(_recvButton, [this](bool on) { m_logic.EnableAudioRecv(on); });
    Toggle(m_loopBackButton, [this](bool on) { m_logic.EnableLoopBack(on); });
    Toggle(_shareRoom, [this](bool on) { m_logic.shareRoom(on); });
    m_accompanyButton.signal_clicked().connect([this] { OnAccompany(); });
    // Connected directly and not through Toggle, because it only shows or hides a window and Show
    // never sets this button.
    m_tipsButton.signal_toggled().connect([this] { OnShowTips(); });
    pttBtn.signal_clicked().connect([this] { OnPtt(); });
    WatchFocus(*this);

    // The callback has to be in place before viewDidLoad, whose changes fill the fields through
    // Show. Otherwise the fields would stay empty and the next Collect would copy that emptiness
    // over State.
    m_logic.changed = [this] { Show(); };
    m_logic.viewDidLoad(m_documentsDir);
    // Show does not write the room type back, so the entry gets its start value here. Left empty,
    // it would be collected as such and RoomType would return 1 instead of 2.
    _roomTypeCombo.get_entry()->set_text("STANDARD");
    show_all();
}

// The pending focus timer and the changed callback both capture this window. Both are cut here,
// since the logic is only referenced and may outlive the window.
MainWindow::~MainWindow() {
    m_focusCheck.disconnect();
    m_logic.changed = nullptr;
}

// The main window's names win over those of the voice-message window; a name found in neither
// gives null.
Gtk::Widget* MainWindow::Find(const std::string& name) {
    if (auto it = m_named.find(name); it != m_named.end()) return it->second;
    return m_pttWindowVC ? m_pttWindowVC->Find(name) : nullptr;
}

// The four audio toggles are not collected here; Toggle copies them after its action. The room
// type is read from the combo's entry, so typed text counts as well as a chosen item.
void MainWindow::Collect() {
    auto& s = m_logic.state();
    s.userIdText = _userIdText.get_text();
    s.roomIdText = _roomIdText.get_text();
    s.mixCountText = _mixCountText.get_text();
    s.appIdText = _appIdText.get_text();
    s.keyText = _keyText.get_text();
    s.acckeyText = _acckeyText.get_text();
    s.changeMixCountText = _changeMixCountText.get_text();
    s.roomTypeText = _roomTypeCombo.get_entry()->get_text();
    s.shareRoomIDText = _shareRoomID.get_text();
    s.shareOpenIDText = _shareOpenID.get_text();
    s.testEvnCheckBox = _testEvnCheckBox.get_active();
    s.autoPauseSwitch = _autoPauseSwitch.get_active();
}

void MainWindow::Show() {
    if (m_showing) return;
    m_showing = true;  // setting a toggle below must not run its action
    const auto& s = m_logic.state();
    auto text = [](Gtk::Entry& entry, const std::string& value) {
        // Writing only a text that differs leaves the cursor and selection alone in unchanged
        // fields.
        if (entry.get_text() != value) entry.set_text(value);
    };
    text(_sdkVersionText, s.sdkVersionText);
    text(_userIdText, s.userIdText);
    text(_roomIdText, s.roomIdText);
    text(_mixCountText, s.mixCountText);
    text(_appIdText, s.appIdText);
    text(_keyText, s.keyText);
    text(_acckeyText, s.acckeyText);
    text(_changeMixCountText, s.changeMixCountText);
    _captureButton.set_active(s.captureButton);
    _playButton.set_active(s.playButton);
    _sendButton.set_active(s.sendButton);
    _recvButton.set_active(s.recvButton);
    _InRoomPanel.set_visible(s.inRoomPanelVisible);
    // Comparing first means the view jumps to the end only when the log has changed, so a reader
    // who scrolled up is not disturbed by other updates.
    if (_logView.get_buffer()->get_text() != s.logView) {
        _logView.get_buffer()->set_text(s.logView);
        auto end = _logView.get_buffer()->end();
        _logView.scroll_to(end);
    }
    ShowMembers();
    m_showing = false;
}

// Rows are appended in the order of the members map, which is sorted by id, so rows and members
// can be compared and updated by position.
void MainWindow::ShowMembers() {
    const auto& members = m_logic.state().members;
    auto rows = _memberList.get_children();
    // Rebuild only when the set of members changed; otherwise move the bars.
    bool same = rows.size() == members.size();
    if (same) {
        size_t i = 0;
        // The sizes are equal here, so the index stays in range. Rows for a and b against members
        // a and c differ at the second one, which forces a rebuild.
        for (const auto& [id, volume] : members) same = same && rows[i++]->get_name() == "member-" + id;
    }
    if (!same) {
        for (Gtk::Widget* row : rows) {
            // The rows are not managed, so each is taken out of the list and deleted by hand; the
            // box, label and bar inside are managed and go with it.
            _memberList.remove(*row);
            delete row;
        }
        for (const auto& [id, volume] : members) {
            auto* row = new Gtk::ListBoxRow;
            row->set_name("member-" + id);
            auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
            auto* label = Gtk::manage(new Gtk::Label(id));
            label->set_size_request(120, -1);
            label->set_xalign(0);
            auto* bar = Gtk::manage(new Gtk::LevelBar);
            bar->set_min_value(0);
            bar->set_max_value(100);
            bar->set_hexpand(true);
            box->pack_start(*label, Gtk::PACK_SHRINK);
            box->pack_start(*bar);
            row->add(*box);
            _memberList.append(*row);
            row->show_all();
        }
        // The old pointers were deleted above, so the list has to be read again before the bars
        // are set.
        rows = _memberList.get_children();
    }
    size_t i = 0;
    for (const auto& [id, volume] : members) {
        auto* row = dynamic_cast<Gtk::ListBoxRow*>(rows[i++]);
        auto* box = row ? dynamic_cast<Gtk::Box*>(row->get_child()) : nullptr;
        if (!box) continue;
        // The bar is the last child because it is packed after the label. Volumes are clamped to
        // its scale: 130 shows as 100 and -5 as 0.
        if (auto* bar = dynamic_cast<Gtk::LevelBar*>(box->get_children().back()))
            bar->set_value(std::clamp(volume, 0, 100));
    }
}

// Collecting first lets the action see what was just typed. Show runs afterwards even for actions
// such as EnterRoom that do not report a change themselves.
void MainWindow::Action(void (DemoMainLogic::*action)()) {
    Collect();
    (m_logic.*action)();
    Show();
}

// Runs action with the button's new state on a user's click. The four audio toggles are then
// copied into State because Show sets them from there and would otherwise flip the clicked one
// back. The button is captured by pointer and must outlive its signal connection.
void MainWindow::Toggle(Gtk::ToggleButton& button, std::function<void(bool)> action) {
    button.signal_toggled().connect([this, button = &button, action = std::move(action)] {
        if (m_showing) return;
        Collect();
        action(button->get_active());
        // The toggle shows what was asked for; events set it back where the SDK says so.
        m_logic.state().captureButton = _captureButton.get_active();
        m_logic.state().playButton = _playButton.get_active();
        m_logic.state().sendButton = _sendButton.get_active();
        m_logic.state().recvButton = _recvButton.get_active();
        Show();
    });
}

void MainWindow::OnAccompany() {
    Collect();
    // False means a running accompaniment has just been stopped, so this click opens no file
    // dialog.
    if (!m_logic.accompany()) return;
    Gtk::FileChooserDialog panel(*this, "Accompaniment", Gtk::FILE_CHOOSER_ACTION_OPEN);
    panel.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    panel.add_button("Open", Gtk::RESPONSE_OK);
    panel.set_select_multiple(false);
    auto filter = Gtk::FileFilter::create();
    filter->set_name("mp3, wav, mp4");
    for (const char* pattern : {"*.mp3", "*.wav", "*.mp4"}) filter->add_pattern(pattern);
    panel.add_filter(filter);
    // run() spins its own main loop, so timers and SDK events continue while the dialog is open.
    // The key used is the one collected before it opened; closing or cancelling starts nothing.
    if (panel.run() == Gtk::RESPONSE_OK) m_logic.accompanyFileChosen(panel.get_filename());
}

// The window is created on first use and afterwards only hidden, so its focus watch is connected
// just once.
void MainWindow::OnShowTips() {
    if (!_tipsWindowController) {
        _tipsWindowController = std::make_unique<TipsWindow>(m_sdk);
        WatchFocus(*_tipsWindowController);
    }
    if (m_tipsButton.get_active()) {
        _tipsWindowController->move(0, 0);
        _tipsWindowController->show_all();
    } else {
        _tipsWindowController->hide();
    }
}

// Each accepted click replaces the previous voice-message window, which destroys it, so the new
// one needs its own focus watch.
void MainWindow::OnPtt() {
    Collect();
    if (!m_logic.pttBtnClick()) return;
    m_pttWindowVC = std::make_unique<PttWindow>(m_sdk, m_documentsDir);
    WatchFocus(*m_pttWindowVC);
    m_pttWindowVC->present();
}

void MainWindow::WatchFocus(Gtk::Window& window) {
    // Focus moving between two of the demo's windows leaves one and enters the other in two steps; the
    // application's state is read once both have passed.
    window.property_is_active().signal_changed().connect([this] {
        // All watched windows share this timer. The first change starts it and further ones are
        // ignored while it is pending, so a move between windows ends in a single report.
        if (m_focusCheck.connected()) return;
        m_focusCheck = Glib::signal_timeout().connect(
            [this] {
                bool any = false;
                // This list also covers windows that are not watched, such as the file dialog, so
                // opening one does not count as leaving the application.
                for (Gtk::Window* w : Gtk::Window::list_toplevels())
                    if (w->get_visible() && w->property_is_active()) any = true;
                // The activation handlers read the auto-pause switch from State, so it has to be
                // collected first.
                Collect();
                m_logic.OnApplicationFocus(any);
                // Returning false ends the timer after one run, which lets the next focus change
                // start a new one.
                return false;
            },
            kFocusSettleMs);
    });
}

}  // namespace vyx::demo
