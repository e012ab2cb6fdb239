// A folder of files converted at once, as the README shows it: xargs running several vidmill
// processes side by side, each one's exit status telling its file's fate.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_tools.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using media_testing::MakeMedia;
using media_testing::Quoted;
using testing_support::ReadFile;
using testing_support::TempDir;

const std::string kVidmill = VIDMILL;

struct BatchResult {
  bool finished = false;  // false: still running at the deadline, and killed
  int status = 0;         // as waitpid reports it
  std::string out, err;
};

// Runs a shell script in a session of its own (no terminal), its standard input a pipe that stays
// open and never carries a byte, as a batch's input may be; a process that read it would wait for ever.
// Past the deadline everything the script started is killed.
BatchResult RunBatch(const std::string& script, std::chrono::seconds deadline) {
  TempDir logs;
  const std::string out = logs / "stdout", err = logs / "stderr";
  int silent[2];
  if (pipe(silent) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    dup2(silent[0], 0);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    close(silent[0]);
    close(silent[1]);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(silent[0]);

  BatchResult result;
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!(result.finished = waitpid(pid, &result.status, WNOHANG) == pid)) {
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      waitpid(pid, &result.status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(silent[1]);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

struct Input {
  std::string name;
  double seconds;
  std::string codecs;  // ffmpeg's arguments for the encoding
};

// Short files of the kinds a folder of videos holds.
const std::vector<Input> kInputs = {
    {"a.avi", 1.0, "-c:v mpeg4 -c:a pcm_s16le"},
    {"b.mp4", 1.5, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac"},
    {"c.mkv", 2.0, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a libvorbis"},
    {"d.mov", 1.0, "-c:v mjpeg -c:a pcm_s16le"},
    {"e.mp4", 2.0, "-c:v mpeg4 -c:a aac"},
    {"f.avi", 1.5, "-c:v mjpeg -c:a libmp3lame"},
    {"g.mkv", 1.0, "-c:v mpeg4 -c:a libmp3lame"},
};
const std::string kNotMedia = "h.avi";
const std::string kNotMediaReport =
    "FAILED in pGraph->AddSourceFilter(T2W(lpszInFileName), L\"Source Filter\", &pSrc)! hr=0x80040240\r\r\n";

TEST(Batch, XargsConvertsAFolderFourAtATimeAndEachRunTellsItsFilesFate) {
  TempDir dir;
  std::set<std::string> expected;  // what the folder holds afterwards
  std::set<std::string> fates;     // what the batch prints: each run's exit status and its file
  for (const Input& input : kInputs) {
    const std::string d = std::to_string(input.seconds);
    MakeMedia("-f lavfi -i testsrc2=size=320x240:rate=30:duration=" + d +
                  " -f lavfi -i sine=frequency=440:duration=" + d + " -ac 2 " + input.codecs,
              dir / input.name);
    expected.insert({input.name, input.name + ".wmv", input.name + ".log"});
    fates.insert("0 ./" + input.name);
  }
  testing_support::WriteFile(dir / kNotMedia, "a download that never finished\n");
  expected.insert({kNotMedia, kNotMedia + ".log"});
  fates.insert("255 ./" + kNotMedia);

  // The README's xargs command over this folder's kinds of file, with four jobs and this build's vidmill
  // as the shell's $0.
  const BatchResult batch = RunBatch(
      "cd " + Quoted(dir.path().string()) +
          " && find . -type f \\( -name '*.avi' -o -name '*.mp4' -o -name '*.mkv' -o -name '*.mov' \\) -print0 |"
          " xargs -0 -n 1 -P 4 sh -c '\"$0\" \"$1\" >\"$1.log\"; echo \"$? $1\"' " +
          Quoted(kVidmill),
      std::chrono::seconds(180));

  ASSERT_TRUE(batch.finished) << "a run waited on the batch's standard input; so far:\n" << batch.out;
  EXPECT_TRUE(WIFEXITED(batch.status) && WEXITSTATUS(batch.status) == 0) << batch.status << "\n" << batch.err;
  EXPECT_EQ(batch.err, "");
  EXPECT_EQ(Lines(batch.out), fates);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, expected) << "every good file converted, nothing else written, no hidden file left";

  EXPECT_EQ(ReadFile(dir / (kNotMedia + ".log")), kNotMediaReport);
  for (const Input& input : kInputs) {
    SCOPED_TRACE(input.name);
    const std::string output = dir / (input.name + ".wmv");
    const auto probed = media_testing::Probe(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.formatName, "asf");
    ASSERT_EQ(probed.Count("video"), 1);
    ASSERT_EQ(probed.Count("audio"), 1);
    EXPECT_EQ(probed.Stream("video")->codecName, "wmv2");
    EXPECT_EQ(probed.Stream("video")->frames, std::lround(input.seconds * 30)) << "the whole file";
    EXPECT_EQ(probed.Stream("audio")->codecName, "wmav2");
    EXPECT_EQ(media_testing::DecodeErrors(output), "");
  }
}

}  // namespace
