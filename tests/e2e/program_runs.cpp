#include "program_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media_tools.h"
#include "process.h"

namespace e2e {

void Convert(const std::string& input, const std::string& output, bool oneCore) {
  using media_testing::Quoted;
  const std::string command =
      (oneCore ? "exec taskset -c 0 " : "exec ") + Quoted(VIDMILL) + " " + Quoted(input) + " -o " + Quoted(output);
  const auto result = testing_support::RunProgram({"/bin/sh", "-c", command});
  ASSERT_TRUE(result.Exited(0)) << command << "\n" << result.out << result.err;
}

void ExpectSyncAsInTheSource(const std::string& source, const std::string& output) {
  const media_testing::SyncMarks in = media_testing::FlashesAndBeeps(source);
  const media_testing::SyncMarks out = media_testing::FlashesAndBeeps(output);
  ASSERT_EQ(in.flashes.size(), 3u) << "the source itself";
  ASSERT_EQ(in.beeps.size(), 3u) << "the source itself";
  ASSERT_EQ(out.flashes.size(), 3u);
  ASSERT_EQ(out.beeps.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const double sourceOffset = in.beeps[i] - in.flashes[i];
    const double outputOffset = out.beeps[i] - out.flashes[i];
    EXPECT_NEAR(outputOffset, sourceOffset, 0.010)
        << "beep " << i << ": " << outputOffset * 1000 << " ms after its flash, in the source " << sourceOffset * 1000;
    if (i > 0) {
      EXPECT_NEAR(out.flashes[i] - out.flashes[i - 1], in.flashes[i] - in.flashes[i - 1], 0.0015) << "flash " << i;
    }
  }
}

void ExpectPicturesTimedAlike(const std::string& output, const std::string& single) {
  const std::vector<double> times = media_testing::VideoFrameTimes(output);
  const std::vector<double> singleTimes = media_testing::VideoFrameTimes(single);
  ASSERT_EQ(times.size(), singleTimes.size());
  for (std::size_t i = 0; i < times.size(); ++i)
    ASSERT_EQ(std::lround(times[i] * 1000), std::lround(singleTimes[i] * 1000)) << "picture " << i;
}

}  // namespace e2e
