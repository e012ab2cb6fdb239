/*
 * Writes each input's bytes to a scratch folder of this process, runs the conversion graph on
 * them, and reports how it went. The folder is made once, on first use, after clearing folders
 * whose processes are gone. ConvertBytes writes the input, calls Run, reads the output back if
 * asked, then removes input and output; anything else still in the folder counts as leftovers. Run
 * treats a wait that returns E_ABORT as an early stop, not a failure.
 */
#include "graph_input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graph_driver.h"

namespace graph_input {
namespace {

namespace fs = std::filesystem;

// One folder per process, named by its id. The fuzzer ends its child processes without their exit
// handlers, so folders of processes that are gone are removed when the next one starts.
const fs::path& ScratchFolder() {
  // Made only once per process; the atexit handler is registered here, once.
  static const fs::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    // /dev/shm is preferred when writable; otherwise TMPDIR, then /tmp.
    const fs::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
    const std::string prefix = "vidmill-input-";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(base, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      const std::string pid = name.substr(prefix.size());
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      // Signal 0 only tests that the process exists; only ESRCH removes the folder, so a live
      // process of another user (EPERM) keeps its folder.
      if (kill(std::stoi(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ignored);
    }
    const fs::path made = base / (prefix + std::to_string(getpid()));
    // Clears a folder left by an earlier process with the same id.
    fs::remove_all(made, ignored);
    if (!fs::create_directory(made, ignored)) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(ScratchFolder(), ignored);
    });
    return made;
  }();
  return folder;
}

bool WriteAll(const fs::path& path, const uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  // Loops over short writes; a write returning 0 or less stops it, and done != size then makes the
  // result false. Empty input writes an empty file.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == size;
}

// Runs the graph as the program does (graph_driver.h), stopped after the longest a run may take, and
// whatever the source's length.
void Run(const fs::path& input, const fs::path& output, const Options& options, Outcome& outcome) {
  media_testing::DriveOptions drive;
  drive.durationRequired = false;
  // With maxRunSeconds 60, the run is stopped once it is past 60 seconds.
  drive.stopEarly = [&](double seconds) { return seconds > options.maxRunSeconds; };
  const media_testing::DriveResult run = media_testing::DriveConversion(input, output, drive);
  outcome.stoppedEarly = run.waitStatus == E_ABORT;
  if (FAILED(run.waitStatus) && run.waitStatus != E_ABORT) {
    outcome.failedStep = "Wait";
    outcome.status = run.waitStatus;
  } else {
    outcome.failedStep = run.failedStep;
    outcome.status = run.status;
  }
}

}  // namespace

Outcome ConvertBytes(const uint8_t* data, std::size_t size, const Options& options) {
  Outcome outcome;
  const fs::path& folder = ScratchFolder();
  const fs::path input = folder / "input";
  const fs::path output = folder / "output.wmv";
  if (!WriteAll(input, data, size)) std::abort();

  Run(input, output, options, outcome);

  // Read back only when no step failed.
  if (options.keepOutput && outcome.failedStep.empty()) {
    std::ifstream file(output, std::ios::binary);
    outcome.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  fs::remove(output, ignored);
  fs::remove(input, ignored);
  // Input and output are already gone, so anything listed here is left over; it is removed so the
  // next input starts in an empty folder.
  for (const auto& entry : fs::directory_iterator(folder)) {
    outcome.leftovers = true;
    fs::remove_all(entry.path(), ignored);
  }
  return outcome;
}

}  // namespace graph_input
