/*
 * Carries out what the end-to-end tests share: each runs the program through /bin/sh with
 * RunProgram and reads back what ffmpeg's tools report of the files. Convert makes the output; the
 * Expect functions then compare it with the source or with a one-worker run. BeepsFromTheirFlashes
 * gives the offsets that ExpectBeepsAsFarFromTheirFlashes compares. SetDisplayMatrix and Luma are
 * used on their own by the picture tests.
 */
#include "program_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media_tools.h"
#include "process.h"

namespace e2e {
namespace {

// Overwrites the four bytes from `at` with `value`, most significant first; `at + 4` must lie
// within `bytes`.
void PutBigEndian(std::string& bytes, std::size_t at, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

}  // namespace

void SetDisplayMatrix(const std::string& path, int a, int b, int c, int d) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Takes the first "tkhd" in the file, so it works on the first track header only; `box` is the
  // offset of the box type, which the offsets below count from.
  const std::size_t box = bytes.find("tkhd");
  ASSERT_NE(box, std::string::npos);
  ASSERT_EQ(bytes[box + 4], 0) << "a version 0 track header";
  const auto sideAt = [&](std::size_t at) {
    // Width and height are 16.16 fixed point, so their first two bytes are the whole pixels.
    return (static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]);
  };
  const int width = sideAt(box + 80), height = sideAt(box + 84);
  // Moves the turned picture back onto the screen: a quarter turn clockwise {0, 1, -1, 0} of
  // 320x180 gives x = 180, y = 0, and a half turn gives x = 320, y = 180.
  const int x = (a < 0 ? width : 0) + (c < 0 ? height : 0);
  const int y = (d < 0 ? height : 0) + (b < 0 ? width : 0);
  // The last entry is 1 in 2.30 fixed point; the other eight are 16.16.
  const int32_t matrix[9] = {a << 16, b << 16, 0, c << 16, d << 16, 0, x << 16, y << 16, 1 << 30};
  for (int i = 0; i < 9; ++i) PutBigEndian(bytes, box + 44 + 4 * static_cast<std::size_t>(i), matrix[i]);
  // Writes the whole file back in place of the old one.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Convert(const std::string& input, const std::string& output, int workers) {
  using media_testing::Quoted;
  // With exec the shell gives way to the program, so the exit status is the program's own.
  const std::string command = "exec " + Quoted(VIDMILL) + " " + Quoted(input) + " -o " + Quoted(output);
  std::vector<std::string> env;
  // With 0 workers the variable is left unset and the program picks its own pool.
  if (workers > 0) env.push_back("VIDMILL_WORKERS=" + std::to_string(workers));
  const auto result = testing_support::RunProgram({"/bin/sh", "-c", command}, "", env);
  ASSERT_TRUE(result.Exited(0)) << command << "\n" << result.out << result.err;
}

void ExpectSyncAsInTheSource(const std::string& source, const std::string& output) {
  const media_testing::SyncMarks in = media_testing::FlashesAndBeeps(source);
  const media_testing::SyncMarks out = media_testing::FlashesAndBeeps(output);
  ASSERT_EQ(in.flashes.size(), 3u) << "the source itself";
  ASSERT_EQ(in.beeps.size(), 3u) << "the source itself";
  ASSERT_EQ(out.flashes.size(), 3u);
  ASSERT_EQ(out.beeps.size(), 3u);
  // Beeps and flashes are paired by index, so the first beep is measured against the first flash.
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

std::vector<double> BeepsFromTheirFlashes(const std::string& path) {
  const media_testing::SyncMarks marks = media_testing::FlashesAndBeeps(path);
  std::vector<double> offsets;
  // With no flash at all, no offsets come back, so a caller's count check fails.
  if (marks.flashes.empty()) return offsets;
  for (double beep : marks.beeps) {
    double nearest = marks.flashes.front();
    for (double flash : marks.flashes)
      if (std::abs(flash - beep) < std::abs(nearest - beep)) nearest = flash;
    offsets.push_back(beep - nearest);
  }
  return offsets;
}

void ExpectBeepsAsFarFromTheirFlashes(const std::vector<double>& expected, const std::string& output) {
  const std::vector<double> offsets = BeepsFromTheirFlashes(output);
  ASSERT_EQ(offsets.size(), expected.size()) << "beeps heard";
  for (std::size_t i = 0; i < offsets.size(); ++i)
    EXPECT_NEAR(offsets[i], expected[i], 0.010)
        << "beep " << i << ": " << offsets[i] * 1000 << " ms from its flash, in the source " << expected[i] * 1000;
}

void ExpectPicturesTimedAlike(const std::string& output, const std::string& single) {
  const std::vector<double> times = media_testing::VideoFrameTimes(output);
  const std::vector<double> singleTimes = media_testing::VideoFrameTimes(single);
  ASSERT_EQ(times.size(), singleTimes.size());
  for (std::size_t i = 0; i < times.size(); ++i)
    ASSERT_EQ(std::lround(times[i] * 1000), std::lround(singleTimes[i] * 1000)) << "picture " << i;
}

void ExpectSoundAlike(const std::string& output, const std::string& single) {
  // Each packet's time, length, size and checksum, as FFmpeg's framemd5 lists them.
  const auto packets = [](const std::string& path) {
    return media_testing::Shell("ffmpeg -nostdin -v error -i " + media_testing::Quoted(path) +
                                " -map 0:a -c copy -f framemd5 - | grep -v '^#'")
        .output;
  };
  const std::string sound = packets(output);
  // Guards against both files having no sound, which would compare equal.
  EXPECT_GT(sound.size(), 100u);
  EXPECT_TRUE(sound == packets(single)) << "the sound's packets differ";
}

double Luma(const std::string& path, const std::string& crop) {
  using media_testing::Quoted;
  const media_testing::CommandResult r = media_testing::Shell(
      "ffmpeg -nostdin -i " + Quoted(path) + " -frames:v 1 -vf " +
      Quoted("crop=" + crop + ",signalstats,metadata=print:key=lavfi.signalstats.YAVG") + " -f null -");
  const auto at = r.output.find("YAVG=");
  // Returns -1 when signalstats printed no YAVG; the 5 skips "YAVG=".
  return at == std::string::npos ? -1 : std::stod(r.output.substr(at + 5));
}

}  // namespace e2e
