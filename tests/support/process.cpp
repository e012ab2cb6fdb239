/*
 * Starts a program under test in a forked child, either reading standard input from a file with
 * its output captured to files, or on a pseudo-terminal that the test drives. RunProgram blocks
 * until the child exits, then collects its output files and how far it read its input. PtyProcess
 * owns the master side. Its reads append to one output buffer, which WaitFor, WaitUntil and
 * ReadToEnd test against deadlines. Wait records the status once, so the destructor kills and
 * reaps only an unreaped child.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "temp_dir.h"

namespace testing_support {

bool ProcessResult::Exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool ProcessResult::KilledBy(int signal) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

namespace {

// The pointers point into the strings themselves, so they are valid only while those strings live;
// the trailing null is the terminator execv needs.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // The program starts as a login shell would start it, with no signal ignored or blocked, whatever
  // this test process has set for itself.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // putenv keeps the given pointer rather than a copy, which holds here because exec follows at
  // once.
  for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args = CStrings(argv);
  // execv does not search PATH, so argv[0] must be a path to the program.
  execv(args[0], args.data());
  // Reached only if exec failed; 127 is the status shells give a command that cannot be run.
  _exit(127);
}

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& env) {
  TempDir dir;
  const std::string in = dir / "stdin", out = dir / "stdout", err = dir / "stderr";
  WriteFile(in, input);
  // Child and parent share this open file's offset, so once the child exits, the parent's offset
  // shows how far it read.
  const int inFd = open(in.c_str(), O_RDONLY);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // no controlling terminal
    dup2(inFd, 0);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    Exec(argv, env);
  }
  ProcessResult result;
  // Retries while a signal interrupts the wait; any other failure leaves status at 0.
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  result.stdinOffset = lseek(inFd, 0, SEEK_CUR);
  close(inFd);
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  return result;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // openpty, then fork: the settings are read before the program can change them.
  int program = -1;
  if (openpty(&master_, &program, nullptr, nullptr, nullptr) < 0) throw std::runtime_error("openpty failed");
  tcgetattr(master_, &initial_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    // login_tty makes the slave the controlling terminal and standard input, output and error.
    if (login_tty(program) < 0) _exit(127);
    Exec(argv, env);
  }
  // With the parent's copy closed, reads on the master fail once the program's side is closed,
  // which ends ReadToEnd.
  close(program);
}

PtyProcess::~PtyProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  Hangup();
}

void PtyProcess::Hangup() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool PtyProcess::ReadSome(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  // Zero means the time ran out and a negative value means poll failed; either ends the reading.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the program has closed its side
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool PtyProcess::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&](const std::string& output) { return output.find(text) != std::string::npos; }, timeout);
}

bool PtyProcess::WaitUntil(const std::function<bool(const std::string& output)>& done,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(output_)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checks once more after the last read, so text that arrived just at the deadline still
    // counts.
    if (left.count() <= 0 || !ReadSome(left)) return done(output_);
  }
  return true;
}

void PtyProcess::ReadToEnd(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(left)) return;
  }
}

void PtyProcess::Type(const std::string& keys) {
  // A short write throws as well, so a caller never types only part of its keys.
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("cannot type into the terminal");
}

void PtyProcess::Signal(int sig) { kill(pid_, sig); }

int PtyProcess::Wait() {
  if (!reaped_) {
    // Status is cached, so later calls and the destructor do not wait on a child already reaped.
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

termios PtyProcess::Settings() const {
  termios settings{};
  tcgetattr(master_, &settings);
  return settings;
}

bool SameSettings(const termios& a, const termios& b) {
  // Terminal speeds are not compared, only the mode flags and control characters.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testing_support
