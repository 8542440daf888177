/*
 * Turns text lines from standard input into actions on the window's controls. The main loop calls
 * OnInput when input is ready; it gathers bytes in m_pending, cuts off whole lines and prints what
 * Run answers to each. Run finds the control by name and acts on it, or asks State for a JSON
 * snapshot. Commands run inside the main loop's callback, one after another.
 */
#include "app/demo/demo_drive.h"

#include <json/writer.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

namespace vyx::demo {

DemoDrive::DemoDrive(MainWindow& window) : m_window(window) {
    Glib::signal_io().connect(sigc::mem_fun(*this, &DemoDrive::OnInput), STDIN_FILENO,
                              Glib::IO_IN | Glib::IO_HUP | Glib::IO_ERR);
}

bool DemoDrive::OnInput(Glib::IOCondition) {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a read error ends the main loop, and returning false disconnects this watch.
    if (n <= 0) {
        Gtk::Main::quit();
        return false;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    // A read can end in mid-line or bring several lines: after "state\nset na" the first is
    // answered and "set na" waits in m_pending for its rest.
    while ((end = m_pending.find('\n')) != std::string::npos) {
        const std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        std::cout << Run(line) << std::endl;
    }
    return true;
}

std::string DemoDrive::Run(const std::string& command) {
    std::istringstream in(command);
    std::string verb, name;
    in >> verb >> name;
    if (verb == "quit") {
        Gtk::Main::quit();
        return "ok";
    }
    if (verb == "state") return State();
    Gtk::Widget* widget = m_window.Find(name);
    if (!widget) return "err no control " + name;
    if (verb == "set") {
        std::string text;
        // Only the blanks before the text are skipped, so inner spaces stay; with no text the
        // field is emptied.
        std::getline(in >> std::ws, text);
        if (auto* entry = dynamic_cast<Gtk::Entry*>(widget)) {
            entry->set_text(text);
        } else if (auto* combo = dynamic_cast<Gtk::ComboBoxText*>(widget)) {
            combo->get_entry()->set_text(text);
        } else {
            return "err not a field " + name;
        }
        return "ok";
    }
    if (verb == "click") {
        auto* button = dynamic_cast<Gtk::Button*>(widget);
        if (!button) return "err not a button " + name;
        button->clicked();
        return "ok";
    }
    if (verb == "toggle") {
        int on = 0;
        in >> on;
        auto* toggle = dynamic_cast<Gtk::ToggleButton*>(widget);
        if (!toggle) return "err not a toggle " + name;
        toggle->set_active(on != 0);
        return "ok";
    }
    if (verb == "geometry") {
        Gtk::Widget* top = widget->get_toplevel();
        int x = 0, y = 0, ox = 0, oy = 0;
        if (!top || !top->get_window() || !widget->translate_coordinates(*top, 0, 0, x, y))
            return "err not shown " + name;
        // x and y are relative to the top window: with its origin at 100,50 and the control at
        // 10,20 the answer starts with 110 70.
        top->get_window()->get_origin(ox, oy);
        return "geometry " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " " +
               std::to_string(widget->get_allocated_width()) + " " +
               std::to_string(widget->get_allocated_height());
    }
    return "err unknown command " + verb;
}

std::string DemoDrive::State() {
    Json::Value state(Json::objectValue);
    const auto& main = m_window.logic().state();
    // Set first, so that an empty member list is written as {} and not left out.
    state["members"] = Json::Value(Json::objectValue);
    for (const auto& [id, volume] : main.members) state["members"][id] = volume;
    state["log"] = main.logView;
    if (PttWindow* ptt = m_window.pttWindow(); ptt && ptt->get_visible()) {
        const PttViewLogic& logic = ptt->logic();
        Json::Value& p = state["ptt"];
        p["local"] = logic.localContentLabel.value;
        p["file_id"] = logic.downloadContentLabel.value;
        p["download_path"] = logic.downloadPathContentLabel.value;
        p["text"] = logic.voiceTextContentLabel.value;
        p["duration"] = logic.downloadedDurationContentLabel.value;
        p["status"] = logic.currentStatus;
        p["level"] = logic.levelLabel;
    }
    Json::StreamWriterBuilder writer;
    // No indentation keeps the JSON on one line; newlines in the log become escapes.
    writer["indentation"] = "";
    return "state " + Json::writeString(writer, state);
}

}  // namespace vyx::demo
