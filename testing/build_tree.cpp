/*
 * Finds the build and source directories of the running test program, so that tests can open files
 * from whatever directory they start in. Roots searches once, upward from the executable to the
 * nearest CMakeCache.txt, and BuildFile and SourceFile append a relative path to its result. Keep
 * then stores the string for good. A failed search aborts the process.
 */
#include "testing/build_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace vyx::testing {
namespace {

struct Trees {
    std::string build;
    std::string source;
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "build tree: %s\n", what.c_str());
    std::abort();
}

Trees Find() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) Fail("cannot read /proc/self/exe: " + ec.message());
    for (std::filesystem::path dir = self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        const std::filesystem::path cache = dir / "CMakeCache.txt";
        std::ifstream in(cache);
        if (in) {
            const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            for (std::string line; std::getline(in, line);)
                if (line.compare(0, key.size(), key) == 0) return {dir.string(), line.substr(key.size())};
            Fail(cache.string() + " names no source tree");
        }
        // The parent of the root is the root itself, so without this the loop would not end.
        if (dir == dir.root_path()) break;
    }
    Fail(self.string() + " is not inside a build tree");
}

const char* Keep(const std::string& path) {
    // The paths live as long as the process, so callers may keep the pointer like a string literal.
    static std::mutex lock;
    // Set nodes do not move when others are inserted, so earlier pointers stay valid; a repeated
    // path returns the same pointer.
    static std::set<std::string> kept;
    std::lock_guard<std::mutex> hold(lock);
    return kept.insert(path).first->c_str();
}

const Trees& Roots() {
    // Initialised on first use, once even with several threads.
    static const Trees trees = Find();
    return trees;
}

}  // namespace

const char* BuildFile(const char* relative) { return Keep(Roots().build + "/" + relative); }

const char* SourceFile(const char* relative) { return Keep(Roots().source + "/" + relative); }

}  // namespace vyx::testing
