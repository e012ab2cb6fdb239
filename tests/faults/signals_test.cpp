// Signals during a real conversion. SIGINT, SIGTERM and SIGQUIT (sent, or typed as the terminal's
// interrupt and quit keys) stop it as a key would: the output is finished (a valid file of what was
// converted), the process then ends by the signal, and the terminal is as it was. A signal ignored when
// the program started (nohup, a script's trap '') stays ignored. SIGKILL cannot be caught: the output's
// name still holds what it held, and the folder holds nothing more (the file being written has no name)
// or, on a filesystem that cannot make a file without a name, at most one hidden, unfinished file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using testing_support::PtyProcess;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

struct Stopping {
  const char* name;
  int sig;
  const char* typed;  // the terminal's key that sends it, or null: the signal is sent to the process
};

void PrintTo(const Stopping& s, std::ostream* os) { *os << s.name; }

class StoppingSignal : public ::testing::TestWithParam<Stopping> {};

TEST_P(StoppingSignal, FinishesWhatWasConvertedThenEndsByTheSignal) {
  const int sig = GetParam().sig;
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");

  std::vector<std::string> command = AfterALine(VidmillIn(dir, {"clip.avi"}));
  command.back() = "ulimit -c 0; " + command.back();  // a quit leaves no core file in the folder
  PtyProcess program(command);
  ASSERT_TRUE(program.WaitFor("ready\r\n"));
  const termios before = program.Settings();
  program.Type("\n");
  ASSERT_TRUE(WaitForPosition(program, 2)) << program.output();
  EXPECT_EQ(program.Settings().c_lflag & (ICANON | ECHO), 0u) << "the key mode is on while the graph runs";
  const double shown = LastPosition(program.output());

  if (GetParam().typed)
    program.Type(GetParam().typed);
  else
    program.Signal(sig);
  program.ReadToEnd();
  const int status = program.Wait();

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
  EXPECT_TRUE(testing_support::SameSettings(program.Settings(), before)) << "the terminal is as it was";
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv"}));

  const std::string output = dir / "clip.avi.wmv";
  const auto probed = media_testing::Probe(output);
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.formatName, "asf");
  ASSERT_EQ(probed.Count("video"), 1);
  ASSERT_EQ(probed.Count("audio"), 1);
  // The header tells the length that was written, not the input's.
  const double videoEnd = media_testing::StreamEnd(output, "video");
  EXPECT_GE(probed.duration, shown - 0.1);
  EXPECT_LT(probed.duration, kLongClipSeconds - 1) << "stopped mid-run";
  EXPECT_NEAR(probed.duration, videoEnd, 0.25);
  EXPECT_NEAR(media_testing::StreamEnd(output, "audio"), videoEnd, 0.5);
  EXPECT_NEAR(static_cast<double>(probed.Stream("video")->frames), videoEnd * 30, 2);
  EXPECT_EQ(media_testing::DecodeErrors(output), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppingSignal,
                         ::testing::Values(Stopping{"Sigint", SIGINT, nullptr}, Stopping{"Sigterm", SIGTERM, nullptr},
                                           Stopping{"CtrlC", SIGINT, "\x03"},
                                           Stopping{"CtrlBackslash", SIGQUIT, "\x1c"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second signal while the stopped run is still finishing its file ends the process at once, by that
// signal, with the terminal as it was. The output is a FIFO whose reader has stopped reading: finishing
// waits seconds for the reader to take what is left, as long as nobody asks again.
TEST(SecondSignal, WhileTheFileIsBeingFinishedEndsTheProcessAtOnce) {
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");
  const std::string output = dir / "clip.avi.wmv";
  ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
  const int reader = open(output.c_str(), O_RDONLY | O_NONBLOCK);  // open, never read
  ASSERT_GE(reader, 0);

  PtyProcess program(AfterALine(VidmillIn(dir, {"clip.avi"})));
  ASSERT_TRUE(program.WaitFor("ready\r\n"));
  const termios before = program.Settings();
  program.Type("\n");
  ASSERT_TRUE(program.WaitFor(kLongClipTotal)) << program.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the FIFO fills up

  program.Signal(SIGINT);
  EXPECT_FALSE(EndsWithin(program.pid(), std::chrono::milliseconds(1000))) << "finishing waits for the reader";
  program.Signal(SIGINT);
  EXPECT_TRUE(EndsWithin(program.pid(), std::chrono::milliseconds(1500))) << "the second signal ends it at once";
  program.ReadToEnd();
  const int status = program.Wait();
  close(reader);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_TRUE(testing_support::SameSettings(program.Settings(), before)) << "the terminal is as it was";
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv"})) << "nothing left beside";
  EXPECT_TRUE(fs::is_fifo(output));
}

// Started with the signal ignored, as nohup and a script's trap '' start it: the signal comes while it
// converts, and the conversion runs to its end.
struct Ignored {
  const char* name;
  const char* start;  // what the script puts before the program
  int sig;
};

void PrintTo(const Ignored& i, std::ostream* os) { *os << i.name; }

class IgnoredSignal : public ::testing::TestWithParam<Ignored> {};

TEST_P(IgnoredSignal, StaysIgnored) {
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");
  const std::string script = "cd " + media_testing::Quoted(dir.path()) + " || exit 1\n" + GetParam().start + " " +
                             media_testing::Quoted(VIDMILL) + " clip.avi > log.txt & pid=$!\n" +
                             ShellWaitForNewOutput() + " && echo mid-run\nkill -" + sigabbrev_np(GetParam().sig) +
                             " $pid; wait $pid; echo \"status=$?\"";

  const auto result = testing_support::RunProgram({"/bin/sh", "-c", script});

  EXPECT_EQ(result.out, "mid-run\nstatus=0\n");
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv", "log.txt"}));
  EXPECT_NEAR(media_testing::PictureSpan(dir / "clip.avi.wmv"), kLongClipSeconds, 0.1) << "converted to its end";
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal,
                         ::testing::Values(Ignored{"NohupHangup", "nohup", SIGHUP},
                                           Ignored{"TrappedInterrupt", "trap '' INT;", SIGINT},
                                           Ignored{"TrappedTerm", "trap '' TERM;", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether files without a name (O_TMPFILE) can be made in `folder`.
bool MakesUnnamedFiles(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

struct Kill {
  const char* name;
  bool hadOld;
  bool unnamedFiles;  // false: run as on a filesystem without O_TMPFILE
};

void PrintTo(const Kill& k, std::ostream* os) { *os << k.name; }

class Killed : public ::testing::TestWithParam<Kill> {};

TEST_P(Killed, LeavesTheOutputsNameAsItWas) {
  const bool hadOld = GetParam().hadOld;
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");
  const std::string old = "an older conversion's bytes\n";
  if (hadOld) WriteFile(dir / "clip.avi.wmv", old);

  PtyProcess program(VidmillIn(dir, {"clip.avi"}),
                     GetParam().unnamedFiles ? std::vector<std::string>{} : WithoutUnnamedFiles());
  ASSERT_TRUE(WaitForPosition(program, 2)) << program.output();
  program.Signal(SIGKILL);
  const int status = program.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  if (hadOld)
    EXPECT_EQ(ReadFile(dir / "clip.avi.wmv"), old);
  else
    EXPECT_FALSE(fs::exists(dir / "clip.avi.wmv"));
  const auto hidden = HiddenFilesFor(dir.path(), "clip.avi.wmv");
  if (GetParam().unnamedFiles && MakesUnnamedFiles(dir.path()))
    EXPECT_EQ(hidden.size(), 0u) << "the unfinished file had no name";
  else
    EXPECT_EQ(hidden.size(), 1u) << "the unfinished file is the one hidden file left";
  std::set<std::string> expected{"clip.avi"};
  if (hadOld) expected.insert("clip.avi.wmv");
  expected.insert(hidden.begin(), hidden.end());
  EXPECT_EQ(FilesIn(dir.path()), expected) << "nothing else";
}

INSTANTIATE_TEST_SUITE_P(Sigkill, Killed,
                         ::testing::Values(Kill{"NoOldFile", false, true}, Kill{"OverAnOldFile", true, true},
                                           Kill{"NoOldFileWithoutUnnamedFiles", false, false},
                                           Kill{"OverAnOldFileWithoutUnnamedFiles", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
