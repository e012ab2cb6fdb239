// Sound and picture where the source has them, whatever program wrote the source: each source shows a
// white picture and sounds a beep together at 1, 3 and 5 s; converted by the program, each beep stands
// where it stood against its flash in the source, and the video pool times every picture as a single
// encoder over the whole stream does.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "media_tools.h"
#include "program_runs.h"
#include "temp_dir.h"

namespace {

using media_testing::BeepingSound;
using media_testing::FlashingPicture;
using media_testing::Quoted;

constexpr double kSeconds = 6.5;

struct SyncSource {
  const char* name;
  const char* file;
  // ffmpeg's arguments for the source; for a GStreamer source, those of its lossless original.
  std::string ffmpeg;
  // A gst-launch-1.0 pipeline from the original (ORIGINAL) to the source (SOURCE), or none.
  std::string gstreamer = "";
};

std::string Marks(int sampleRate, const std::string& pictureOffset = "", const std::string& soundOffset = "") {
  return pictureOffset + FlashingPicture(kSeconds) + " " + soundOffset + BeepingSound(sampleRate, kSeconds);
}

// From the lossless original to each encoder and muxer of GStreamer's; a keyframe every second or two,
// so that the video pool has segments to cut.
std::string Gst(const std::string& video, const std::string& audio, const std::string& muxer) {
  return "filesrc location=ORIGINAL ! matroskademux name=d d.video_0 ! queue ! decodebin ! videoconvert ! " + video +
         " ! queue ! " + muxer + " name=m ! filesink location=SOURCE d.audio_0 ! queue ! decodebin ! audioconvert ! " +
         "audioresample ! " + audio + " ! queue ! m.";
}
const std::string kLossless = Marks(48000) + " -c:v ffv1 -c:a pcm_s16le";

const SyncSource kSources[] = {
    {"Mpeg4PcmAvi", "clip.avi", Marks(48000) + " -c:v mpeg4 -q:v 2 -c:a pcm_s16le"},
    {"H264BFramesAacMp4", "clip.mp4", Marks(48000) + " -c:v libx264 -bf 3 -g 30 -pix_fmt yuv420p -c:a aac"},
    {"H264OpusMkv", "clip.mkv", Marks(48000) + " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a libopus"},
    {"H264Mp2TsTenHoursIn", "clip.ts",
     Marks(48000) + " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a mp2 -output_ts_offset 36000"},
    {"Mp3At44kHzAvi", "clip.avi", Marks(44100) + " -c:v mpeg4 -q:v 2 -c:a libmp3lame"},
    {"PcmMono22kHzAvi", "clip.avi", Marks(22050) + " -c:v mpeg4 -q:v 2 -c:a pcm_s16le -ac 1"},
    {"SoundHalfASecondAfterThePicture", "clip.mkv",
     Marks(48000, "", "-itsoffset 0.5 ") + " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a flac"},
    {"PictureFourTenthsAfterTheSound", "clip.mkv",
     Marks(48000, "-itsoffset 0.4 ") + " -c:v libx264 -g 30 -pix_fmt yuv420p -c:a flac"},
    {"GstMp4muxX264Aac", "clip.mp4", kLossless,
     Gst("x264enc key-int-max=30 ! h264parse", "avenc_aac ! aacparse", "mp4mux")},
    {"GstMatroskamuxVp8Vorbis", "clip.mkv", kLossless, Gst("vp8enc keyframe-max-dist=30", "vorbisenc", "matroskamux")},
    {"GstOggmuxTheoraVorbis", "clip.ogg", kLossless, Gst("theoraenc keyframe-force=30", "vorbisenc", "oggmux")},
    {"GstFlvmuxX264Aac", "clip.flv", kLossless,
     Gst("x264enc key-int-max=30 ! h264parse", "avenc_aac ! aacparse", "flvmux")},
};

void PrintTo(const SyncSource& source, std::ostream* os) { *os << source.name; }

void MakeSource(const SyncSource& source, const testing_support::TempDir& dir, const std::string& path) {
  if (source.gstreamer.empty()) return media_testing::MakeMedia(source.ffmpeg, path);
  const std::string original = dir / "original.mkv";
  media_testing::MakeMedia(source.ffmpeg, original);
  std::string pipeline = source.gstreamer;
  pipeline.replace(pipeline.find("ORIGINAL"), 8, Quoted(original));
  pipeline.replace(pipeline.find("SOURCE"), 6, Quoted(path));
  const media_testing::CommandResult r = media_testing::Shell("gst-launch-1.0 -q " + pipeline);
  ASSERT_EQ(r.status, 0) << pipeline << "\n" << r.output;
}

class LipSync : public ::testing::TestWithParam<SyncSource> {};

TEST_P(LipSync, EachBeepStandsToItsFlashAsInTheSourceAndThePoolTimesPicturesAsOneEncoder) {
  testing_support::TempDir dir;
  const std::string source = dir / GetParam().file;
  ASSERT_NO_FATAL_FAILURE(MakeSource(GetParam(), dir, source));
  const std::string output = dir / "out.wmv";
  const std::string single = dir / "one-worker.wmv";
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, output, 3));
  ASSERT_NO_FATAL_FAILURE(e2e::Convert(source, single, 1));

  e2e::ExpectSyncAsInTheSource(source, output);
  // Every picture at the time one encoder over the whole stream gives it, to the millisecond, and the
  // sound as with one worker.
  e2e::ExpectPicturesTimedAlike(output, single);
  e2e::ExpectSoundAlike(output, single);
}

INSTANTIATE_TEST_SUITE_P(Sources, LipSync, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
