// The pool under a real memory limit: a 4K source with 64 workers asked for, run in a cgroup of its
// own limited to 1 GiB, converts with as many workers as fit and is never killed. The group is made
// below the one the test runs in (cgroup v1's memory controller, or v2 where the memory controller can
// be given to a new group); where the machine lets no test make one, the test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "engine/video/memory_room.h"
#include "media_tools.h"
#include "process.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using media::engine::MemoryGroup;

constexpr uint64_t kLimit = uint64_t{1} << 30;

bool Write(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A memory cgroup of the test's own, limited to kLimit, removed at the end.
class LimitedGroup {
 public:
  LimitedGroup() {
    for (const MemoryGroup& group : media::engine::MemoryGroups(media::engine::SystemMemoryFiles())) {
      const fs::path folder = group.folder / ("vidmill-test-" + std::to_string(getpid()));
      std::error_code error;
      if (!fs::create_directory(folder, error)) continue;
      const bool limited =
          group.unified ? Write(folder / "memory.max", std::to_string(kLimit)) && Write(folder / "memory.swap.max", "0")
                        : Write(folder / "memory.limit_in_bytes", std::to_string(kLimit));
      if (limited && fs::exists(folder / (group.unified ? "memory.max" : "memory.limit_in_bytes"))) {
        folder_ = folder;
        unified_ = group.unified;
        return;
      }
      fs::remove(folder, error);
    }
  }
  ~LimitedGroup() {
    std::error_code error;
    if (folder_) fs::remove(*folder_, error);
  }

  bool Made() const { return folder_.has_value(); }
  const fs::path& Folder() const { return *folder_; }
  // The most the group held, where the kernel tells.
  std::optional<uint64_t> Peak() const {
    const std::string text = Read(*folder_ / (unified_ ? "memory.peak" : "memory.max_usage_in_bytes"));
    if (text.empty()) return std::nullopt;
    return std::stoull(text);
  }
  // Processes the kernel killed in the group for want of memory.
  int OomKills() const {
    std::istringstream lines(Read(*folder_ / (unified_ ? "memory.events" : "memory.oom_control")));
    std::string key;
    int value = 0;
    while (lines >> key >> value)
      if (key == "oom_kill") return value;
    return 0;
  }

 private:
  std::optional<fs::path> folder_;
  bool unified_ = false;
};

TEST(MemoryLimit, A4kSourceWith64WorkersAskedForFinishesUnder1GiB) {
  LimitedGroup group;
  if (!group.Made()) GTEST_SKIP() << "no memory cgroup can be made here";
  testing_support::TempDir dir;
  const std::string source = dir / "4k.avi";
  // 48 s of 4K at 2 pictures a second, a keyframe every 2 s: two dozen segments, as many workers
  // busy at once as memory lets the pool have, and far more than 1 GiB holds.
  media_testing::MakeMedia(
      "-f lavfi -i testsrc2=size=3840x2160:rate=2:duration=48 -f lavfi -i sine=frequency=440:duration=48 "
      "-c:v mpeg4 -q:v 4 -g 4 -c:a pcm_s16le",
      source);
  const std::string output = dir / "4k.wmv";
  const std::string command = "echo $$ > " + media_testing::Quoted((group.Folder() / "cgroup.procs").string()) +
                              " && exec " + media_testing::Quoted(VIDMILL) + " " + media_testing::Quoted(source) +
                              " -o " + media_testing::Quoted(output);
  const auto result = testing_support::RunProgram({"/bin/sh", "-c", command}, "", {"VIDMILL_WORKERS=64"});
  EXPECT_TRUE(result.Exited(0)) << "status " << result.status << "\n" << result.out << result.err;
  EXPECT_EQ(group.OomKills(), 0);
  if (const std::optional<uint64_t> peak = group.Peak()) {
    EXPECT_LE(*peak, kLimit);
  }
  const media_testing::ProbedFile probed = media_testing::Probe(output);
  ASSERT_TRUE(probed.ok);
  ASSERT_NE(probed.Stream("video"), nullptr);
  EXPECT_EQ(probed.Count("video"), 1);
  EXPECT_EQ(probed.Stream("video")->frames, 96);
  EXPECT_NEAR(probed.duration, 48.0, 0.6);
}

}  // namespace
