#pragma once
// MainWindow: the demo's main window. Its controls carry the names of the outlets they stand for;
// every action copies the controls into the logic's state, runs the logic and shows the state again.
// The room's members are listed with a level bar each (event 1020).
#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/demo/demo_main_logic.h"
#include "app/demo/ptt_window.h"
#include "app/demo/tips_window.h"

namespace vyx::demo {

class MainWindow : public Gtk::Window {
public:
    MainWindow(DemoSdk& sdk, DemoMainLogic& logic, std::string documentsDir);
    ~MainWindow() override;

    // The control named name (an outlet or an action button), or null.
    Gtk::Widget* Find(const std::string& name);
    // The open voice-message window, or null.
    PttWindow* pttWindow() { return m_pttWindowVC.get(); }
    DemoMainLogic& logic() { return m_logic; }

private:
    template <class W>
    W& Named(W& widget, const std::string& name);
    void Collect();
    void Show();
    void ShowMembers();
    void Action(void (DemoMainLogic::*action)());
    void Toggle(Gtk::ToggleButton& button, std::function<void(bool)> action);
    void OnAccompany();
    void OnShowTips();
    void OnPtt();
    // Follows window's focus into the application's (any of its windows active).
    void WatchFocus(Gtk::Window& window);
    static constexpr unsigned kFocusSettleMs = 100;

    DemoSdk& m_sdk;
    DemoMainLogic& m_logic;
    std::string m_documentsDir;
    bool m_showing = false;
    std::map<std::string, Gtk::Widget*> m_named;

    Gtk::Box m_root{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Grid m_setup;
    Gtk::Entry _sdkVersionText, _userIdText, _roomIdText, _mixCountText, _appIdText, _keyText, _acckeyText,
        _changeMixCountText, _shareRoomID, _shareOpenID;
    Gtk::CheckButton _testEvnCheckBox{"Test environment"}, _autoPauseSwitch{"Pause when inactive"};
    Gtk::ComboBoxText _roomTypeCombo{true};
    Gtk::Button m_initButton{"Init"}, m_uninitButton{"Uninit"}, m_enterButton{"Enter room"},
        m_exitButton{"Exit room"};
    Gtk::Box _InRoomPanel{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Box m_toggles{Gtk::ORIENTATION_HORIZONTAL, 4}, m_roomRow{Gtk::ORIENTATION_HORIZONTAL, 4},
        m_shareRow{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::ToggleButton _captureButton{"Mic"}, _playButton{"Speaker"}, _sendButton{"Send"},
        _recvButton{"Receive"}, m_loopBackButton{"Loop back"}, _shareRoom{"Share room"}, m_tipsButton{"Tips"};
    Gtk::Button _changeMixCountButton{"Mix count"}, m_setMixCountButton{"Set mix count"},
        m_changeRoomTypeButton{"Change room type"}, m_switchRoomButton{"Switch room"},
        m_switchRoomAddButton{"Switch room +1"}, m_accompanyButton{"Accompany"};
    Gtk::Button pttBtn{"PTT"};
    Gtk::Label m_membersTitle{"Members"};
    Gtk::ListBox _memberList;
    Gtk::ScrolledWindow m_logScroll;
    Gtk::TextView _logView;
    std::unique_ptr<TipsWindow> _tipsWindowController;
    std::unique_ptr<PttWindow> m_pttWindowVC;
    sigc::connection m_focusCheck;
};

}  // namespace vyx::demo
