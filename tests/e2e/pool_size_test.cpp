// Sync at any number of workers: a pool of a 48- or 128-core server, run here through VIDMILL_WORKERS,
// lags the picture far behind the sound the writer holds meanwhile. Ten minutes of a clip that
// flashes and beeps every 2 s, with 16 kHz mono sound (the writer's packets of sound are shortest
// there): every beep stands to its flash as in the source, and pictures and sound are those of one
// worker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

TEST(AnyNumberOfWorkers, TenMinutesStayInSyncAndComeOutAsFromOneWorker) {
  testing_support::TempDir dir;
  const std::string source = dir / "clip.avi";
  media_testing::MakeMedia(media_testing::FlashingPicture(600, "64x48") + " " +
                               media_testing::BeepingSound(16000, 600) +
                               " -c:v mpeg4 -q:v 5 -g 30 -c:a pcm_s16le -ac 1",
                           source);
  const std::vector<double> beeps = e2e::BeepsFromTheirFlashes(source);
  ASSERT_EQ(beeps.size(), 300u) << "the source itself";
  const std::string single = dir / "1.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, single, 1));
  e2e::ExpectBeepsAsFarFromTheirFlashes(beeps, single);
  for (int workers : {48, 128}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::string output = dir / (std::to_string(workers) + ".wmv");
    ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, workers));
    e2e::ExpectBeepsAsFarFromTheirFlashes(beeps, output);
    e2e::ExpectPicturesTimedAlike(output, single);
    e2e::ExpectSoundAlike(output, single);
  }
}

}  // namespace
