/*
 * Helpers the fault tests share: a long clip built once, the shell command that runs the program
 * in a folder (optionally held back until a line arrives), and readers that tell a test what a
 * running child is doing. Progress is read from the text the program prints; state, end,
 * descriptor flags and the new output files being written are read from /proc by pid. ProcessState
 * gives 0 and OpenFlagsOn nothing when the process's entries cannot be read.
 */
#include "fault_tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "media_tools.h"

namespace faults {

namespace fs = std::filesystem;

const std::string& LongClip() {
  static testing_support::TempDir* folder = new testing_support::TempDir;  // lives until the process ends
  // Made on the first call only; every later call returns the same path.
  static const std::string clip = [] {
    const std::string path = *folder / "long.avi";
    // Cast to int so the duration reads "60" rather than to_string's "60.000000".
    const std::string seconds = std::to_string(static_cast<int>(kLongClipSeconds));
    media_testing::MakeMedia("-f lavfi -i testsrc2=size=640x480:rate=30:duration=" + seconds +
                                 " -f lavfi -i sine=frequency=440:duration=" + seconds +
                                 " -ac 2 -c:v mpeg4 -q:v 4 -c:a pcm_s16le",
                             path);
    return path;
  }();
  return clip;
}

std::vector<std::string> VidmillIn(const std::string& folder, const std::vector<std::string>& args) {
  // exec replaces the shell, so the status and pid a test sees are the program's.
  std::string script = "cd " + media_testing::Quoted(folder) + " && exec " + media_testing::Quoted(VIDMILL);
  for (const std::string& arg : args) script += " " + media_testing::Quoted(arg);
  return {"/bin/sh", "-c", script};
}

std::vector<std::string> VidmillIn(const testing_support::TempDir& folder, const std::vector<std::string>& args) {
  return VidmillIn(folder.path().string(), args);
}

std::vector<std::string> AfterALine(std::vector<std::string> command) {
  // The last element must be the shell script, as VidmillIn's is: the shell prints "ready", then
  // blocks in read until the test sends a line, and only then runs the program.
  command.back() = "printf 'ready\\n'; read -r line; " + command.back();
  return command;
}

bool WaitForPosition(testing_support::PtyProcess& program, double seconds) {
  // The position can jump (whole segments of picture are written at once), so it is read, not matched.
  program.WaitUntil(
      [&](const std::string& output) {
        // Stops on a failure report as well, so a failed run does not hold the test for the full
        // 120 s.
        return LastPosition(output) >= seconds || output.find("FAILED") != std::string::npos;
      },
      std::chrono::seconds(120));
  // Checked again after the wait, so a timeout or a failure gives false.
  return LastPosition(program.output()) >= seconds;
}

double LastPosition(const std::string& output) {
  static const std::regex progress("(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d) / ");
  double last = -1;
  // Each match overwrites the last, so the final progress text wins.
  for (std::sregex_iterator it(output.begin(), output.end(), progress), end; it != end; ++it) {
    const auto& m = *it;
    last = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) * 0.034;
  }
  return last;
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

char ProcessState(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name sits in parentheses and may itself hold ") ", so the last one is taken; in
  // "12 (a) b) S 1" the state is 'S'.
  const std::size_t end = line.rfind(") ");  // after the command name, which may hold anything
  // A process that is gone leaves an empty line and gives 0.
  return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

bool EndsWithin(int pid, std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    siginfo_t ended{};
    // WNOHANG polls, and WNOWAIT leaves the child for its owner to reap; a failing waitid, as for
    // a pid that is no longer a waitable child, counts as ended.
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<int> OpenFlagsOn(int pid, const std::string& path) {
  // Resolved, because /proc shows each descriptor's target as a resolved absolute path; a path
  // that does not exist throws here.
  const fs::path file = fs::canonical(path);
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<int> flags;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    if (fs::read_symlink(entry.path(), error) != file) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key)
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        // fdinfo gives the flags in octal: "0100002" becomes 32770.
        flags.push_back(std::stoi(octal, nullptr, 8));
      }
  }
  return flags;
}

std::set<std::string> HiddenFilesFor(const std::string& folder, const std::string& name) {
  std::set<std::string> hidden;
  for (const std::string& file : FilesIn(folder))
    if (file.rfind("." + name + ".", 0) == 0) hidden.insert(file);
  return hidden;
}

namespace {

// The arguments process `pid` was started with.
std::vector<std::string> CommandLineOf(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/cmdline");
  std::vector<std::string> args;
  // The arguments are separated by NUL bytes.
  for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
  return args;
}

bool NamesOutput(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& arg : args) {
    // Base names only, matching the output itself or the input it is named after: "dir/clip.avi"
    // matches "clip.avi.wmv".
    const std::string base = fs::path(arg).filename();
    if (base == name || base + ".wmv" == name) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> NewOutputsFor(const std::string& folder, const std::string& name) {
  std::error_code error;
  // Resolved so that it prefixes the resolved targets /proc shows; on error the path is used as
  // given.
  const fs::path where = fs::weakly_canonical(folder, error);
  const std::string unnamed = (where / "#").string();
  const std::string hidden = (where / ("." + name + ".")).string();
  std::set<std::string> seen;
  std::vector<std::string> found;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    // Only numeric entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> args;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
      std::error_code unreadable;
      const std::string target = fs::read_symlink(fd.path(), unreadable);
      // A file held through several descriptors or processes is listed once.
      if (unreadable || seen.count(target)) continue;
      bool ours = target.rfind(hidden, 0) == 0;
      if (!ours && target.rfind(unnamed, 0) == 0 && target.ends_with(" (deleted)")) {
        // The command line is read at most once per process, and only when an unnamed file needs
        // it.
        if (args.empty()) args = CommandLineOf(pid);
        ours = NamesOutput(args, name);
      }
      if (!ours) continue;
      seen.insert(target);
      // The /proc descriptor path reaches the file even while it has no name.
      found.push_back(fd.path());
    }
  }
  return found;
}

std::vector<std::string> WithoutUnnamedFiles() {
  // A sanitizer's runtime need not be the first library loaded for this.
  return {std::string("LD_PRELOAD=") + NO_UNNAMED_FILES, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::string ShellWaitForNewOutput() {
  const std::string found =
      "ls -l /proc/$pid/fd 2>/dev/null | grep -q -e '/#[0-9]* (deleted)$' -e '/\\.[^/]*\\.wmv\\.'";
  // Tries up to 3000 times, 0.01 s apart (about 30 s), then checks once more, so the block's
  // status says whether a new output appeared.
  return "{ for i in $(seq 3000); do " + found + " && break; sleep 0.01; done; " + found + "; }";
}

}  // namespace faults
