/*
 * Holds the text twice, in m_value and in the text buffer; the two differ after ClearContent until
 * the next non-empty SetStringValue.
 */
#include "platform/ui/read_only_label.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace vyx::ui {

ReadOnlyLabel::ReadOnlyLabel(const std::string& text) {
    set_editable(false);
    set_cursor_visible(false);
    set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    auto css = Gtk::CssProvider::create();
    css->load_from_data("textview, textview text { background-color: transparent; }");
    // The provider is added to this widget's own style context, so other text views keep their
    // background.
    get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // With the default empty text this returns early, leaving both copies empty.
    SetStringValue(text);
}

void ReadOnlyLabel::SetStringValue(const std::string& text) {
    if (text.empty()) return;
    m_value = text;
    get_buffer()->set_text(text);
}

void ReadOnlyLabel::ClearContent() {
    get_buffer()->set_text("");
}

std::string ReadOnlyLabel::ShownText() const {
    return get_buffer()->get_text();
}

}  // namespace vyx::ui
