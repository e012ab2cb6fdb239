// Conversions that cannot be made fail at the step the program reports, with the framework's status,
// and leave nothing behind: no output, no hidden file, the input as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>

#include "graph_driver.h"
#include "media_tools.h"
#include "temp_dir.h"

namespace media_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Arguments for MakeMedia shared by the cases that need a readable input, so that their failure
// comes from the output name alone.
const std::string kClip = TestClip(1) + " -c:v mpeg4 -c:a pcm_s16le";

// Lists every entry under the folder, recursively, as a path relative to it, so that a snapshot
// taken before the conversion can be compared with one taken after; anything added anywhere below,
// hidden or not, shows up as a new name.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder));
  return names;
}

// One row of the table: a name that labels the test instance, a preparer, the step DriveConversion
// should report as failed, and the status it should carry.
struct FailureCase {
  const char* name;
  // Prepares the folder; gives the input and output names to convert.
  std::function<void(const TempDir&, std::string& input, std::string& output)> prepare;
  const char* step;
  HRESULT status;
};

// gtest's printer hook, found by argument-dependent lookup, so that failure messages show the
// case's name instead of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Each prepare both creates what it needs inside the folder and sets the two names; outputs point
// into the same folder, so a file left behind there is caught by the Names comparison.
const FailureCase kFailures[] = {
    {"MissingInput",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d / "absent.avi";
       out = d / "absent.avi.wmv";
     },
     kAddSource, static_cast<HRESULT>(0x80070002)},
    {"InputInMissingFolder",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d / "nowhere/clip.avi";
       out = d / "clip.wmv";
     },
     kAddSource, static_cast<HRESULT>(0x80070003)},
    {"InputIsAFolder",
     [](const TempDir& d, std::string& in, std::string& out) {
       fs::create_directory(d / "folder.avi");
       in = d / "folder.avi";
       out = d / "clip.wmv";
     },
     kAddSource, static_cast<HRESULT>(0x80070005)},
    {"InputNameTooLong",
     [](const TempDir& d, std::string& in, std::string& out) {
       in = d / (std::string(300, 'a') + ".avi");
       out = d / "clip.wmv";
     },
     kAddSource, static_cast<HRESULT>(0x800700CE)},
    {"InputIsFifoWithoutWriter",
     [](const TempDir& d, std::string& in, std::string& out) {
       // The assignment inside the argument sets `in` and names the pipe in one step; with nothing
       // opened for writing, the source step is expected to fail with the same status as a file
       // that is not media.
       mkfifo((in = d / "pipe.avi").c_str(), 0600);
       out = d / "clip.wmv";
     },
     kAddSource, static_cast<HRESULT>(0x80040240)},
    {"NotMedia",
     [](const TempDir& d, std::string& in, std::string& out) {
       WriteFile(d / "notes.avi", "These are notes, not a film.\n");
       in = d / "notes.avi";
       out = in + ".wmv";
     },
     kAddSource, static_cast<HRESULT>(0x80040240)},
    {"VideoOnly",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(TestPicture(1) + " -c:v mpeg4", in = d / "video.avi");
       out = in + ".wmv";
     },
     kRender2, E_FAIL},
    {"AudioOnly",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(TestTone(1) + " -c:a pcm_s16le", in = d / "audio.avi");
       out = in + ".wmv";
     },
     kRender2, E_FAIL},
    {"EmptyOutputName",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(kClip, in = d / "clip.avi");
       // The input exists here, so its bytes are compared after the failure at the output step.
       out = "";
     },
     kSetOutput, E_INVALIDARG},
    {"OutputFolderMissing",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(kClip, in = d / "clip.avi");
       out = d / "missing/out.wmv";
     },
     kSetOutput, static_cast<HRESULT>(0x80070003)},
    {"OutputIsAFolder",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(kClip, in = d / "clip.avi");
       fs::create_directory(out = d / "out.wmv");
     },
     kSetOutput, static_cast<HRESULT>(0x80070005)},
    {"OutputNameTooLong",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(kClip, in = d / "clip.avi");
       out = d / (std::string(300, 'o') + ".wmv");
     },
     kSetOutput, static_cast<HRESULT>(0x800700CE)},
    {"OutputIsInputUnderAnotherName",
     [](const TempDir& d, std::string& in, std::string& out) {
       fs::create_directory(d / "sub");
       MakeMedia(kClip, in = d / "clip.avi");
       // The path goes through sub and back, so it names the input without equalling its string;
       // the expected status is the same one the hard link and the symlink below expect.
       out = d / "sub/../clip.avi";
     },
     kSetOutput, static_cast<HRESULT>(0x80070020)},
    {"OutputIsHardLinkOfInput",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(kClip, in = d / "clip.avi");
       fs::create_hard_link(in, out = d / "link.wmv");
     },
     kSetOutput, static_cast<HRESULT>(0x80070020)},
    {"OutputIsSymlinkToInput",
     [](const TempDir& d, std::string& in, std::string& out) {
       MakeMedia(kClip, in = d / "clip.avi");
       // The symlink's target is relative and resolves from the link's own folder, so it points at
       // clip.avi there.
       fs::create_symlink("clip.avi", out = d / "link.wmv");
     },
     kSetOutput, static_cast<HRESULT>(0x80070020)},
};

class ConversionFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConversionFails, AtItsStepWithItsStatusLeavingNothingBehind) {
  const FailureCase& c = GetParam();
  TempDir dir;
  std::string input, output;
  c.prepare(dir, input, output);
  // Taken after prepare, so only what the conversion itself creates counts as left behind.
  const std::set<std::string> before = Names(dir.path());
  std::error_code ignored;
  // The error_code overload keeps a missing or overlong name from throwing; any input that is not
  // a regular file gets an empty string, which skips the byte check below.
  const std::string inputBytes = fs::is_regular_file(input, ignored) ? ReadFile(input) : "";

  const DriveResult run = DriveConversion(input, output);
  EXPECT_EQ(run.failedStep, c.step);
  EXPECT_EQ(run.status, c.status) << std::hex << run.status;

  EXPECT_EQ(Names(dir.path()), before);
  // Also skipped for an empty regular file, whose bytes could not differ from an empty string
  // anyway.
  if (!inputBytes.empty()) {
    EXPECT_EQ(ReadFile(input), inputBytes);
  }
}

// Each instance is named after its case's name, so those names must be unique and consist of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Inputs, ConversionFails, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream FFmpeg has no decoder for is passed over: the first rendering call connects the audio, the
// second finds only the video left and says it cannot be rendered.
TEST(ConversionFailsToRender, UndecodableVideoIsCannotRender) {
  TempDir dir;
  const std::string input = dir / "unknown.avi";
  MakeMedia(kClip, input);
  std::string bytes = ReadFile(input);
  // Overwrites every occurrence of the tag with one of the same length, so that sizes and offsets
  // in the file stay valid; each search resumes at the spot just replaced.
  for (auto at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at)) bytes.replace(at, 4, "ZZZZ");
  WriteFile(input, bytes);

  const DriveResult run = DriveConversion(input, input + ".wmv");
  EXPECT_EQ(run.failedStep, kRender2);
  EXPECT_EQ(run.status, VFW_E_CANNOT_RENDER) << std::hex << run.status;
  // Failing at the second render step must still leave no partial output.
  EXPECT_FALSE(fs::exists(input + ".wmv"));
}

}  // namespace
}  // namespace media_testing
