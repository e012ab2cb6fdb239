// Console input: the key test of a running program, and reading standard input.
//
// The key test looks at the console's own keyboard ("CONIN$", the controlling terminal), never at
// standard input. Whenever the process has the terminal in the foreground, the key test puts it in
// key mode: single keys without Enter, nothing echoed, no output flow control. The settings from
// before come back before standard input is read, while the process is stopped, and on every way
// out of the process. A background job sees no key and leaves the terminal alone. A terminating
// signal being watched for counts as a key press.
#pragma once

// Nonzero when a key press (or a terminating signal) is waiting; the key is left unread.
int _kbhit();

// Reads one character from standard input (on a terminal: up to the end of a line, giving its
// first character). EOF at end of input, or at once when a terminating signal is waiting.
int _gettchar();

namespace console {

// Gives the terminal back its settings from before the key mode, when this process has it in the
// foreground; the next key test in the foreground takes the key mode again.
void RestoreTerminal();

}  // namespace console
