/*
 * Installs the build tree into a temporary prefix once per test process and describes a desktop
 * session that finds it. InstalledPrefix runs cmake --install on its first call and returns the
 * same path on every later call. SessionEnvironment and SessionEnv both call it, so whichever is
 * called first triggers the installation.
 */
#include "installed_tree.h"

#include <gtest/gtest.h>

#include "media_tools.h"
#include "temp_dir.h"

namespace desktop_testing {

const std::string& InstalledPrefix() {
  // Allocated once and never deleted, so no destructor runs for it at program exit.
  static testing_support::TempDir* folder = new testing_support::TempDir;  // lives until the process ends
  static const std::string prefix = [] {
    const std::string path = *folder / "prefix";
    const auto installed =
        media_testing::Shell(media_testing::Quoted(CMAKE_COMMAND) + " --install " + media_testing::Quoted(BUILD_DIR) +
                             " --prefix " + media_testing::Quoted(path));
    // A failed install is reported without stopping the test, and the path is still returned; it
    // is not retried.
    EXPECT_EQ(installed.status, 0) << installed.output;
    return path;
  }();
  return prefix;
}

std::vector<std::string> SessionEnvironment(const std::string& home) {
  const std::string& prefix = InstalledPrefix();
  return {"PATH=" + prefix + "/bin:/usr/bin:/bin",   "XDG_DATA_DIRS=" + prefix + "/share:/usr/share", "HOME=" + home,
          "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CONFIG_HOME=" + home + "/.config",          "LC_ALL=C.UTF-8"};
}

std::string SessionEnv(const std::string& home) {
  std::string command = "env";
  // Each variable is quoted as one word, so values with spaces survive the shell.
  for (const std::string& variable : SessionEnvironment(home)) command += " " + media_testing::Quoted(variable);
  return command;
}

}  // namespace desktop_testing
