/*
 * Stores string dictionaries under keys in a single JSON file. Nothing is cached: GetDictionary
 * parses the file on each call, and SetDictionary reads the whole document, replaces one key and
 * renames a new file over the old. Both read through ReadDocument, which turns a missing or
 * unusable file into an empty object.
 */
#include "platform/userdefaults/user_defaults.h"

#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/paths/paths.h"

namespace vyx::platform {
namespace {

Json::Value ReadDocument(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::Value(Json::objectValue);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    try {
        // The root must be an object because JsonCpp's member lookups throw on other types such as
        // arrays.
        if (!reader->parse(s.data(), s.data() + s.size(), &root, nullptr) || !root.isObject())
            return Json::Value(Json::objectValue);
    } catch (const std::exception&) {
        // JsonCpp throws instead of returning false for some input, such as nesting beyond its
        // stack limit.
        return Json::Value(Json::objectValue);
    }
    return root;
}

}  // namespace

std::string UserDefaults::DefaultPath() {
    const std::string dir = DocumentsDir();
    // The empty string is passed on so that no file is created directly under the root directory.
    return dir.empty() ? std::string() : dir + "/user_defaults.json";
}

UserDefaults::Dictionary UserDefaults::GetDictionary(const std::string& key) const {
    Dictionary out;
    if (m_path.empty()) return out;
    const Json::Value root = ReadDocument(m_path);
    const Json::Value* dict = root.find(key.data(), key.data() + key.size());
    if (!dict || !dict->isObject()) return out;
    for (const std::string& name : dict->getMemberNames()) {
        const Json::Value& v = (*dict)[name];
        // Other types are skipped, not converted: {"a": "x", "b": 3} yields only a.
        if (v.isString()) out[name] = v.asString();
    }
    return out;
}

bool UserDefaults::SetDictionary(const std::string& key, const Dictionary& dictionary) {
    if (m_path.empty()) return false;
    const size_t slash = m_path.rfind('/');
    // A bare file name or a file directly under / has no directory to create.
    if (slash != std::string::npos && slash > 0 && !CreatePrivateDirectories(m_path.substr(0, slash)))
        return false;
    Json::Value root = ReadDocument(m_path);
    Json::Value dict(Json::objectValue);
    for (const auto& [name, value] : dictionary) dict[name] = value;
    // The key's old dictionary is replaced, not merged, so names missing from the new one
    // disappear; other keys stay.
    root[key] = dict;
    Json::StreamWriterBuilder writer;
    const std::string text = Json::writeString(writer, root);
    // Written beside the file and renamed over it, so a reader never sees half a document.
    const std::string temp = m_path + ".tmp";
    // Truncating clears a leftover temporary file, and 0600 lets only the owner read a newly
    // created one.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure, so the rename is skipped and the previous document stays in
    // place.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || std::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vyx::platform
