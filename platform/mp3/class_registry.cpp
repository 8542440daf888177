/*
 * Keeps a process-wide map from class name to an immutable method table behind one mutex. Lookups
 * return a shared pointer, so replacing or removing a class leaves tables already handed out
 * intact.
 */
#include "platform/mp3/class_registry.h"

#include <mutex>

#include "platform/mp3/lame_mp3_helper.h"

namespace vyx::platform::mp3 {
namespace {

// The transparent std::less<> lets Find search by string_view without building a string.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const ClassMethods>, std::less<>> classes;
};

// The registry, with the classes this layer provides registered when it is first used.
Registry& Instance() {
    static Registry registry;
    static std::once_flag builtIn;
    // Fills the map directly, because ClassRegistry::Register would call Instance again inside
    // this call_once. It needs no lock: the other users pass through Instance first. Running once
    // also means a removed class stays removed until registered again.
    std::call_once(builtIn, [] {
        registry.classes[Lamemp3Helper::kClassName] =
            std::make_shared<const ClassMethods>(Lamemp3Helper::Methods());
    });
    return registry;
}

}  // namespace

ClassMethod ClassMethods::Find(const char* selector) const {
    if (!selector) return nullptr;
    const auto it = methods_.find(selector);
    return it == methods_.end() ? nullptr : it->second;
}

void ClassRegistry::Register(const std::string& name, std::map<std::string, ClassMethod> methods) {
    Registry& r = Instance();
    std::lock_guard guard(r.lock);
    r.classes[name] = std::make_shared<const ClassMethods>(std::move(methods));
}

void ClassRegistry::Unregister(const std::string& name) {
    Registry& r = Instance();
    std::lock_guard guard(r.lock);
    r.classes.erase(name);
}

std::shared_ptr<const ClassMethods> ClassRegistry::Find(const char* name) {
    if (!name) return nullptr;
    Registry& r = Instance();
    std::lock_guard guard(r.lock);
    const auto it = r.classes.find(std::string_view(name));
    return it == r.classes.end() ? nullptr : it->second;
}

}  // namespace vyx::platform::mp3
