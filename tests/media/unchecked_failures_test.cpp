// FFmpeg calls that fail part way through a conversion: each failure is the run's status, reported at
// Stop() (the graph aborted), and nothing is left behind. A failure never passes for the end of a
// segment, a picture, or a missing filter for a lack of memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>

#include "ffmpeg_faults.h"
#include "graph_driver.h"
#include "media_tools.h"
#include "temp_dir.h"

namespace media_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct FailingFfmpeg {
  const char* name;
  const char* input;   // the source's name: its container
  const char* coding;  // ffmpeg's arguments for its picture and sound
  FfmpegCall call;
  int after;               // calls that succeed first
  const char* filterName;  // for kFilterByName
  HRESULT status;
};

void PrintTo(const FailingFfmpeg& c, std::ostream* os) { *os << c.name; }

class UncheckedFailure : public ::testing::TestWithParam<FailingFfmpeg> {};

TEST_P(UncheckedFailure, IsTheRunsStatusAndLeavesNothing) {
  const FailingFfmpeg& c = GetParam();
  TempDir dir;
  const std::string input = dir / c.input;
  MakeMedia(
      std::string("-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i sine=duration=3 -g 12 ") + c.coding,
      input);
  const std::string output = dir / "out.wmv";

  DriveResult run;
  int failed = 0;
  {
    FailingCall failing(c.call, c.after, c.filterName ? c.filterName : "");
    run = DriveConversion(input, output);
    failed = failing.Failed();
  }
  ASSERT_GT(failed, 0) << "the call was never made";
  EXPECT_EQ(run.eventCode, EC_ERRORABORT);
  EXPECT_EQ(run.failedStep, kStop);
  EXPECT_EQ(run.status, c.status) << std::hex << run.status;
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{c.input}) << "no output, no hidden file";
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, UncheckedFailure,
    ::testing::Values(
        // A packet the pool's workers cannot take a reference to: not the end of their segment.
        FailingFfmpeg{"PacketReference", "clip.avi", "-c:v mpeg4 -c:a pcm_s16le", FfmpegCall::kPacketRef, 20, nullptr,
                      E_OUTOFMEMORY},
        // Pictures that must be converted to the profile's format (4:2:2 here) and are not.
        FailingFfmpeg{"Scale", "clip.mkv", "-c:v ffv1 -pix_fmt yuv422p -c:a pcm_s16le", FfmpegCall::kScale, 10, nullptr,
                      E_FAIL},
        // Interlaced pictures and a libavfilter without the deinterlacer: no picture goes on combed.
        FailingFfmpeg{"NoDeinterlacer", "clip.mpg", "-c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 3 -c:a mp2",
                      FfmpegCall::kFilterByName, 0, "yadif", VFW_E_CANNOT_RENDER},
        // Nor without the buffers every picture chain is built between.
        FailingFfmpeg{"NoBufferSource", "clip.mpg", "-c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 3 -c:a mp2",
                      FfmpegCall::kFilterByName, 0, "buffer", VFW_E_CANNOT_RENDER}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace media_testing
