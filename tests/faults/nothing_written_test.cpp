// A run that writes neither picture nor sound from a source that has both is no success: an MP4 whose
// index comes after its data (the ffmpeg command line's default) read from a pipe cannot give its
// packets, and the program says so at the step that finishes the file, leaving no file behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

using testing_support::TempDir;

TEST(NothingWritten, IndexAtTheEndFromAPipeFailsAndLeavesNoFile) {
  TempDir dir;
  // Larger than what the demuxer keeps of the input while it looks for the index.
  media_testing::MakeMedia(
      "-f lavfi -i testsrc2=size=640x480:rate=25:duration=5 -f lavfi -i sine=duration=5 "
      "-c:v libx264 -preset ultrafast -c:a aac",
      dir / "clip.mp4");
  const auto run = testing_support::RunProgram({"/bin/sh", "-c",
                                                "cd " + media_testing::Quoted(dir.path()) + " && cat clip.mp4 | " +
                                                    media_testing::Quoted(VIDMILL) + " /dev/stdin -o out.wmv"});

  EXPECT_TRUE(run.Exited(255)) << run.out;
  EXPECT_NE(run.out.find("FAILED in pMediaControl->Stop()! hr=0x8007001e\r\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace faults
