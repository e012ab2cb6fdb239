// Files whose header does not say how long they are: a WebM as browsers record it, a Matroska file
// written to a pipe and saved. On disk their length is measured by reading them to the end, as
// FFmpeg's tools do, and they convert with their progress line; read from a pipe, where nothing can be
// read twice, such a file (and an MPEG-TS, which never says its length) keeps the failure of an unknown
// length.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "media_tools.h"
#include "process.h"
#include "temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using media_testing::Quoted;
using testing_support::TempDir;

struct Unsized {
  const char* name;
  const char* file;
  const char* coding;  // ffmpeg's arguments; the file is written to a pipe
};

void PrintTo(const Unsized& u, std::ostream* os) { *os << u.name; }

const Unsized kUnsized[] = {
    {"BrowserWebM", "clip.webm", "-c:v libvpx -deadline realtime -b:v 300k -c:a libopus -f webm"},
    {"MatroskaFromAPipe", "clip.mkv", "-c:v mpeg4 -c:a pcm_s16le -f matroska"},
    {"MpegTs", "clip.ts", "-c:v mpeg2video -c:a mp2 -f mpegts"},
};

// Makes a 3 s clip written to a pipe, as a recorder streaming it out would.
std::string MakeUnsized(const TempDir& dir, const Unsized& u) {
  const std::string path = dir / u.file;
  const auto made = media_testing::Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 " +
      std::string(u.coding) + " pipe:1 > " + Quoted(path));
  EXPECT_EQ(made.status, 0) << made.output;
  return path;
}

class UnknownLength : public ::testing::TestWithParam<Unsized> {};

TEST_P(UnknownLength, OnDiskIsMeasuredAndConverts) {
  TempDir dir;
  const std::string input = MakeUnsized(dir, GetParam());
  const auto run = testing_support::RunProgram({VIDMILL, input});
  ASSERT_TRUE(run.Exited(0)) << run.out;
  EXPECT_NE(run.out.find(" / 00:00:03.00 "), std::string::npos) << "the measured length: " << run.out;
  const auto probed = media_testing::Probe(input + ".wmv");
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.Count("video"), 1);
  EXPECT_EQ(probed.Count("audio"), 1);
  EXPECT_NEAR(media_testing::PictureSpan(input + ".wmv"), 3, 0.1);
}

TEST_P(UnknownLength, FromAPipeCannotBeMeasured) {
  const std::string file = GetParam().file;
  TempDir dir;
  MakeUnsized(dir, GetParam());
  const auto run = testing_support::RunProgram(
      {"/bin/sh", "-c",
       "cd " + Quoted(dir.path()) + " && cat " + file + " | " + Quoted(VIDMILL) + " /dev/stdin -o out.wmv"});
  EXPECT_TRUE(run.Exited(255)) << run.out;
  EXPECT_EQ(run.out, "FAILED in pSeeking->GetDuration( &rtDuration )! hr=0x80004001\r\r\n");
  EXPECT_FALSE(fs::exists(dir / "out.wmv"));
}

INSTANTIATE_TEST_SUITE_P(Files, UnknownLength, ::testing::ValuesIn(kUnsized),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
