// Standard streams the program gets in a poor state: descriptors that are closed take no file's
// place, so nothing it prints lands in its output; a reader of its output that goes away does not end
// the conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The whole clip, converted: every picture there and none that cannot be decoded.
void ExpectWhole(const std::string& output) {
  const auto probed = media_testing::Probe(output);
  ASSERT_TRUE(probed.ok);
  ASSERT_EQ(probed.Count("video"), 1);
  EXPECT_EQ(probed.Stream("video")->frames, static_cast<long>(kLongClipSeconds * 30));
  EXPECT_NEAR(media_testing::PictureSpan(output), kLongClipSeconds, 0.1);
  EXPECT_EQ(media_testing::DecodeErrors(output), "");
}

struct Closed {
  const char* name;
  const char* redirections;  // the shell's, closing descriptors
  std::vector<int> fds;      // those it closes
};

void PrintTo(const Closed& c, std::ostream* os) { *os << c.name; }

class ClosedDescriptors : public ::testing::TestWithParam<Closed> {};

TEST_P(ClosedDescriptors, TakeNoFilesPlace) {
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");
  // Once the new output is being written, every file the run needs is open: the script shows what the closed
  // descriptors are then.
  const std::string script = "cd " + media_testing::Quoted(dir.path()) + " || exit 1\n" +
                             media_testing::Quoted(VIDMILL) + " clip.avi -o out.wmv " + GetParam().redirections +
                             " & pid=$!\n" + ShellWaitForNewOutput() +
                             "\nfor fd in 0 1 2; do echo \"fd$fd=$(readlink /proc/$pid/fd/$fd)\"; done\n"
                             "wait $pid; echo \"status=$?\"";

  const auto result = testing_support::RunProgram({"/bin/sh", "-c", script});

  for (int fd : GetParam().fds) {
    const std::string line = "fd" + std::to_string(fd) + "=";
    const std::size_t at = result.out.find(line);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(at, result.out.find('\n', at) - at), line + "/dev/null");
  }
  EXPECT_NE(result.out.find("status=0\n"), std::string::npos) << result.out;
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "out.wmv"}));
  ExpectWhole(dir / "out.wmv");
}

INSTANTIATE_TEST_SUITE_P(Shell, ClosedDescriptors,
                         ::testing::Values(Closed{"OutputAndInput", ">&- <&-", {0, 1}},
                                           Closed{"AllThree", ">&- <&- 2>&-", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Reader {
  const char* name;
  const char* command;  // reads the program's output, or some of it, and exits
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

class ReaderGoesAway : public ::testing::TestWithParam<Reader> {};

TEST_P(ReaderGoesAway, TheConversionRunsToItsEnd) {
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");
  const std::string script = "cd " + media_testing::Quoted(dir.path()) + " || exit 1\n" +
                             media_testing::Quoted(VIDMILL) + " clip.avi | " + GetParam().command +
                             "\necho \" status=${PIPESTATUS[0]}\"";

  const auto result = testing_support::RunProgram({"/bin/bash", "-c", script});

  static const std::regex kept("(\\d\\d:\\d\\d:\\d\\d\\.\\d)? status=(\\d+)\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.out, match, kept)) << result.out;
  EXPECT_EQ(match[2].str(), "0") << "141 is death by SIGPIPE";
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv"})) << "no hidden file left";
  ExpectWhole(dir / "clip.avi.wmv");
}

INSTANTIATE_TEST_SUITE_P(Pipe, ReaderGoesAway,
                         ::testing::Values(Reader{"AfterTenBytes", "head -c 10"}, Reader{"AtOnce", "true"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
