// The picture as the source means it: pictures a file says to turn or mirror come out standing
// upright, full-range levels come out in the limited range WMV 8 stores, and a song's cover becomes
// the picture beside the whole song.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

using media_testing::MakeMedia;
using media_testing::Quoted;

struct Turn {
  const char* name;
  int a, b, c, d;       // the display matrix
  const char* upright;  // libavfilter's steps that stand the stored pictures upright
  bool sidesSwap;
};

void PrintTo(const Turn& turn, std::ostream* os) { *os << turn.name; }

class DisplayMatrix : public ::testing::TestWithParam<Turn> {};

TEST_P(DisplayMatrix, PicturesComeOutUprightWithSizeAndAspectTurned) {
  const Turn& turn = GetParam();
  testing_support::TempDir dir;
  // Pixels twice as wide as high, so that the aspect is seen to turn with the picture.
  const std::string stored = dir / "stored.mp4";
  MakeMedia(
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2,setsar=2 -f lavfi -i sine=duration=2 "
      "-c:v libx264 -crf 10 -pix_fmt yuv420p -c:a aac",
      stored);
  const std::string source = dir / "phone.mp4";
  ASSERT_EQ(media_testing::Shell("cp " + Quoted(stored) + " " + Quoted(source)).status, 0);
  ASSERT_NO_FATAL_FAILURE(e2e::SetDisplayMatrix(source, turn.a, turn.b, turn.c, turn.d));

  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));

  const media_testing::ProbedFile out = media_testing::Probe(output);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.Stream("video")->width, turn.sidesSwap ? 180 : 320);
  EXPECT_EQ(out.Stream("video")->height, turn.sidesSwap ? 320 : 180);
  EXPECT_EQ(out.Stream("video")->sampleAspectRatio, turn.sidesSwap ? "1:2" : "2:1");
  // Every picture is the stored one stood upright, as close as WMV 8 at the program's quantizer gets.
  const std::string upright = dir / "upright.mkv";
  MakeMedia("-i " + Quoted(stored) + " -vf " + turn.upright + " -an -c:v ffv1", upright);
  const double psnr = media_testing::VideoPsnr(output, upright);
  EXPECT_GE(psnr, 33.0);
  // The ffmpeg command line stands them up too.
  const std::string ffmpeg = dir / "ffmpeg.wmv";
  MakeMedia("-i " + Quoted(source) + " -an -c:v wmv2 -q:v 3", ffmpeg);
  const double ffmpegPsnr = media_testing::VideoPsnr(ffmpeg, upright);
  EXPECT_GE(psnr, ffmpegPsnr - 1.0) << "the ffmpeg command line's upright pictures: " << ffmpegPsnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(Phones, DisplayMatrix,
                         ::testing::Values(Turn{"QuarterTurnClockwise", 0, 1, -1, 0, "transpose=clock", true},
                                           Turn{"HalfTurn", -1, 0, 0, -1, "hflip,vflip", false},
                                           Turn{"QuarterTurnCounterclockwise", 0, -1, 1, 0, "transpose=cclock", true},
                                           Turn{"Mirrored", -1, 0, 0, 1, "hflip", false},
                                           Turn{"MirroredQuarterTurn", 0, 1, 1, 0, "transpose=cclock_flip", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Levels {
  const char* name;
  const char* file;
  const char* pixelFormat;
  bool fullRange;
  std::string codec;
};

void PrintTo(const Levels& levels, std::ostream* os) { *os << levels.name; }

class PictureLevels : public ::testing::TestWithParam<Levels> {};

TEST_P(PictureLevels, BlackAndWhiteComeOutAt16And235) {
  const Levels& levels = GetParam();
  testing_support::TempDir dir;
  // Black on the left, white on the right, at the levels of the source's range.
  const std::string picture =
      "color=black:size=160x90:rate=25:duration=1[b];color=white:size=80x90:rate=25:"
      "duration=1[w];[b][w]overlay=x=80" +
      std::string(levels.fullRange ? ",scale=out_range=full" : "") + ",format=" + levels.pixelFormat;
  const std::string source = dir / levels.file;
  MakeMedia("-f lavfi -i " + Quoted(picture) + " -f lavfi -i sine=duration=1 " + levels.codec +
                (levels.fullRange ? " -color_range pc" : " -color_range tv"),
            source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, false));
  EXPECT_NEAR(e2e::Luma(output, "60:70:10:10"), 16, 3);
  EXPECT_NEAR(e2e::Luma(output, "60:70:90:10"), 235, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PictureLevels,
    ::testing::Values(
        Levels{"H264FullRange", "clip.mp4", "yuv420p", true, "-c:v libx264 -crf 10 -c:a aac"},
        Levels{"H264TenBitFullRange", "clip.mkv", "yuv420p10le", true, "-c:v libx264 -crf 10 -c:a aac"},
        Levels{"HevcTenBitFullRange", "clip.mkv", "yuv420p10le", true,
               "-c:v libx265 -x265-params log-level=error -crf 10 -c:a aac"},
        Levels{"HevcFullRange", "clip.mp4", "yuv420p", true,
               "-c:v libx265 -x265-params log-level=error -crf 10 -c:a aac"},
        Levels{"Vp9TenBitFullRange", "clip.webm", "yuv420p10le", true, "-c:v libvpx-vp9 -crf 10 -b:v 0 -c:a libopus"},
        Levels{"Vp9FullRange", "clip.webm", "yuv420p", true, "-c:v libvpx-vp9 -crf 10 -b:v 0 -c:a libopus"},
        Levels{"H264LimitedRange", "clip.mp4", "yuv420p", false, "-c:v libx264 -crf 10 -c:a aac"},
        Levels{"HevcTenBitLimitedRange", "clip.mkv", "yuv420p10le", false,
               "-c:v libx265 -x265-params log-level=error -crf 10 -c:a aac"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Song {
  const char* name;
  const char* file;
  std::string codecs;  // for the sound, then the cover
};

void PrintTo(const Song& song, std::ostream* os) { *os << song.name; }

class SongWithCover : public ::testing::TestWithParam<Song> {};

TEST_P(SongWithCover, ConvertsWithTheCoverShownForTheWholeSong) {
  testing_support::TempDir dir;
  const std::string cover = dir / "cover.png";
  MakeMedia("-f lavfi -i testsrc2=size=200x200 -frames:v 1", cover);
  const std::string song = dir / GetParam().file;
  constexpr double kLength = 8;
  MakeMedia("-f lavfi -i sine=duration=8 -i " + Quoted(cover) + " -map 0 -map 1 " + GetParam().codecs +
                " -disposition:v attached_pic",
            song);

  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(song, output, false));

  const media_testing::ProbedFile out = media_testing::Probe(output);
  ASSERT_TRUE(out.ok);
  ASSERT_EQ(out.Count("video"), 1);
  ASSERT_EQ(out.Count("audio"), 1);
  EXPECT_NEAR(media_testing::StreamEnd(output, "audio"), kLength + media_testing::WmaDelay(44100), 0.1);
  // The cover from the sound's start, again at least every 3 s (so that it is there wherever a player
  // seeks to), the last one shown until the song ends.
  const std::vector<double> times = media_testing::VideoFrameTimes(output);
  ASSERT_FALSE(times.empty());
  EXPECT_LE(times.front(), 0.1);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 3.001) << "picture " << i;
  EXPECT_GE(times.back(), kLength - 3.0);
  EXPECT_EQ(media_testing::KeyframeTimes(output).size(), times.size()) << "every picture a keyframe";
  // Each of them the cover (the one picture of the reference stands beside every picture).
  EXPECT_GE(media_testing::VideoPsnr(output, cover), 30.0);
  EXPECT_EQ(media_testing::DecodeErrors(output), "");
}

INSTANTIATE_TEST_SUITE_P(Songs, SongWithCover,
                         ::testing::Values(Song{"Mp3", "song.mp3", "-c:a libmp3lame -c:v mjpeg -id3v2_version 3"},
                                           Song{"M4a", "song.m4a", "-c:a aac -c:v mjpeg"},
                                           Song{"Flac", "song.flac", "-c:a flac -c:v png"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
