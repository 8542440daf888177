#pragma once
// A multipart form body: text parameters and file parts behind one random boundary. Parts are
// separated by CR LF; no closing boundary line is written, as the receiving services expect.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vyx::http {

class HttpForm {
public:
    // A new empty form with a boundary of 24 dashes and 16 random upper-case hexadecimal digits.
    HttpForm();
    // A form with the given boundary (tests and reproducible bodies).
    explicit HttpForm(std::string boundary) : boundary_(std::move(boundary)) {}

    // Appends a text parameter part.
    void AddParam(const std::string& name, const std::string& value);
    // Appends a file part: its header (with an empty Content-Type line) and the file's bytes.
    void AddFile(std::span<const uint8_t> data, const std::string& name, const std::string& file_name);

    const std::string& Boundary() const { return boundary_; }
    const std::vector<uint8_t>& Body() const { return body_; }
    // The Content-Type header value that names the boundary.
    std::string ContentType() const { return "multipart/form-data;  boundary=" + boundary_; }

private:
    void AppendText(const std::string& text);

    std::string boundary_;
    std::vector<uint8_t> body_;
};

}  // namespace vyx::http
