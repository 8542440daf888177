#pragma once
// ReadOnlyLabel: a text view that shows one text: selectable, not editable, without a background of
// its own. It keeps the last non-empty text given to it; an empty text changes nothing.
#include <gtkmm/textview.h>

#include <string>

namespace vyx::ui {

class ReadOnlyLabel : public Gtk::TextView {
public:
    explicit ReadOnlyLabel(const std::string& text = "");
    // Shows text and keeps it; an empty text is ignored.
    void SetStringValue(const std::string& text);
    // Empties the shown text; StringValue keeps the last one.
    void ClearContent();
    // The last non-empty text given.
    const std::string& StringValue() const { return m_value; }
    // The text as shown.
    std::string ShownText() const;
    // Centres the text.
    void SetCentred() { set_justification(Gtk::JUSTIFY_CENTER); }

private:
    std::string m_value;
};

}  // namespace vyx::ui
