/*
 * Builds a multipart body by appending each part's header and content to one buffer, in call
 * order, behind a boundary fixed at construction.
 */
#include "platform/http/http_form.h"

#include <cstdio>
#include <random>

namespace vyx::http {

HttpForm::HttpForm() {
    std::random_device device;
    char text[48];
    // 24 dashes and two groups of 8 digits make 40 characters, which fit the buffer with the
    // terminator.
    std::snprintf(text, sizeof text, "------------------------%08X%08X", static_cast<unsigned>(device()),
                  static_cast<unsigned>(device()));
    boundary_ = text;
}

void HttpForm::AppendText(const std::string& text) {
    body_.insert(body_.end(), text.begin(), text.end());
}

void HttpForm::AddParam(const std::string& name, const std::string& value) {
    // The line break before a boundary ends the previous part, so the first part goes without it.
    AppendText((body_.empty() ? "--" : "\r\n--") + boundary_ + "\r\nContent-Disposition: form-data; name=\"" +
               name + "\"\r\n\r\n" + value);
}

void HttpForm::AddFile(std::span<const uint8_t> data, const std::string& name, const std::string& file_name) {
    AppendText("\r\n--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"; filename=\"" + file_name + "\"\r\nContent-Type:\r\n\r\n");
    body_.insert(body_.end(), data.begin(), data.end());
}

}  // namespace vyx::http
