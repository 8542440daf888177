#pragma once
// The folders the SDK and the engine use on Linux, in place of the user's Documents folder
// and the application bundle.

#include <string>

namespace vyx::platform {

// The SDK's data folder (logs, caches, debug switches): $VYX_DATA_DIR when set, else
// $XDG_DATA_HOME/vyx (an absolute XDG_DATA_HOME), else ~/.local/share/vyx; empty when no
// home directory is known. Nothing is created.
std::string DocumentsDir();

// Creates every missing directory along path with mode 0700; whether the whole path now
// exists as a directory.
bool CreatePrivateDirectories(const std::string& path);

// The folder of the running executable, without a trailing slash ("/" for the root);
// empty when it cannot be read.
std::string ExecutableDir();

}  // namespace vyx::platform
