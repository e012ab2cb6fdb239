// The progress wait on a real terminal: the key test, the terminal's settings, and signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "process.h"

namespace {

using testing_support::PtyProcess;
using testing_support::SameSettings;

// Path of the runner program, fixed when the tests are built.
const std::string kRunner = CONVERT_RUNNER;
// The progress text the runner prints at position zero of a three-second duration; the trailing
// space is part of the text being matched.
const std::string kText = "00:00:00.00 / 00:00:03.00 ";

// Each search resumes one character past the last match, so overlapping matches count: "aa" in
// "aaa" gives 2.
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

TEST(Terminal, EachProgressTextStartsAtColumnZero) {
  PtyProcess runner({kRunner, "aborts:5"});
  ASSERT_TRUE(runner.WaitFor("]"));
  // Run together with the next check: if all five texts are found and each has a carriage return
  // before it, then no text is printed without one.
  EXPECT_EQ(Count(runner.output(), "\r" + kText), 5u) << runner.output();
  EXPECT_EQ(Count(runner.output(), kText), 5u);
  EXPECT_TRUE(WIFEXITED(runner.Wait()));
}

TEST(Terminal, AKeyEndsTheWaitStaysUnreadAndTheSettingsComeBack) {
  PtyProcess runner({kRunner, "forever"});
  // Read before it starts: by the time "ready" is seen, the run may have taken the terminal.
  const termios before = runner.InitialSettings();
  ASSERT_TRUE(runner.WaitFor("ready"));
  ASSERT_TRUE(runner.WaitFor(kText + "\r" + kText));  // the key test has run once
  const termios during = runner.Settings();
  // Both canonical input and echo must be off together; either bit alone left on fails the check.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "single keys, not echoed, while the graph runs";

  runner.Type("k");
  ASSERT_TRUE(runner.WaitFor("]"));
  // pending=1 matches the single typed byte, which stays unread in the input.
  EXPECT_NE(runner.output().find("[result=0 stop=1 pending=1]"), std::string::npos) << runner.output();
  EXPECT_EQ(runner.output().find('k'), std::string::npos) << "the key is not echoed";
  const int status = runner.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(SameSettings(runner.Settings(), before));
}

TEST(Terminal, AKeyTypedBeforeTheRunEndsItAfterTheFirstText) {
  PtyProcess runner({kRunner, "forever", "--wait-for-typeahead"});
  // The newline makes two bytes waiting before the run starts, which pending=2 reports; only one
  // progress text is printed before the stop.
  runner.Type("q\n");
  ASSERT_TRUE(runner.WaitFor("]"));
  EXPECT_EQ(Count(runner.output(), kText), 1u) << runner.output();
  EXPECT_NE(runner.output().find("[result=0 stop=1 pending=2]"), std::string::npos) << runner.output();
  runner.Wait();
}

// Run once for each signal number given below.
class TerminationSignal : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignal, StopsTheGraphLikeAKeyThenEndsTheProcessByIt) {
  const int sig = GetParam();
  PtyProcess runner({kRunner, "forever"});
  // Read before it starts: by the time "ready" is seen, the run may have taken the terminal.
  const termios before = runner.InitialSettings();
  ASSERT_TRUE(runner.WaitFor("ready"));
  ASSERT_TRUE(runner.WaitFor(kText));

  runner.Signal(sig);
  // The output is read until it closes, before reaping, so the result line printed during the stop
  // is captured.
  runner.ReadToEnd();
  const int status = runner.Wait();

  EXPECT_NE(runner.output().find("[result=0 stop=1 pending=0]"), std::string::npos) << runner.output();
  // The process must die by the same signal it was sent, not exit normally after handling it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
  EXPECT_TRUE(SameSettings(runner.Settings(), before));
}

// sigabbrev_np gives the name without its "SIG" prefix, so the tests are named INT, TERM and HUP.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(NoTerminal, NoKeyIsEverSeenAndStandardInputIsLeftAlone) {
  // Standard input holds bytes but is not a terminal: pending=-1 reports that no key test ran, and
  // an offset of 0 shows none of the bytes were read.
  const auto result = testing_support::RunProgram({kRunner, "aborts:40"}, "typed ahead\n");
  EXPECT_EQ(Count(result.out, kText), 40u);
  EXPECT_NE(result.out.find("[result=0 stop=1 pending=-1]"), std::string::npos) << result.out;
  EXPECT_EQ(result.stdinOffset, 0);
  EXPECT_TRUE(result.Exited(0));
}

TEST(NoTerminal, SigtermStillStopsTheGraphFirst) {
  // Without a terminal the signal is the only way to end a graph that never completes.
  const std::string script =
      "\"" + kRunner + "\" forever & pid=$!; sleep 0.3; kill -TERM $pid; wait $pid; echo \" status=$?\"";
  // The shell reports a child killed by signal N as 128+N, so 143 is SIGTERM (15) ending the
  // runner after the graph stopped.
  const auto result = testing_support::RunProgram({"/bin/sh", "-c", script});
  EXPECT_NE(result.out.find("[result=0 stop=1 pending=-1]"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" status=143"), std::string::npos) << result.out;
}

}  // namespace
