#pragma once
// Per-user defaults: dictionaries of texts under keys, kept in one JSON file in the SDK's data folder
// (readable by the user only). Other programs of the user may share the file; an unreadable or
// malformed file reads as empty and is replaced by the next write.
#include <map>
#include <string>

namespace vyx::platform {

class UserDefaults {
public:
    using Dictionary = std::map<std::string, std::string>;

    // The file in the data folder ("user_defaults.json"); empty when there is no data folder.
    static std::string DefaultPath();

    explicit UserDefaults(std::string path = DefaultPath()) : m_path(std::move(path)) {}

    // The dictionary under key (its text values); empty when absent.
    Dictionary GetDictionary(const std::string& key) const;
    // Stores dictionary under key, keeping the file's other keys; false when it cannot be written.
    bool SetDictionary(const std::string& key, const Dictionary& dictionary);

private:
    std::string m_path;
};

}  // namespace vyx::platform
