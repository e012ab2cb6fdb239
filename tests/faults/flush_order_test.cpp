// A finished output survives a power loss: its data is flushed to the disk before it takes the output's
// name, and the folder is flushed after, so that the name never points at blocks that were not
// written. The program's calls are recorded by strace, with the file each descriptor stands for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Call {
  std::string name;
  std::string args;
};

// The calls that succeeded, in order, from strace's log (-f: each line starts with the thread's id).
std::vector<Call> SucceededCalls(const std::string& log) {
  std::ifstream file(log);
  std::vector<Call> calls;
  const std::regex line(R"(^\d+\s+(\w+)\((.*)\) += 0$)");
  std::smatch match;
  for (std::string text; std::getline(file, text);)
    if (std::regex_match(text, match, line)) calls.push_back({match[1], match[2]});
  return calls;
}

bool IsFlush(const Call& call) { return call.name == "fsync" || call.name == "fdatasync"; }

struct Output {
  const char* name;
  bool replacesAFile;
  bool unnamedFiles;  // false: run as on a filesystem without O_TMPFILE (the new file is a hidden one)
};

void PrintTo(const Output& o, std::ostream* os) { *os << o.name; }

class FlushOrder : public ::testing::TestWithParam<Output> {};

TEST_P(FlushOrder, FileFlushedBeforeItTakesItsNameFolderFlushedAfter) {
  TempDir dir;
  media_testing::MakeMedia(
      "-f lavfi -i testsrc=size=160x120:rate=30:duration=1 -f lavfi -i sine=duration=1 "
      "-c:v mpeg4 -c:a pcm_s16le",
      dir / "clip.avi");
  if (GetParam().replacesAFile) WriteFile(dir / "out.wmv", "an older conversion's bytes\n");
  const std::string log = dir / "strace.log";
  const auto run = testing_support::RunProgram(
      {"/usr/bin/strace", "-f", "-y", "-qq", "-o", log, "-e",
       "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat",
       // The address sanitizer's leak check cannot run under a tracer; the preload may come first.
       "-E", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", VIDMILL, dir / "clip.avi", "-o", dir / "out.wmv"},
      "", GetParam().unnamedFiles ? std::vector<std::string>{} : WithoutUnnamedFiles());
  ASSERT_TRUE(run.Exited(0)) << run.out << run.err;
  EXPECT_EQ(media_testing::Probe(dir / "out.wmv").formatName, "asf");

  const std::string folder = fs::canonical(dir.path());
  const std::string output = "\"" + folder + "/out.wmv\"";
  const std::vector<Call> calls = SucceededCalls(log);
  // The call that gave the finished file the output's name: a link or a rename onto it.
  std::ptrdiff_t named = -1;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (!IsFlush(calls[i]) && calls[i].args.find(output) != std::string::npos) named = static_cast<std::ptrdiff_t>(i);
  ASSERT_GE(named, 0) << "no link or rename onto the output's name";

  // Before: a flush of the new file, which has no name yet (strace shows "fd<folder/#inode>(deleted)")
  // or a hidden one.
  const std::regex newFile("^\\d+<" + std::regex_replace(folder, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"(/(#\d+>\(deleted\)|\.out\.wmv\.\w+>)$)");
  bool fileFlushed = false;
  for (std::ptrdiff_t i = 0; i < named; ++i)
    fileFlushed |= IsFlush(calls[i]) && std::regex_match(calls[i].args, newFile);
  EXPECT_TRUE(fileFlushed) << "the file was not flushed before it took the output's name";

  // After: a flush of the folder itself.
  bool folderFlushed = false;
  for (std::size_t i = named + 1; i < calls.size(); ++i)
    folderFlushed |= IsFlush(calls[i]) && calls[i].args.ends_with("<" + folder + ">");
  EXPECT_TRUE(folderFlushed) << "the folder was not flushed after the rename";
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "out.wmv", "strace.log"}));
}

INSTANTIATE_TEST_SUITE_P(Output, FlushOrder,
                         ::testing::Values(Output{"New", false, true}, Output{"OverAnOldFile", true, true},
                                           Output{"NewWithoutUnnamedFiles", false, false},
                                           Output{"OverAnOldFileWithoutUnnamedFiles", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
