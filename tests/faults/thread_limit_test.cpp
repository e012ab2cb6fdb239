// A run on a machine (or under a limit) that gives it fewer threads than it asks for: a thread that
// cannot be made is a failure the program reports with its status, as any other, and it leaves nothing
// behind; it never ends the process from inside the library (std::terminate, SIGABRT).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The program under a limit of `threads` threads of its user. Root is not held by that limit: it runs
// as nobody then; anyone else runs in a user namespace of its own, where the count starts afresh.
testing_support::ProcessResult RunWithThreads(const TempDir& dir, int threads) {
  const std::string limit = "prlimit --nproc=" + std::to_string(threads) + ":" + std::to_string(threads) + " -- ";
  const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- " : "unshare -r -- ";
  return testing_support::RunProgram({"/bin/sh", "-c",
                                      "cd " + media_testing::Quoted(dir.path()) + " && exec " + as + limit +
                                          media_testing::Quoted(VIDMILL) + " clip.avi"},
                                     // The address sanitizer's leak check needs a thread of its own.
                                     "", {"VIDMILL_WORKERS=4", "ASAN_OPTIONS=detect_leaks=0"});
}

TEST(ThreadLimit, AThreadThatCannotBeMadeIsTheRunsStatus) {
  TempDir dir;
  media_testing::MakeMedia(
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 -f lavfi -i sine=duration=4 -g 10 "
      "-c:v mpeg4 -c:a pcm_s16le",
      dir / "clip.avi");
  fs::permissions(dir.path(), fs::perms::all);  // nobody writes there too
  fs::permissions(dir / "clip.avi", fs::perms::all);

  int failures = 0;
  for (int threads = 1; threads <= 12; ++threads) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const auto run = RunWithThreads(dir, threads);
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.out << run.err;
    if (run.Exited(0)) {
      EXPECT_EQ(media_testing::Probe(dir / "clip.avi.wmv").formatName, "asf");
      fs::remove(dir / "clip.avi.wmv");
    } else {
      ++failures;
      EXPECT_TRUE(run.Exited(255)) << run.out << run.err;
      EXPECT_NE(run.out.find("! hr=0x80004005\r\r\n"), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"clip.avi"});
  }
  EXPECT_GT(failures, 0) << "no limit was low enough to refuse a thread";
}

}  // namespace
}  // namespace faults
