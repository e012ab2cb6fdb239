// The video chain on every core: segments cut at the source's keyframes, encoded side by side and
// joined in order. Whatever the source's frame order, frame rate or keyframe spacing, the output holds
// each frame once, at its time, in order, with a keyframe first and at least every 3 s, and every
// frame is the picture of the source frame it stands for.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "engine/base/bounded_queue.h"
#include "engine/source/media_source.h"
#include "engine/stream_chain.h"
#include "engine/video/pool_size.h"
#include "engine/video/segment_pool.h"
#include "engine/video/video_chain.h"
#include "graph_driver.h"
#include "media_tools.h"
#include "temp_dir.h"
#include "video_chain_output.h"

namespace media_testing {
namespace {

// Presentation times of the decoded video frames in the order they are shown, in seconds. A frame
// the decoder gives no time (the last one of an AVI with B-frames) comes a frame after the one before.
std::vector<double> ShownTimes(const std::string& path) {
  std::vector<double> times;
  for (const ProbedRow& row : ProbeRows(path, "v:0", "frame=best_effort_timestamp_time")) {
    const std::optional<double> time = RowTime(row, "best_effort_timestamp_time");
    times.push_back(time ? *time : (times.empty() ? 0 : times.back() + 1.0 / 30));
  }
  return times;
}

// Presentation times of the decoded keyframe pictures, in seconds.
std::vector<double> ShownKeyframeTimes(const std::string& path) {
  std::vector<double> times;
  for (const ProbedRow& row : ProbeRows(path, "v:0", "frame=key_frame,best_effort_timestamp_time"))
    if (const std::optional<double> time = RowTime(row, "best_effort_timestamp_time");
        row.at("key_frame") == "1" && time)
      times.push_back(*time);
  return times;
}

// The lowest PSNR of any one frame of `encoded` against the frame of `reference` shown at the same
// place in order: a frame lost, doubled or taken from the wrong place at a segment's edge stands out
// far below the encoder's loss on moving pictures. -1 when unknown.
double LowestFramePsnr(const std::string& encoded, const std::string& reference, const std::string& statsFile) {
  const std::string graph =
      "[0:v]settb=1/30,setpts=N,format=yuv420p[a];[1:v]settb=1/30,setpts=N,format=yuv420p[b];[a][b]psnr=stats_file=" +
      statsFile;
  const CommandResult r = Shell("ffmpeg -nostdin -i " + Quoted(encoded) + " -i " + Quoted(reference) +
                                " -fps_mode passthrough -lavfi " + Quoted(graph) + " -f null -");
  if (r.status != 0) return -1;
  std::ifstream stats(statsFile);
  std::string line;
  double lowest = 1000;
  int frames = 0;
  while (std::getline(stats, line)) {
    const auto at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    lowest = std::min(lowest, value == "inf" ? 1000.0 : std::stod(value));
    ++frames;
  }
  return frames ? lowest : -1;
}

// An environment variable set (or, null, unset) for as long as this lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { before_ ? setenv(name_, before_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> before_;
};

struct PoolSource {
  const char* name;
  const char* file;
  std::string ffmpegArguments;
  // Whether a pool of more than one worker cuts this source: then each of the output's keyframes is
  // at one of the source's (the segments' starts), or within 3 s of the one before.
  bool cut;
};

std::string Moving(double seconds, const std::string& size = "320x240") {
  // Pictures that change every frame, so that any frame out of place is seen.
  return TestPicture(seconds, size, 30, "testsrc2") + " " + TestTone(seconds);
}

const PoolSource kSources[] = {
    // B-frames in an AVI: no presentation times stored, frames come out of the decoder reordered.
    {"Mpeg4BFramesAvi", "clip.avi", Moving(8) + " -c:v mpeg4 -q:v 2 -bf 2 -g 15 -c:a pcm_s16le", true},
    {"Mpeg4BFramesMkv", "clip.mkv", Moving(8) + " -c:v mpeg4 -q:v 2 -bf 2 -g 15 -c:a flac", true},
    // B-pyramids, and groups that open on the previous one: pictures after a keyframe in decoding order
    // are shown before it and belong to the segment before.
    {"H264BFramesMp4", "clip.mp4",
     Moving(8) + " -c:v libx264 -crf 14 -bf 3 -g 24 -keyint_min 24 -sc_threshold 0 -pix_fmt yuv420p -c:a aac", true},
    {"H264OpenGopMkv", "clip.mkv",
     Moving(8) + " -c:v libx264 -crf 14 -bf 3 -g 24 -keyint_min 24 -sc_threshold 0 -x264-params open-gop=1"
                 " -pix_fmt yuv420p -c:a flac",
     true},
    // Variable frame rate: segments are cut by time, not by counting frames.
    {"VariableFrameRateMkv", "clip.mkv",
     Moving(9) + " -vf \"select='lt(mod(n,30),10)+gte(mod(n,30),20)+eq(mod(n,7),0)'\" -fps_mode passthrough"
                 " -c:v mpeg4 -q:v 2 -g 10 -c:a flac",
     true},
    // Source groups longer than the keyframe interval: keyframes inside the segments too.
    {"LongGroupsMkv", "clip.mkv", Moving(12) + " -c:v mpeg4 -q:v 2 -g 150 -c:a flac", true},
    // Every frame a keyframe.
    {"IntraOnlyAvi", "clip.avi", Moving(7) + " -c:v mjpeg -q:v 2 -c:a pcm_s16le", true},
    // Too few keyframes to cut: one segment, as the single chain does it.
    {"OneKeyframeMkv", "clip.mkv", Moving(6) + " -c:v mpeg4 -q:v 2 -g 1000 -c:a flac", false},
};

void PrintTo(const PoolSource& source, std::ostream* os) { *os << source.name; }

class PoolConverts : public ::testing::TestWithParam<PoolSource> {};

TEST_P(PoolConverts, EveryFrameOnceAtItsTimeWithKeyframesAtSegmentStarts) {
  const PoolSource& source = GetParam();
  testing_support::TempDir dir;
  const std::string input = dir / source.file;
  const std::string output = input + ".wmv";
  MakeMedia(source.ffmpegArguments, input);

  // Four workers, however many cores the machine has: the pool is what is tested.
  const DriveResult run = [&] {
    const ScopedVariable workers("VIDMILL_WORKERS", "4");
    return DriveConversion(input, output);
  }();
  ASSERT_EQ(run.failedStep, "") << std::hex << run.status;
  ASSERT_EQ(run.eventCode, EC_COMPLETE);
  EXPECT_EQ(DecodeErrors(output), "");

  // Each frame once, at its own time, in order.
  std::vector<double> sourceTimes = ShownTimes(input);
  std::sort(sourceTimes.begin(), sourceTimes.end());
  const std::vector<double> times = VideoFrameTimes(output);
  ASSERT_FALSE(sourceTimes.empty());
  ASSERT_EQ(times.size(), sourceTimes.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[0], sourceTimes[i] - sourceTimes[0], 0.0011) << "frame " << i;
    if (i > 0) {
      EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
    }
  }
  // Each frame the picture of its source frame.
  EXPECT_GE(LowestFramePsnr(output, input, dir / "psnr.txt"), 30.0);
  // At the time one run over the whole stream gives it.
  ExpectPoolTimesAsOneRun(input);

  // A keyframe first and at least every 3 s.
  const std::vector<double> keyframes = KeyframeTimes(output);
  ASSERT_FALSE(keyframes.empty());
  EXPECT_EQ(keyframes.front(), times.front());
  for (std::size_t i = 1; i < keyframes.size(); ++i) EXPECT_LE(keyframes[i] - keyframes[i - 1], 3.0 + 1e-6);
  EXPECT_LE(times.back() - keyframes.back(), 3.0 + 1e-6);

  // Segments start at the source's keyframes.
  const std::vector<double> sourceKeyframes = ShownKeyframeTimes(input);
  const auto atSourceKeyframe = [&](double t) {
    return std::any_of(sourceKeyframes.begin(), sourceKeyframes.end(),
                       [&](double k) { return std::abs((k - sourceTimes[0]) - (t - times[0])) < 0.0011; });
  };
  if (source.cut) {
    int segmentStarts = 0;
    for (double k : keyframes) segmentStarts += atSourceKeyframe(k);
    EXPECT_GE(segmentStarts, 2) << "the source was not cut into segments";
  }
  if (!source.cut) {
    // One chain: keyframes every 3 s exactly, counted from the first frame.
    for (std::size_t i = 1; i < keyframes.size(); ++i) EXPECT_NEAR(keyframes[i] - keyframes[i - 1], 3.0, 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, PoolConverts, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.name); });

// VIDMILL_WORKERS sets the pool's size to a whole number from 1 to kMaxWorkers; anything else is
// ignored, and the cores count.
TEST(VideoWorkers, VidmillWorkersSetsThePoolsSize) {
  const struct {
    const char* value;
    std::optional<int> workers;
  } cases[] = {{"1", 1},
               {"48", 48},
               {"1024", 1024},
               {"1025", std::nullopt},
               {"0", std::nullopt},
               {"-2", std::nullopt},
               {"", std::nullopt},
               {"4x", std::nullopt},
               {" 4", std::nullopt},
               {"four", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(media::engine::WorkersAskedFor(c.value), c.workers) << '"' << c.value << '"';
  const int byTheCores = [] {
    const ScopedVariable none("VIDMILL_WORKERS", nullptr);
    return media::engine::VideoWorkers(64, 48, AV_PIX_FMT_YUV420P);
  }();
  {
    const ScopedVariable workers("VIDMILL_WORKERS", "128");
    EXPECT_EQ(media::engine::VideoWorkers(64, 48, AV_PIX_FMT_YUV420P), 128);
  }
  const ScopedVariable workers("VIDMILL_WORKERS", "lots");
  EXPECT_EQ(media::engine::VideoWorkers(64, 48, AV_PIX_FMT_YUV420P), byTheCores);
}

// The pool is as large as the cores the process may run on: restricted to one core, a conversion runs
// as one chain (a keyframe every 3 s exactly, counted from the first picture) and is as faithful; on
// two, the source is cut into segments, each starting with a keyframe of its own.
TEST(VideoWorkers, AsManyAsTheCoresTheProcessMayUse) {
  testing_support::TempDir dir;
  const std::string input = dir / "clip.avi";
  MakeMedia(Moving(7) + " -c:v mpeg4 -q:v 2 -bf 2 -g 15 -c:a pcm_s16le", input);
  const ScopedVariable byTheCores("VIDMILL_WORKERS", nullptr);
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  for (const int cores : {1, 2}) {
    if (CPU_COUNT(&all) < cores) continue;  // a machine of fewer cores
    SCOPED_TRACE(std::to_string(cores) + " cores");
    const std::string output = dir / (std::to_string(cores) + ".wmv");
    DriveResult run;
    std::thread([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0, chosen = 0; chosen < cores; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &some);
          ++chosen;
        }
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      run = DriveConversion(input, output);
    }).join();
    ASSERT_EQ(run.failedStep, "") << std::hex << run.status;
    EXPECT_EQ(VideoFrameTimes(output).size(), ShownTimes(input).size());
    EXPECT_GE(LowestFramePsnr(output, input, dir / "psnr.txt"), 30.0);
    const std::vector<double> keyframes = KeyframeTimes(output);
    if (cores == 1) {
      ASSERT_EQ(keyframes.size(), 3u);
      EXPECT_NEAR(keyframes[1] - keyframes[0], 3.0, 0.05);
      EXPECT_NEAR(keyframes[2] - keyframes[0], 6.0, 0.05);
    } else {
      EXPECT_GT(keyframes.size(), 3u) << "the source was not cut into segments";
    }
  }
}

// Stopped while every worker is busy, as soon as the first pictures are written and once 10 s are:
// the file holds a whole ASF file of what was written, in order.
TEST(VideoPool, StoppedWhileWorkersAreBusyFinishesTheFile) {
  testing_support::TempDir dir;
  const std::string input = dir / "long.avi";
  MakeMedia(Moving(30, "640x480") + " -c:v mpeg4 -q:v 2 -g 12 -c:a pcm_s16le", input);
  for (LONGLONG at : {LONGLONG{1}, LONGLONG{100'000'000}}) {
    DriveOptions options;
    options.stopAtPosition = at;
    const std::string output = dir / ("stopped-" + std::to_string(at) + ".wmv");
    const DriveResult run = DriveConversion(input, output, options);
    ASSERT_EQ(run.failedStep, "") << std::hex << run.status;
    EXPECT_EQ(run.waitStatus, E_ABORT) << "the conversion ended before it was stopped";
    const ProbedFile out = Probe(output);
    ASSERT_TRUE(out.ok) << at;
    EXPECT_EQ(out.formatName, "asf");
    EXPECT_EQ(DecodeErrors(output), "");
    const std::vector<double> times = VideoFrameTimes(output);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
    EXPECT_LT(times.size(), 900u);
  }
}

// Interlaced pictures each worker deinterlaces on its own, every picture at the time one run gives it:
// pictures the decoder marks (MPEG-2 in groups), and intra-only pictures of a stream whose field order
// says so (MJPEG).
TEST(VideoPool, DeinterlacingWorkersTimeEveryPictureAsOneRun) {
  testing_support::TempDir dir;
  const std::string woven =
      "-f lavfi -i testsrc2=size=320x240:rate=50:duration=8,tinterlace=mode=interleave_top -f lavfi -i "
      "sine=duration=8 ";
  const std::pair<const char*, const char*> sources[] = {
      {"clip.ts", "-c:v mpeg2video -flags +ildct+ilme -top 1 -q:v 3 -g 12 -c:a mp2"},
      {"clip.mkv", "-c:v mjpeg -q:v 3 -field_order tt -c:a flac"},
  };
  for (const auto& [file, codecs] : sources) {
    SCOPED_TRACE(codecs);
    const std::string input = dir / file;
    MakeMedia(woven + codecs, input);
    ExpectPoolTimesAsOneRun(input);
  }
}

// A stream whose reordering depth grows after its first group: MPEG-4 without B-pictures for two
// seconds, then with them. Its header (what the demuxer's probe saw) says the pictures come in order; a
// decoder learns otherwise only at the first B-picture, which a worker whose segment starts later meets
// at once and the first never before its own segment ends. The pool decides once for the stream.
TEST(VideoPool, ReorderingThatStartsAfterTheFirstGroupIsOneDecisionForTheStream) {
  testing_support::TempDir dir;
  const std::string part = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=";
  const std::string input = dir / "clip.avi";
  const CommandResult made =
      Shell(part + "2 -c:v mpeg4 -bf 0 -g 25 -q:v 3 -f m4v " + Quoted(dir / "a.m4v") + " && " + part +
            "6 -c:v mpeg4 -bf 2 -g 25 -q:v 3 -f m4v " + Quoted(dir / "b.m4v") + " && cat " + Quoted(dir / "a.m4v") +
            " " + Quoted(dir / "b.m4v") + " > " + Quoted(dir / "ab.m4v") + " && ffmpeg -nostdin -v error -r 25 -i " +
            Quoted(dir / "ab.m4v") + " -c:v copy " + Quoted(input));
  ASSERT_EQ(made.status, 0) << made.output;
  ExpectPoolTimesAsOneRun(input);
}

}  // namespace
}  // namespace media_testing

namespace media::engine {
namespace {

// Told that a core is idle, a run moves its encoding to a thread of its own beside the decoding; what
// it delivers is the same to the byte.
TEST(SegmentEncoder, EncodesBesideItsDecodingWhileACoreIsIdle) {
  testing_support::TempDir dir;
  const std::string input = dir / "clip.avi";
  media_testing::MakeMedia(media_testing::Moving(4, "160x120") + " -c:v mpeg4 -q:v 4 -g 30 -c:a pcm_s16le", input);
  std::vector<std::string> delivered[2];
  std::set<std::thread::id> threads[2];
  for (const bool idle : {false, true}) {
    std::unique_ptr<MediaSource> source;
    ASSERT_EQ(MediaSource::Open(input, &source), S_OK);
    VideoFormat format;
    ASSERT_EQ(VideoFormatOf(*source->Stream(0), 0, &format), S_OK);
    const std::unique_ptr<PacketQueue> packets = media_testing::StreamPackets(*source, 0);
    SegmentEncoder encoder(format);
    EXPECT_EQ(encoder.Run(
                  SegmentRange{}, [&](std::stop_token s) { return packets->Pop(s); },
                  [&](EncodedPicture picture, std::stop_token) {
                    const AVPacket& packet = *picture.packet;
                    delivered[idle].push_back(
                        std::to_string(packet.pts) + ":" +
                        std::string(reinterpret_cast<const char*>(packet.data), static_cast<std::size_t>(packet.size)));
                    threads[idle].insert(std::this_thread::get_id());
                    return true;
                  },
                  {}, [idle] { return idle; }),
              S_OK);
  }
  EXPECT_EQ(delivered[0].size(), 120u);
  EXPECT_TRUE(delivered[0] == delivered[1]);
  EXPECT_EQ(threads[0], std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(threads[1].size(), 2u) << "the encoding never moved to a thread of its own";
}

// Makes the picture of the first keyframe at or after `seconds` undecodable, in place: an H.264 IDR
// slice becomes a NAL unit of a reserved type, an MPEG-4 picture's start code another start code.
void DamageKeyframe(const std::string& path, double seconds) {
  long pos = -1, size = 0;
  for (const media_testing::ProbedRow& row : media_testing::ProbeRows(path, "v:0", "packet=pts_time,pos,size,flags")) {
    if (row.at("flags").find('K') != std::string::npos && std::stod(row.at("pts_time")) >= seconds - 1e-6) {
      pos = std::stol(row.at("pos"));
      size = std::stol(row.at("size"));
      break;
    }
  }
  ASSERT_GE(pos, 0) << path;
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string packet(static_cast<std::size_t>(size), '\0');
  file.seekg(pos);
  file.read(packet.data(), size);
  bool damaged = false;
  if (path.ends_with(".mp4")) {
    for (std::size_t at = 0; at + 5 <= packet.size();) {  // length-prefixed NAL units
      const std::size_t length = (std::size_t{static_cast<unsigned char>(packet[at])} << 24) |
                                 (std::size_t{static_cast<unsigned char>(packet[at + 1])} << 16) |
                                 (std::size_t{static_cast<unsigned char>(packet[at + 2])} << 8) |
                                 static_cast<unsigned char>(packet[at + 3]);
      if ((packet[at + 4] & 0x1f) == 5) {
        packet[at + 4] = static_cast<char>((packet[at + 4] & 0xe0) | 23);
        damaged = true;
      }
      at += 4 + length;
    }
  } else if (const auto vop = packet.find(std::string("\0\0\1\xb6", 4)); vop != std::string::npos) {
    packet[vop + 3] = '\xb2';
    damaged = true;
  }
  ASSERT_TRUE(damaged);
  file.seekp(pos);
  file.write(packet.data(), size);
}

// Sources whose timestamps are broken as real files' are: the pool delivers exactly the pictures one
// run over the whole stream delivers, none lost and none twice, each at the same time.
struct BrokenSource {
  const char* name;
  const char* file;
  std::string arguments;
  bool damagedKeyframe;  // the keyframe at 3 s, where a pool cuts the stream, does not decode
};

const std::string kH264BFrames =
    media_testing::Moving(8) + " -c:v libx264 -crf 20 -bf 3 -g 15 -keyint_min 15 -sc_threshold 0 -pix_fmt yuv420p";
// Presentation times equal to the decoding times in a stream whose pictures are reordered, as some
// cameras write them; the first packets then fall before the file's edit list and are marked discarded.
const std::string kPtsAreDts = " -bsf:v setts=pts=DTS";

const BrokenSource kBrokenSources[] = {
    {"H264PtsEqualDts", "clip.mp4", kH264BFrames + kPtsAreDts + " -c:a aac", false},
    {"H264DamagedKeyframe", "clip.mp4", kH264BFrames + " -c:a aac", true},
    {"Mpeg4DamagedKeyframeMkv", "clip.mkv", media_testing::Moving(8) + " -c:v mpeg4 -q:v 2 -bf 2 -g 15 -c:a flac",
     true},
    // A camera's file: both at once.
    {"H264PtsEqualDtsDamagedKeyframe", "clip.mp4", kH264BFrames + kPtsAreDts + " -c:a aac", true},
};

void PrintTo(const BrokenSource& source, std::ostream* os) { *os << source.name; }

class BrokenTimestamps : public ::testing::TestWithParam<BrokenSource> {};

TEST_P(BrokenTimestamps, ThePoolDeliversThePicturesOfOneRunAtTheirTimes) {
  const BrokenSource& source = GetParam();
  testing_support::TempDir dir;
  const std::string input = dir / source.file;
  media_testing::MakeMedia(source.arguments, input);
  if (source.damagedKeyframe) DamageKeyframe(input, 3.0);

  const std::vector<int64_t> whole = media_testing::PictureTimes(media_testing::VideoChainOutput(input, 1));
  if (source.damagedKeyframe) {
    // The decoder then gives out a picture of the group before after a later one: it is kept, a
    // tick after that one.
    EXPECT_LT(whole.size(), 240u) << "the damage cost no picture";
  } else {
    // Pictures stand a frame apart (30 per second), the last ones too, which the decoder gives out
    // without a decoding time: none stands one tick behind another.
    for (std::size_t i = 1; i < whole.size(); ++i) EXPECT_GE(whole[i] - whole[i - 1], 33) << "picture " << i;
  }
  media_testing::ExpectPoolTimesAsOneRun(input);
}

INSTANTIATE_TEST_SUITE_P(Sources, BrokenTimestamps, ::testing::ValuesIn(kBrokenSources),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker that fails ends the pool, and the chain, with its status: the writer's input is not ended,
// nothing hangs.
TEST(SegmentPool, AWorkersFailureIsTheChainsStatus) {
  testing_support::TempDir dir;
  const std::string input = dir / "clip.avi";
  media_testing::MakeMedia(media_testing::Moving(6) + " -c:v mpeg4 -q:v 2 -g 15 -c:a pcm_s16le", input);
  std::unique_ptr<MediaSource> source;
  ASSERT_EQ(MediaSource::Open(input, &source), S_OK);
  const AVStream& stream = *source->Stream(0);
  // A copy of the stream whose codec no decoder takes: every worker fails as it opens its decoder.
  AVStream broken = stream;
  AVCodecParameters parameters = *stream.codecpar;
  parameters.codec_id = AV_CODEC_ID_NONE;
  broken.codecpar = &parameters;
  std::unique_ptr<StreamChain> chain;
  ASSERT_EQ(VideoChain::Create(broken, 0, &chain), S_OK);

  const std::unique_ptr<PacketQueue> packets = media_testing::StreamPackets(*source, 0);
  Interleaver writer(1, 4);
  std::stop_source stop;
  EXPECT_EQ(chain->Run(*packets, WriterInput(writer, 0), stop.get_token()), VFW_E_CANNOT_RENDER);
  // Nothing was delivered and the input was not ended: the writer would still be waiting.
  std::stop_source soon;
  std::jthread timeout([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    soon.request_stop();
  });
  EXPECT_FALSE(writer.Pop(soon.get_token()).has_value());
  EXPECT_TRUE(soon.stop_requested());
}

}  // namespace
}  // namespace media::engine
