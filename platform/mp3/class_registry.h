#pragma once
// Registry of classes by name, each a table of class methods by selector, so that a caller can find
// an optional helper at run time without linking against it by name. Classes are registered by the
// code that implements them; nothing is loaded from a path.
#include <map>
#include <memory>
#include <string>

namespace vyx::platform::mp3 {

// A class method with its type erased; the caller casts it back to the selector's own signature.
using ClassMethod = void (*)();

// A registered class: its class methods by selector.
class ClassMethods {
public:
    explicit ClassMethods(std::map<std::string, ClassMethod> methods) : methods_(std::move(methods)) {}
    // The method for `selector`, or null when the class does not answer to it.
    ClassMethod Find(const char* selector) const;

private:
    std::map<std::string, ClassMethod> methods_;
};

class ClassRegistry {
public:
    // Adds or replaces the class `name`.
    static void Register(const std::string& name, std::map<std::string, ClassMethod> methods);
    // Removes the class `name`; nothing when it is not there.
    static void Unregister(const std::string& name);
    // The class `name`, or null when none is registered. The table stays valid while held.
    static std::shared_ptr<const ClassMethods> Find(const char* name);
};

}  // namespace vyx::platform::mp3
