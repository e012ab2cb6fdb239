/*
 * Wraps the ffmpeg and ffprobe command-line tools for the media tests. Shell runs a command
 * through popen and captures its exit status and combined output, and Quoted turns a file path
 * into a single shell word. The input builders only return ffmpeg argument strings. The probing
 * functions run a tool through Shell and parse its text into structs, rows or numbers, giving -1,
 * empty or zero values where the tool fails or prints N/A. No state is kept between calls: each
 * helper starts its own process.
 */
#include "media_tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

namespace media_testing {

// Appending 2>&1 sends standard error into the same pipe, so the output holds both streams. If
// popen fails, the result keeps status -1 and empty output.
CommandResult Shell(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. A command ended by a signal shows as -1 rather
  // than as any exit code.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Each single quote inside the word becomes '\'' (close the quote, add an escaped quote, reopen
// it), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {

// Default stream formatting uses up to six significant digits and no trailing zeros: 2 gives "2"
// and 0.5 gives "0.5".
std::string Seconds(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

}  // namespace

// TestPicture(2) gives "-f lavfi -i testsrc=size=160x120:rate=30:duration=2".
std::string TestPicture(double seconds, const std::string& size, int rate, const std::string& pattern) {
  return "-f lavfi -i " + pattern + "=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + Seconds(seconds);
}

std::string TestTone(double seconds, int sampleRate) {
  return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(sampleRate) + ":duration=" + Seconds(seconds);
}

// The picture comes first, so it is ffmpeg's input 0 and the tone is input 1.
std::string TestClip(double seconds, const std::string& size) {
  return TestPicture(seconds, size) + " " + TestTone(seconds);
}

void MakeMedia(const std::string& arguments, const std::string& output) {
  const CommandResult r = Shell("ffmpeg -nostdin -v error -y " + arguments + " " + Quoted(output));
  // A failed ASSERT here returns only from this helper. The calling test goes on unless it checks
  // for a fatal failure.
  ASSERT_EQ(r.status, 0) << "ffmpeg " << arguments << ":\n" << r.output;
}

// Returns the first stream of that type, or null. The pointer stays valid only while the file's
// stream vector is unchanged.
const ProbedStream* ProbedFile::Stream(const std::string& type) const {
  for (const ProbedStream& s : streams)
    if (s.codecType == type) return &s;
  return nullptr;
}

int ProbedFile::Count(const std::string& type) const {
  int n = 0;
  for (const ProbedStream& s : streams) n += s.codecType == type;
  return n;
}

namespace {

// Empty text or N/A gives -1. strtod stops at the first character it cannot read, so "38.2 dB"
// gives 38.2 and text with no number gives 0.
double Number(const std::string& text) {
  if (text.empty() || text == "N/A") return -1;
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

ProbedFile Probe(const std::string& path) {
  ProbedFile file;
  // -count_frames makes ffprobe decode every stream to fill nb_read_frames. noprint_wrappers=0
  // keeps the [STREAM] and [FORMAT] markers that the loop below splits sections on.
  const CommandResult r = Shell(
      "ffprobe -v error -count_frames -show_entries "
      "format=format_name,duration:stream=codec_type,codec_name,width,height,sample_rate,channels,start_time,"
      "duration,nb_read_frames,sample_aspect_ratio,bit_rate -of default=noprint_wrappers=0 " +
      Quoted(path));
  if (r.status != 0) return file;
  file.ok = true;
  std::istringstream lines(r.output);
  std::string line;
  // Points at the latest stream added. It is reset right after each emplace_back, so a
  // reallocation never leaves it dangling.
  ProbedStream* stream = nullptr;
  bool inFormat = false;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      file.streams.emplace_back();
      stream = &file.streams.back();
      continue;
    }
    if (line == "[FORMAT]") {
      inFormat = true;
      stream = nullptr;
      continue;
    }
    // Skips closing markers such as [/STREAM].
    if (line.front() == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // "duration" appears both in streams and in the format. The section being read decides which
    // field it fills.
    if (inFormat) {
      if (key == "format_name") file.formatName = value;
      if (key == "duration") file.duration = Number(value);
    } else if (stream) {
      if (key == "codec_type") stream->codecType = value;
      if (key == "codec_name") stream->codecName = value;
      // N/A becomes -1 through Number.
      if (key == "width") stream->width = static_cast<int>(Number(value));
      if (key == "height") stream->height = static_cast<int>(Number(value));
      if (key == "sample_rate") stream->sampleRate = static_cast<int>(Number(value));
      if (key == "channels") stream->channels = static_cast<int>(Number(value));
      if (key == "start_time") stream->startTime = Number(value);
      if (key == "duration") stream->duration = Number(value);
      if (key == "nb_read_frames") stream->frames = static_cast<long>(Number(value));
      if (key == "sample_aspect_ratio") stream->sampleAspectRatio = value;
      if (key == "bit_rate") stream->bitRate = static_cast<long>(Number(value));
    }
  }
  return file;
}

std::string Looped(const std::string& path, int times) {
  const auto dot = path.rfind('.');
  // clip.avi becomes clip-looped.avi. With times 3, -stream_loop 2 reads the input three times in
  // all.
  const std::string looped = path.substr(0, dot) + "-looped" + path.substr(dot);
  MakeMedia("-stream_loop " + std::to_string(times - 1) + " -i " + Quoted(path) + " -map 0 -c copy", looped);
  return looped;
}

std::vector<ProbedRow> ProbeRows(const std::string& path, const std::string& streams, const std::string& entries) {
  const CommandResult r =
      Shell("ffprobe -v error " + (streams.empty() ? std::string() : "-select_streams " + streams + " ") +
            "-show_entries " + entries + " -of compact=p=0:nk=0 " + Quoted(path));
  std::vector<std::string> asked;
  // The names asked for are what follows the first '=': "packet=pts_time,flags" gives pts_time and
  // flags.
  std::istringstream names(entries.substr(entries.find('=') + 1));
  for (std::string name; std::getline(names, name, ',');) asked.push_back(name);
  std::vector<ProbedRow> rows;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    ProbedRow row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');)
      if (const auto equals = field.find('='); equals != std::string::npos)
        row[field.substr(0, equals)] = field.substr(equals + 1);
    // A row holds every field asked for; what else ffprobe says (its errors) is no row.
    if (std::all_of(asked.begin(), asked.end(), [&](const std::string& name) { return row.contains(name); }))
      rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<double> RowTime(const ProbedRow& row, const std::string& field) {
  const auto it = row.find(field);
  if (it == row.end() || it->second.empty() || it->second == "N/A") return std::nullopt;
  return std::strtod(it->second.c_str(), nullptr);
}

std::vector<double> VideoFrameTimes(const std::string& path) {
  std::vector<double> times;
  for (const ProbedRow& row : ProbeRows(path, "v:0", "packet=pts_time"))
    times.push_back(RowTime(row, "pts_time").value_or(-1));
  return times;
}

std::vector<double> KeyframeTimes(const std::string& path) {
  std::vector<double> times;
  for (const ProbedRow& row : ProbeRows(path, "v:0", "packet=pts_time,flags"))
    if (row.at("flags").find('K') != std::string::npos) times.push_back(RowTime(row, "pts_time").value_or(-1));
  return times;
}

double StreamEnd(const std::string& path, const std::string& type) {
  double end = -1;
  // "video" selects v:0 and "audio" selects a:0. A packet at 1.0 lasting 0.033 ends at 1.033. A
  // duration of N/A counts as 0, so such a packet adds only its start.
  for (const ProbedRow& row : ProbeRows(path, type.substr(0, 1) + ":0", "packet=pts_time,duration_time"))
    end = std::max(end,
                   RowTime(row, "pts_time").value_or(-1) + std::max(0.0, RowTime(row, "duration_time").value_or(-1)));
  return end;
}

double PictureSpan(const std::string& path) {
  const std::vector<double> times = VideoFrameTimes(path);
  if (times.empty()) return -1;
  // The first picture is found by the smallest time, because times come in decoding order. For a
  // first picture at 0.5 and a last end at 2.5, the span is 2.0.
  return StreamEnd(path, "video") - *std::min_element(times.begin(), times.end());
}

std::string DecodeErrors(const std::string& path) {
  // -f null - decodes everything and writes nothing. With -v error, the output holds only decoding
  // errors.
  return Shell("ffmpeg -nostdin -v error -i " + Quoted(path) + " -f null -").output;
}

// The log level stays at its default so that the psnr filter's summary line, which holds
// "average:", is printed.
double VideoPsnr(const std::string& encoded, const std::string& reference, const std::string& referenceFilter) {
  // Both sides renumbered frame by frame, so that frames pair up in decoding order whatever their times.
  const std::string graph = "[0:v]setpts=N/(30*TB),format=yuv420p[a];[1:v]" +
                            (referenceFilter.empty() ? std::string() : referenceFilter + ",") +
                            "setpts=N/(30*TB),format=yuv420p[b];[a][b]psnr";
  const CommandResult r = Shell("ffmpeg -nostdin -i " + Quoted(encoded) + " -i " + Quoted(reference) +
                                " -fps_mode passthrough -lavfi " + Quoted(graph) + " -f null -");
  const auto at = r.output.find("average:");
  if (at == std::string::npos) return -1;
  // 8 is the length of "average:". strtod reads the number that follows it.
  return Number(r.output.substr(at + 8));
}

std::vector<double> PicturePsnrs(const std::string& encoded, const std::string& reference) {
  const std::string graph =
      "[0:v]setpts=N/(30*TB),format=yuv420p[a];[1:v]setpts=N/(30*TB),format=yuv420p[b];[a][b]psnr=stats_file=-";
  const CommandResult r = Shell("ffmpeg -nostdin -v error -i " + Quoted(encoded) + " -i " + Quoted(reference) +
                                " -fps_mode passthrough -lavfi " + Quoted(graph) + " -f null -");
  std::vector<double> psnrs;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    // 9 is the length of "psnr_avg:". The value runs up to the next space.
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    psnrs.push_back(value == "inf" ? std::numeric_limits<double>::infinity() : Number(value));
  }
  return psnrs;
}

FieldDetection DetectFields(const std::string& path) {
  const CommandResult r = Shell("ffmpeg -nostdin -nostats -i " + Quoted(path) + " -map 0:v:0 -vf idet -f null - 2>&1");
  FieldDetection fields;
  const auto at = r.output.find("Multi frame detection:");
  if (at == std::string::npos) return fields;
  // 22 is the length of "Multi frame detection:". Starting after it means only the multi-frame
  // counts are read.
  std::istringstream counts(r.output.substr(at + 22));
  std::string word;
  // Points at the count that the next number read fills, after one of the four labels is seen.
  int* next = nullptr;
  while (counts >> word) {
    if (word == "TFF:")
      next = &fields.topFirst;
    else if (word == "BFF:")
      next = &fields.bottomFirst;
    else if (word == "Progressive:")
      next = &fields.progressive;
    else if (word == "Undetermined:")
      next = &fields.undetermined;
    else if (next) {
      *next = std::atoi(word.c_str());
      // Undetermined is the last label, so reading stops before any later log text can be taken
      // for a count.
      if (next == &fields.undetermined) break;
      next = nullptr;
    }
  }
  return fields;
}

double WmaDelay(int sampleRate) {
  // At 44100 Hz the frame is 2048 samples: 2048/44100 s is 46.44 ms, rounded to 46, giving 0.046.
  // At 16000 Hz it is 512 samples, giving 0.032.
  const int frame = sampleRate > 22050 ? 2048 : sampleRate > 16000 ? 1024 : 512;
  return std::round(1000.0 * frame / sampleRate) / 1000;
}

std::string FlashingPicture(double seconds, const std::string& size, int rate) {
  // The whole filter string is quoted as one word because it holds commas and its own single
  // quotes. std::to_string prints six decimals, so 3 gives "3.000000".
  return "-f lavfi -i " +
         Quoted("color=black:size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(mod(t,2),1,1.039)'");
}

std::string BeepingSound(int sampleRate, double seconds) {
  // Gated sample by sample, so that each beep starts on time whatever the rate (a filter's timeline
  // would gate whole frames of 1024 samples, a quarter of a beep apart at low rates).
  return "-f lavfi -i " + Quoted("aevalsrc=exprs='0.125*sin(2*PI*1000*t)*between(mod(t,2),1,1.04)':sample_rate=" +
                                 std::to_string(sampleRate) + ":duration=" + std::to_string(seconds));
}

namespace {

// Runs one of the file's streams through an FFmpeg filter that prints a value per frame; the time and
// the value of each. Timestamps are read as the file has them (-copyts), less the file's start, so that
// both streams count from the same instant however far from 0 the file starts.
std::vector<std::pair<double, double>> FrameValues(const std::string& path, const std::string& stream,
                                                   const std::string& filters, const std::string& key) {
  const CommandResult start = Shell("ffprobe -v error -show_entries format=start_time -of csv=p=0 " + Quoted(path));
  // Only the first line of ffprobe's answer is read. N/A gives -1, which is clamped to 0.
  const double startTime = std::max(0.0, Number(start.output.substr(0, start.output.find('\n'))));
  const std::string setpts = stream == "v" ? "setpts" : "asetpts";
  // A start of 1.4 s gives "setpts=PTS-1.400000/TB," ahead of the filters.
  const std::string graph = setpts + "=PTS-" + std::to_string(startTime) + "/TB," + filters +
                            (stream == "v" ? ",metadata" : ",ametadata") + "=print:key=" + key + ":file=-";
  const CommandResult r = Shell("ffmpeg -nostdin -v error -copyts -i " + Quoted(path) + " -map 0:" + stream + ":0 -" +
                                (stream == "v" ? "vf " : "af ") + Quoted(graph) + " -f null -");
  std::vector<std::pair<double, double>> values;
  std::istringstream lines(r.output);
  std::string line;
  double time = 0;
  while (std::getline(lines, line)) {
    // Each printed frame's pts_time line comes before its key lines, so each value takes the time
    // of the last frame seen.
    if (const auto at = line.find("pts_time:"); at != std::string::npos) time = Number(line.substr(at + 9));
    // rfind at position 0 tests whether the line starts with "key=".
    if (line.rfind(key + "=", 0) == 0) {
      const std::string value = line.substr(key.size() + 1);
      // -inf (silence) is mapped to -1000 so that the value stays a finite number.
      values.emplace_back(time, value == "-inf" ? -1000.0 : Number(value));
    }
  }
  return values;
}

}  // namespace

SyncMarks FlashesAndBeeps(const std::string& path) {
  SyncMarks marks;
  const auto brightness = FrameValues(path, "v", "signalstats", "lavfi.signalstats.YAVG");
  for (std::size_t i = 1; i < brightness.size(); ++i)
    if (brightness[i].second - brightness[i - 1].second > 50) marks.flashes.push_back(brightness[i].first);
  // Where the sound rises above -30 dB after at least 5 ms below it, to the sample.
  for (const auto& [frameTime, end] : FrameValues(path, "a", "silencedetect=n=-30dB:d=0.005", "lavfi.silence_end"))
    marks.beeps.push_back(end);
  return marks;
}

}  // namespace media_testing
