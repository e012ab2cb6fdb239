// vidmill installed as `cmake --install` installs it, and the environment of a desktop session that
// finds that installation on its paths.
#pragma once

#include <string>
#include <vector>

namespace desktop_testing {

// The prefix vidmill was installed into from the build tree, once per test program.
const std::string& InstalledPrefix();

// A session's variables: the installation's bin/ on PATH and share/ on XDG_DATA_DIRS (before the
// system's, which holds the MIME database), `home` as the user's home with nothing configured in it,
// a UTF-8 locale.
std::vector<std::string> SessionEnvironment(const std::string& home);

// The same as `env` arguments in front of a shell command.
std::string SessionEnv(const std::string& home);

}  // namespace desktop_testing
