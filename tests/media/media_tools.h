// The ffmpeg and ffprobe command-line tools, for making test media and checking what was written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace media_testing {

struct CommandResult {
  int status = -1;     // the shell's exit status
  std::string output;  // standard output, then standard error
};

// Runs a shell command; the output holds both of its streams.
CommandResult Shell(const std::string& command);

// Quotes a word for the shell.
std::string Quoted(const std::string& word);

// Test media as ffmpeg inputs, each `seconds` long: FFmpeg's test pattern of `size` at `rate` a second
// ("testsrc", or "testsrc2", whose pictures change every frame), a 440 Hz tone at `sampleRate`, and both.
std::string TestPicture(double seconds, const std::string& size = "160x120", int rate = 30,
                        const std::string& pattern = "testsrc");
std::string TestTone(double seconds, int sampleRate = 44100);
std::string TestClip(double seconds, const std::string& size = "160x120");

// Makes a media file with ffmpeg from `arguments` (inputs, codecs; the output name goes last). Fails
// the calling test when ffmpeg fails.
void MakeMedia(const std::string& arguments, const std::string& output);

struct ProbedStream {
  std::string codecType;  // "video" or "audio"
  std::string codecName;
  int width = 0, height = 0;
  int sampleRate = 0, channels = 0;
  long bitRate = -1;
  double startTime = -1, duration = -1;
  long frames = -1;  // counted by decoding
  std::string sampleAspectRatio;
};

struct ProbedFile {
  bool ok = false;  // ffprobe read it
  std::string formatName;
  double duration = -1;
  std::vector<ProbedStream> streams;

  const ProbedStream* Stream(const std::string& type) const;
  int Count(const std::string& type) const;
};

// What ffprobe sees in the file, frames counted.
ProbedFile Probe(const std::string& path);

// One row of ffprobe's for each packet or frame: each field asked for by its name.
using ProbedRow = std::map<std::string, std::string>;
// The rows ffprobe gives for `entries` ("packet=pts_time,flags", "frame=key_frame") of the streams
// `streams` selects ("v:0"; empty: every stream), in the order it reads them.
std::vector<ProbedRow> ProbeRows(const std::string& path, const std::string& streams, const std::string& entries);
// A time field ("pts_time") of a row in seconds; none where ffprobe says "N/A".
std::optional<double> RowTime(const ProbedRow& row, const std::string& field);

// A copy of a media file with its streams played `times` over, end to end (stream copy).
std::string Looped(const std::string& path, int times);

// Presentation times of the video frames, in seconds, in decoding order.
std::vector<double> VideoFrameTimes(const std::string& path);

// Last presentation end (pts + duration) of the file's packets of one type, in seconds.
double StreamEnd(const std::string& path, const std::string& type);

// How long a stretch of the source the file's pictures cover, in seconds: from the first picture to
// the end of the last. (ffprobe's duration of an ASF file counts from 0 to the end of its last packet,
// plus the start of its first picture once more.)
double PictureSpan(const std::string& path);

// Presentation times of the video's keyframes, in seconds.
std::vector<double> KeyframeTimes(const std::string& path);

// How far WMA 2 dates its first packet back at a sample rate, in seconds to ASF's millisecond: one
// frame of its encoder's priming (2048 samples above 22.05 kHz, 1024 above 16 kHz, 512 below). An
// output whose sound starts with its picture starts with that packet, and its picture that much later.
double WmaDelay(int sampleRate);

// A clip for measuring lip sync, as ffmpeg inputs: a black picture that flashes white for one frame,
// and a tone that sounds for 40 ms, both at 1, 3, 5... seconds.
std::string FlashingPicture(double seconds, const std::string& size = "320x240", int rate = 30);
std::string BeepingSound(int sampleRate, double seconds);

// Where a clip of the kind above flashes and beeps, in seconds, each stream read by FFmpeg by its own
// timestamps, counted from the file's start: the pictures whose brightness jumps, and the samples where
// the sound rises above -30 dB after 5 ms or more below it.
struct SyncMarks {
  std::vector<double> flashes;
  std::vector<double> beeps;
};
SyncMarks FlashesAndBeeps(const std::string& path);

// What `ffmpeg -v error` says while decoding the whole file (nothing for a sound file).
std::string DecodeErrors(const std::string& path);

// Average luma+chroma PSNR of the first file's video against the second's, frames paired in decoding
// order; `referenceFilter` is applied to the reference first (for instance a crop). -1 when unknown.
double VideoPsnr(const std::string& encoded, const std::string& reference, const std::string& referenceFilter = "");

// The PSNR of each picture of the first file's video against the second's (luma and chroma, in dB;
// infinity for identical pictures), paired in decoding order.
std::vector<double> PicturePsnrs(const std::string& encoded, const std::string& reference);

// How FFmpeg's idet filter, looking at several pictures at once, classes a file's pictures.
struct FieldDetection {
  int topFirst = 0, bottomFirst = 0, progressive = 0, undetermined = 0;
  int Pictures() const { return topFirst + bottomFirst + progressive + undetermined; }
};
FieldDetection DetectFields(const std::string& path);

}  // namespace media_testing
