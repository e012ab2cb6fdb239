#include "console/console_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "console/termination_signals.h"

namespace console {
namespace {

// The keyboard: opened at the first key test and kept open until the process exits. Everything
// here may be used from a signal handler.
int g_keyboardFd = -1;
termios g_savedSettings{};
termios g_keySettings{};  // what the key mode set
volatile sig_atomic_t g_haveSaved = 0;
volatile sig_atomic_t g_keyModeOn = 0;

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether the terminal is still in the modes the key mode set. Another program on the same terminal
// at once (a second run started by xargs -P) may have changed them since, and put them back itself:
// the settings this process saved are then no longer the ones to come back.
bool StillInKeyMode() {
  termios current{};
  return ::tcgetattr(g_keyboardFd, &current) != 0 || SameModes(current, g_keySettings);
}

// Only the terminal's foreground process group may change its modes (anyone else is stopped by
// SIGTTOU for trying) or read its keys; a background job leaves both to the job that has them.
bool InForeground() { return g_keyboardFd >= 0 && ::tcgetpgrp(g_keyboardFd) == ::getpgrp(); }

// Puts the terminal in key mode or back to its saved settings; false when this process does not
// have the terminal in the foreground, and then leaves it alone.
bool SetKeyMode(bool on) {
  const int saved = errno;
  const bool foreground = InForeground();
  if (!foreground) {
    // Another job has the terminal, in the modes its shell set for it: they are not ours to restore.
    g_keyModeOn = 0;
  } else if ((g_keyModeOn != 0) != on) {
    if (g_haveSaved == 0 && ::tcgetattr(g_keyboardFd, &g_savedSettings) == 0) g_haveSaved = 1;
    if (g_haveSaved != 0 && on) {
      termios settings = g_savedSettings;
      settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      settings.c_iflag &= static_cast<tcflag_t>(~IXON);  // Ctrl-S and Ctrl-Q are keys, not flow control
      settings.c_cc[VMIN] = 1;
      settings.c_cc[VTIME] = 0;
      if (::tcsetattr(g_keyboardFd, TCSANOW, &settings) == 0) {
        ::tcgetattr(g_keyboardFd, &g_keySettings);  // as the terminal keeps them
        g_keyModeOn = 1;
      }
    } else if (g_haveSaved != 0) {
      if (!StillInKeyMode() || ::tcsetattr(g_keyboardFd, TCSANOW, &g_savedSettings) == 0) g_keyModeOn = 0;
    }
  }
  errno = saved;
  return foreground;
}

void OpenKeyboardOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_keyboardFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
}

// Whether a read from a terminal that gave `last` as its last byte has reached the end of a line.
bool EndsLine(int fd, unsigned char last) {
  if (last == '\n' || last == '\r') return true;
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return true;
  const auto ends = [&](int index) { return settings.c_cc[index] != _POSIX_VDISABLE && settings.c_cc[index] == last; };
  return ends(VEOL) || ends(VEOL2);
}

}  // namespace

void RestoreTerminal() { SetKeyMode(false); }

}  // namespace console

int _kbhit() {
  console::WatchTerminationSignals();
  console::OpenKeyboardOnce();
  if (console::PendingTerminationSignal() != 0) return 1;
  if (!console::SetKeyMode(true)) return 0;
  int pending = 0;
  if (::ioctl(console::g_keyboardFd, FIONREAD, &pending) != 0) return 0;
  return pending > 0 ? 1 : 0;
}

int _gettchar() {
  console::RestoreTerminal();
  const bool terminal = ::isatty(0) == 1;
  int first = EOF;
  for (;;) {
    if (console::PendingTerminationSignal() != 0) return EOF;
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return first;
    }
    // A terminal is read up to the end of a line, which is taken as one: a key still pending from
    // the key test became text of its own when line mode came back, and is not the Enter awaited.
    // Elsewhere only one byte is taken.
    unsigned char buffer[4096];
    const ssize_t n = ::read(0, buffer, terminal ? sizeof buffer : 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return first;
    if (first == EOF) first = buffer[0];
    if (!terminal || console::EndsLine(0, buffer[n - 1])) return first;
  }
}
