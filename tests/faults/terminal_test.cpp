// The program on a terminal as users run it: as a job of an interactive shell (in the background,
// brought to the foreground, suspended and continued, left running when the terminal closes), and
// the terminal's flow-control keys, which are keys like any other while it converts.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "fault_tools.h"
#include "media_tools.h"

namespace faults {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing_support::PtyProcess;
using testing_support::TempDir;

// bash with job control on a terminal of its own, in a folder, typed into as a user would.
class Shell {
 public:
  explicit Shell(const std::string& folder)
      : terminal_({"/bin/bash", "--norc", "--noprofile", "-i"}, {"PS1=$ ", "HISTFILE=", "TERM=dumb"}) {
    Run("cd " + media_testing::Quoted(folder));
  }
  ~Shell() { terminal_.Hangup(); }  // bash passes the hang-up on to its jobs

  // Types `command` followed by an echo of `value`; returns a ticket for Await.
  int Send(const std::string& command, const std::string& value) {
    terminal_.Type(command + " echo \"<" + std::to_string(++sent_) + "\"\"=" + value + ">\"\n");
    return sent_;
  }
  // The value echoed for a ticket, once shown; "" when it is not shown in time. (The typed command is
  // echoed too, but without the "=" right after the number.)
  std::string Await(int ticket, seconds timeout = seconds(120)) {
    const std::regex shown("<" + std::to_string(ticket) + "=([^>]*)>");
    std::smatch match;
    const bool seen = terminal_.WaitUntil(
        [&](const std::string& output) { return std::regex_search(output, match, shown); }, timeout);
    return seen ? std::string(match[1]) : "";
  }

  // Runs a command line; its exit status (-1 when it does not end in time).
  int Run(const std::string& command) { return Number(Await(Send(command + ";", "$?"))); }
  // Starts a command as a background job; its process.
  int Start(const std::string& command) { return Number(Await(Send(command + " &", "$!"))); }
  // What the shell makes of `value`, as "$(stty -g)".
  std::string Value(const std::string& value) { return Await(Send("", value)); }
  static int Number(const std::string& shown) { return shown.empty() ? -1 : std::stoi(shown); }

  PtyProcess& terminal() { return terminal_; }

 private:
  PtyProcess terminal_;
  int sent_ = 0;
};

std::string Vidmill() { return media_testing::Quoted(VIDMILL); }

// Whether the job converts on its own while it is in the background: its new output grows past
// 2 MB; false as soon as it is stopped.
bool ConvertsInTheBackground(int pid, const TempDir& dir) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < deadline && ProcessState(pid) != 'T') {
    for (const std::string& output : NewOutputsFor(dir.path(), "clip.avi.wmv")) {
      std::error_code error;
      if (fs::file_size(output, error) > 2 * 1024 * 1024) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until the program on the terminal has put it in key mode: single keys, no flow control.
bool KeyModeOn(PtyProcess& terminal) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const termios settings = terminal.Settings();
    if ((settings.c_lflag & ICANON) == 0 && (settings.c_iflag & IXON) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A conversion ended early by a key: finished, playable, shorter than the clip.
void ExpectEndedEarly(const std::string& output) {
  const auto probed = media_testing::Probe(output);
  ASSERT_TRUE(probed.ok);
  EXPECT_EQ(probed.formatName, "asf");
  EXPECT_LT(media_testing::PictureSpan(output), kLongClipSeconds - 1) << "stopped mid-run";
  EXPECT_EQ(media_testing::DecodeErrors(output), "");
}

class ShellJob : public ::testing::Test {
 protected:
  void SetUp() override { fs::copy_file(LongClip(), dir_ / "clip.avi"); }

  // Brings the shell's job to the foreground, where it takes the terminal's key mode again; a key
  // ends it with 0, its output finished, and the terminal has the settings it had before (`settings`).
  void ExpectAKeyInTheForegroundEndsIt(Shell& shell, const std::string& settings) {
    const int fg = shell.Send("fg;", "$?");
    ASSERT_TRUE(KeyModeOn(shell.terminal())) << shell.terminal().output();
    shell.terminal().Type(" ");  // a key; left unread, it is a blank before the shell's next command

    EXPECT_EQ(shell.Await(fg), "0");
    EXPECT_EQ(shell.Value("$(stty -g)"), settings) << "the terminal is as it was";
    ExpectEndedEarly(dir_ / "clip.avi.wmv");
  }

  TempDir dir_;
};

TEST_F(ShellJob, InTheBackgroundRunsToItsEndAndSeesNoKey) {
  Shell shell(dir_.path());
  const int job = shell.Start(Vidmill() + " clip.avi > log.txt");
  const int waited = shell.Send("wait " + std::to_string(job) + ";", "$?");
  shell.terminal().Type(":\n");  // a whole line waits on the terminal while the job runs

  EXPECT_EQ(shell.Await(waited), "0") << "150: stopped by SIGTTOU";
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv", "log.txt"}));
  EXPECT_GT(LastPosition(testing_support::ReadFile(dir_ / "log.txt")), 0);
  EXPECT_NEAR(media_testing::PictureSpan(dir_ / "clip.avi.wmv"), kLongClipSeconds, 0.1) << "to its end";
}

TEST_F(ShellJob, BroughtToTheForegroundTakesKeysAgain) {
  Shell shell(dir_.path());
  const std::string settings = shell.Value("$(stty -g)");
  const int job = shell.Start(Vidmill() + " clip.avi > log.txt");
  ASSERT_TRUE(ConvertsInTheBackground(job, dir_)) << shell.terminal().output();

  ExpectAKeyInTheForegroundEndsIt(shell, settings);
}

TEST_F(ShellJob, SuspendedContinuesInTheBackgroundThenTakesKeysInTheForeground) {
  Shell shell(dir_.path());
  const std::string settings = shell.Value("$(stty -g)");
  const int run = shell.Send(Vidmill() + " clip.avi;", "$?");
  ASSERT_TRUE(WaitForPosition(shell.terminal(), 1)) << shell.terminal().output();
  shell.terminal().Type("\x1a");  // the suspend key
  ASSERT_EQ(shell.Await(run), "148") << "stopped by SIGTSTP";
  const int job = Shell::Number(shell.Value("$(jobs -p %1)"));
  EXPECT_EQ(ProcessState(job), 'T');

  // In the background it goes on converting, its progress still shown on the terminal.
  const double stoppedAt = LastPosition(shell.terminal().output());
  ASSERT_EQ(shell.Run("bg"), 0);
  shell.terminal().WaitUntil(
      [&](const std::string& output) { return LastPosition(output) >= stoppedAt + 1 || ProcessState(job) == 'T'; },
      seconds(60));
  ASSERT_GE(LastPosition(shell.terminal().output()), stoppedAt + 1) << shell.terminal().output();

  ExpectAKeyInTheForegroundEndsIt(shell, settings);
}

// Two runs on one terminal at once, both in the foreground (a subshell's &, xargs -P): the second
// starts while the first has the terminal in key mode, and the first ends before it. The second then
// does not put back the key mode it found: the terminal ends as it was.
TEST_F(ShellJob, TwoRunsAtOnceLeaveTheTerminalAsItWas) {
  Shell shell(dir_.path());
  const std::string settings = shell.Value("$(stty -g)");
  const int both = shell.Send("(" + Vidmill() + " clip.avi -o first.wmv & echo \"<first\"\"=$!>\"; sleep 1; " +
                                  Vidmill() + " clip.avi -o second.wmv; wait);",
                              "$?");
  std::smatch shown;
  const std::regex firstPid("<first=([0-9]+)>");
  ASSERT_TRUE(shell.terminal().WaitUntil([&](const std::string& output) {
    return std::regex_search(output, shown, firstPid);
  })) << shell.terminal().output();
  const int first = std::stoi(shown[1]);
  ASSERT_TRUE(KeyModeOn(shell.terminal())) << shell.terminal().output();
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (NewOutputsFor(dir_.path(), "second.wmv").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(WaitForPosition(shell.terminal(), 2)) << "the second has tested for a key";

  // The first ends, and gives the terminal back its settings. (SIGTERM: a shell without job control
  // starts what it puts in the background with SIGINT ignored.)
  ASSERT_EQ(kill(first, SIGTERM), 0);
  const auto gone = std::chrono::steady_clock::now() + seconds(30);  // not this process's child: watched in /proc
  while (ProcessState(first) != 0 && ProcessState(first) != 'Z' && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(ProcessState(first) == 0 || ProcessState(first) == 'Z') << "the first run did not end";
  shell.terminal().Type(" ");  // the second ends by a key

  EXPECT_EQ(shell.Await(both), "0");
  EXPECT_EQ(shell.Value("$(stty -g)"), settings) << "the terminal is as it was";
}

TEST_F(ShellJob, StartedWithNohupOutlivesItsTerminal) {
  // The job's shell goes with the terminal; this test process then takes the job as its child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int job = 0;
  {
    Shell shell(dir_.path());
    job = shell.Start("nohup " + Vidmill() + " clip.avi > log.txt 2>&1");
    ASSERT_TRUE(ConvertsInTheBackground(job, dir_)) << shell.terminal().output();
    shell.terminal().Hangup();
    shell.terminal().Wait();
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  while (waitpid(job, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  prctl(PR_SET_CHILD_SUBREAPER, 0);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(FilesIn(dir_.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv", "log.txt"}));
  EXPECT_NEAR(media_testing::PictureSpan(dir_ / "clip.avi.wmv"), kLongClipSeconds, 0.1) << "to its end";
}

// Ctrl-S and Ctrl-Q are keys while the program converts: the terminal's output flow control is off
// then, and its settings come back afterwards.
struct FlowKey {
  const char* name;
  const char* typed;
};

void PrintTo(const FlowKey& k, std::ostream* os) { *os << k.name; }

class FlowControlKey : public ::testing::TestWithParam<FlowKey> {};

TEST_P(FlowControlKey, EndsTheRunLikeAnyKey) {
  TempDir dir;
  fs::copy_file(LongClip(), dir / "clip.avi");
  PtyProcess program(AfterALine(VidmillIn(dir, {"clip.avi"})));
  ASSERT_TRUE(program.WaitFor("ready\r\n"));
  const termios before = program.Settings();
  program.Type("\n");
  ASSERT_TRUE(WaitForPosition(program, 2)) << program.output();
  EXPECT_EQ(program.Settings().c_iflag & IXON, 0u) << "no output flow control while the wait runs";

  program.Type(GetParam().typed);
  program.ReadToEnd();
  ASSERT_TRUE(EndsWithin(program.pid(), seconds(5))) << "the progress line froze: " << program.output();
  const int status = program.Wait();

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(testing_support::SameSettings(program.Settings(), before)) << "the terminal is as it was";
  EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"clip.avi", "clip.avi.wmv"}));
  ExpectEndedEarly(dir / "clip.avi.wmv");
}

INSTANTIATE_TEST_SUITE_P(Keys, FlowControlKey, ::testing::Values(FlowKey{"CtrlS", "\x13"}, FlowKey{"CtrlQ", "\x11"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
