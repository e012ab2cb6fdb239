// Interlaced sources come out as progressive pictures: each source is woven from a progressive clip at
// twice its frame rate (two fields per picture, a field's time apart), as cameras and broadcasts
// make them; converted by the program, its pictures compare with the progressive clip's pictures at
// each first field's time, where keeping the woven fields would show every moving edge combed. Sources
// that are progressive keep their pictures as they are, whatever those pictures show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

using media_testing::Quoted;

struct InterlacedSource {
  const char* name;
  const char* file;
  const char* size;  // the pictures'
  const char* fieldRate;
  const char* pixelFormat;
  bool topFieldFirst;
  std::string codec;  // ffmpeg's arguments for the source's codecs and container
};

const InterlacedSource kSources[] = {
    {"DvNtscAviBottomFirst", "clip.avi", "720x480", "60000/1001", "yuv411p", false, "-c:v dvvideo -c:a pcm_s16le"},
    {"Mpeg2TsTopFirst", "clip.ts", "720x576", "50", "yuv420p", true,
     "-c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 3 -g 12 -c:a mp2"},
    {"Mpeg2VobBottomFirst", "clip.vob", "720x576", "50", "yuv420p", false,
     "-c:v mpeg2video -flags +ildct+ilme -top 0 -q:v 3 -g 12 -c:a mp2 -f vob"},
    {"H264Mp4TopFirst", "clip.mp4", "720x576", "50", "yuv420p", true,
     "-c:v libx264 -flags +ildct+ilme -top 1 -g 25 -c:a aac"},
};

void PrintTo(const InterlacedSource& source, std::ostream* os) { *os << source.name; }

// The progressive clip, at the field rate: moving pictures smooth from row to row (so that only
// weaving makes combs), a white picture lasting two fields at 1, 3 and 5 s.
std::string Moving(const InterlacedSource& source) {
  const std::string size = source.size;
  const int width = std::stoi(size.substr(0, size.find('x')));
  const int height = std::stoi(size.substr(size.find('x') + 1));
  return "testsrc2=size=" + std::to_string(width / 2) + "x" + std::to_string(height / 2) + ":rate=" + source.fieldRate +
         ":duration=6.5,scale=" + size +
         ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(mod(t,2),1,1.025)',format=" +
         source.pixelFormat;
}

std::string Beeps() {
  return "-f lavfi -i " +
         Quoted("sine=f=1000:sample_rate=48000:duration=6.5,volume=0:enable='not(between(mod(t,2),1,1.04))'");
}

// The source, and the progressive reference: the clip's pictures at each picture's first field.
void MakeSource(const InterlacedSource& source, const std::string& path, const std::string& reference) {
  const std::string weave = source.topFieldFirst ? "interleave_top" : "interleave_bottom";
  media_testing::MakeMedia(
      "-f lavfi -i " + Quoted(Moving(source) + ",tinterlace=mode=" + weave) + " " + Beeps() + " " + source.codec, path);
  media_testing::MakeMedia("-f lavfi -i " + Quoted(Moving(source) + ",select='not(mod(n,2))'") + " -c:v ffv1",
                           reference);
}

double Average(const std::vector<double>& psnrs) {
  // As FFmpeg averages: over the pictures' mean squared errors, identical pictures counted as 100 dB.
  double mse = 0;
  for (double p : psnrs) mse += std::pow(10.0, -(std::isinf(p) ? 100.0 : p) / 10);
  return -10 * std::log10(mse / static_cast<double>(psnrs.size()));
}

class Interlaced : public ::testing::TestWithParam<InterlacedSource> {};

TEST_P(Interlaced, ComesOutProgressiveCloseToThePicturesTheFieldsWereTakenFrom) {
  testing_support::TempDir dir;
  const std::string source = dir / GetParam().file;
  const std::string reference = dir / "reference.mkv";
  ASSERT_NO_FATAL_FAILURE(MakeSource(GetParam(), source, reference));
  const std::string output = dir / "out.wmv";
  const std::string single = dir / "one-worker.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, 2));
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, single, 1));

  // What a WMV 8 encoder at the program's quantizer makes of the woven pictures, as the program did
  // before it deinterlaced.
  const std::string woven = dir / "woven.wmv";
  media_testing::MakeMedia("-i " + Quoted(source) + " -an -c:v wmv2 -q:v 3", woven);

  const media_testing::FieldDetection fields = media_testing::DetectFields(output);
  ASSERT_GT(fields.Pictures(), 0);
  EXPECT_GE(fields.progressive, 0.95 * fields.Pictures())
      << fields.topFirst << " top first, " << fields.bottomFirst << " bottom first, " << fields.undetermined
      << " undetermined";
  const media_testing::FieldDetection wovenFields = media_testing::DetectFields(woven);
  EXPECT_GE(wovenFields.topFirst + wovenFields.bottomFirst, 0.95 * wovenFields.Pictures())
      << "the woven pictures themselves are seen combed";

  const std::vector<double> psnrs = media_testing::PicturePsnrs(output, reference);
  const std::vector<double> singlePsnrs = media_testing::PicturePsnrs(single, reference);
  const double wovenPsnr = Average(media_testing::PicturePsnrs(woven, reference));
  EXPECT_GE(Average(psnrs), wovenPsnr + 2.0) << "woven: " << wovenPsnr;

  // Every picture, each at the time the source gives it, and the sound with its picture.
  const media_testing::ProbedFile in = media_testing::Probe(source);
  const media_testing::ProbedFile out = media_testing::Probe(output);
  ASSERT_TRUE(in.ok && out.ok);
  EXPECT_EQ(out.Stream("video")->frames, in.Stream("video")->frames);
  std::vector<double> sourceTimes = media_testing::VideoFrameTimes(source);
  std::vector<double> outputTimes = media_testing::VideoFrameTimes(output);
  std::sort(sourceTimes.begin(), sourceTimes.end());
  std::sort(outputTimes.begin(), outputTimes.end());
  ASSERT_EQ(outputTimes.size(), sourceTimes.size());
  for (std::size_t i = 0; i < outputTimes.size(); ++i)
    EXPECT_NEAR(outputTimes[i] - outputTimes[0], sourceTimes[i] - sourceTimes[0], 0.0011) << "picture " << i;
  e2e::ExpectSyncAsInTheSource(source, output);

  // The pool deinterlaces each segment on its own: every picture as one run over the whole stream makes
  // it, to half a dB, at the same time.
  ASSERT_EQ(psnrs.size(), singlePsnrs.size());
  for (std::size_t i = 0; i < psnrs.size(); ++i) {
    if (!std::isinf(psnrs[i]) || !std::isinf(singlePsnrs[i])) {
      EXPECT_NEAR(psnrs[i], singlePsnrs[i], 0.5) << "picture " << i;
    }
  }
  e2e::ExpectPicturesTimedAlike(output, single);
}

INSTANTIATE_TEST_SUITE_P(Sources, Interlaced, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// Woven pictures in a stream that calls them progressive (or says nothing) are what the source shows:
// kept, combs and all.
struct ProgressiveSource {
  const char* name;
  const char* file;
  std::string codec;
};

const ProgressiveSource kProgressive[] = {
    {"Mpeg4AviSaysNothing", "clip.avi", "-c:v mpeg4 -q:v 2 -c:a pcm_s16le"},
    {"H264MkvSaysProgressive", "clip.mkv", "-c:v libx264 -crf 12 -pix_fmt yuv420p -c:a flac"},
};

void PrintTo(const ProgressiveSource& source, std::ostream* os) { *os << source.name; }

class Progressive : public ::testing::TestWithParam<ProgressiveSource> {};

TEST_P(Progressive, KeepsItsPicturesAsTheyAre) {
  testing_support::TempDir dir;
  const std::string source = dir / GetParam().file;
  const InterlacedSource& woven = kSources[1];
  media_testing::MakeMedia("-f lavfi -i " + Quoted(Moving(woven) + ",tinterlace=mode=interleave_top,setfield=prog") +
                               " " + Beeps() + " " + GetParam().codec,
                           source);
  const std::string output = dir / "out.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, 2));

  const media_testing::FieldDetection fields = media_testing::DetectFields(output);
  ASSERT_GT(fields.Pictures(), 0);
  EXPECT_GE(fields.topFirst, 0.95 * fields.Pictures()) << fields.progressive << " progressive";
  EXPECT_GE(media_testing::VideoPsnr(output, source), 35.0);
}

INSTANTIATE_TEST_SUITE_P(Sources, Progressive, ::testing::ValuesIn(kProgressive),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
