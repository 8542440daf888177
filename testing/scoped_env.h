#pragma once
// An environment variable set for a scope: the value it had before (or its absence) comes back when
// the scope ends, so a test that points a variable elsewhere leaves the next test the one it found.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace vyx::testing {

class ScopedEnv {
public:
    // Keeps the variable's value as it stands; Set changes it for the scope.
    explicit ScopedEnv(std::string name) : m_name(std::move(name)) {
        if (const char* v = std::getenv(m_name.c_str())) m_saved = v;
    }
    ~ScopedEnv() { Restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& value) const { setenv(m_name.c_str(), value.c_str(), 1); }
    // The value the variable had when the scope began, if it had one.
    const std::optional<std::string>& Saved() const { return m_saved; }
    // Puts the variable back as it was, before the scope ends.
    void Restore() const {
        if (m_saved)
            setenv(m_name.c_str(), m_saved->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

}  // namespace vyx::testing
