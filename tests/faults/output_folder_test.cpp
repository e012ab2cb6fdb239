// The output's folder removed while the conversion writes into it: nothing can be put in place, and
// the report says which folder is missing rather than pretending all went well. On a terminal the
// report stays until Enter, even when a key ended the run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>

#include "fault_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;

const char* const kReport = "FAILED in pMediaControl->Stop()! hr=0x80070003\r";

class OutputFolderRemoved : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(LongClip(), dir_ / "clip.avi");
    fs::create_directory(dir_ / "out");
    program_.emplace(VidmillIn(dir_, {"clip.avi", "-o", "out/clip.wmv"}));
    ASSERT_TRUE(WaitForPosition(*program_, 2)) << program_->output();
    ASSERT_EQ(NewOutputsFor(dir_ / "out", "clip.wmv").size(), 1u) << "the run writes its new file there";
    fs::remove_all(dir_ / "out");
  }

  // Acknowledges the report; the program then ends in 255 and leaves nothing behind.
  void ExpectEndAfterEnter() {
    program_->Type("\n");
    const int status = program_->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status;
    EXPECT_EQ(FilesIn(dir_.path()), std::set<std::string>{"clip.avi"});
  }

  testing_support::TempDir dir_;
  std::optional<testing_support::PtyProcess> program_;
};

TEST_F(OutputFolderRemoved, FailsAtStopWithThePathNotFound) {
  EXPECT_TRUE(program_->WaitFor(kReport, std::chrono::seconds(120))) << program_->output();
  ExpectEndAfterEnter();
}

TEST_F(OutputFolderRemoved, AKeyThatEndedTheRunDoesNotAcknowledgeTheReport) {
  program_->Type("k");
  ASSERT_TRUE(program_->WaitFor(kReport, std::chrono::seconds(120))) << program_->output();
  EXPECT_FALSE(EndsWithin(program_->pid(), std::chrono::milliseconds(1500))) << "the report waits for Enter";
  ExpectEndAfterEnter();
}

}  // namespace
}  // namespace faults
