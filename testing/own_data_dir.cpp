// Every test process gets a data folder of its own. ctest runs each test case in its own process and
// many of them at once; with one shared folder they read each other's caches, logs and settings.
// A folder given in VYX_DATA_DIR by whoever started the process is kept.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class OwnDataDir {
public:
    OwnDataDir() {
        if (const char* given = std::getenv("VYX_DATA_DIR"); given && given[0]) return;
        char pattern[] = "/tmp/vyx-test-data-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            m_dir = made;
            m_owner = ::getpid();
            ::setenv("VYX_DATA_DIR", made, 1);
        }
    }
    ~OwnDataDir() {
        // A forked child that exits normally must not take its parent's folder with it.
        if (m_dir.empty() || ::getpid() != m_owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

private:
    std::string m_dir;
    pid_t m_owner = 0;
};

const OwnDataDir g_ownDataDir;

}  // namespace
