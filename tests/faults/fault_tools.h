// What the fault tests share: a clip long enough to be caught mid-run, the program started in a folder,
// and what a folder holds afterwards.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace faults {

// A 60 s 640x480 AVI (MPEG-4 video, PCM sound), made once per test program; its length as the
// progress line shows it.
const std::string& LongClip();
inline constexpr double kLongClipSeconds = 60;
inline constexpr const char* kLongClipTotal = "00:01:00.00";

// The program's command line, run in `folder` with `args` as a user there would type them.
std::vector<std::string> VidmillIn(const testing_support::TempDir& folder, const std::vector<std::string>& args);
std::vector<std::string> VidmillIn(const std::string& folder, const std::vector<std::string>& args);

// Starts the program on a terminal once the test has read the terminal's settings: the shell waits for
// a line before it runs the program.
std::vector<std::string> AfterALine(std::vector<std::string> command);

// Waits until the progress line shows at least `seconds` converted; false when it never does.
bool WaitForPosition(testing_support::PtyProcess& program, double seconds);

// The last position the progress line showed, in seconds; -1 when none.
double LastPosition(const std::string& output);

std::set<std::string> FilesIn(const std::string& folder);

// The state letter of process `pid` as /proc shows it ('R', 'S', 'T' when stopped...); 0 when it is gone.
char ProcessState(int pid);

// Whether child `pid` ends (or has ended) within `time`; it is left to be reaped.
bool EndsWithin(int pid, std::chrono::milliseconds time);

// The open flags (as fdinfo gives them) of each descriptor process `pid` holds on the file `path`.
std::vector<int> OpenFlagsOn(int pid, const std::string& path);

// The names in `folder` of hidden files the writer makes for the output `name` (where the filesystem
// cannot make a file without a name).
std::set<std::string> HiddenFilesFor(const std::string& folder, const std::string& name);

// The new files being written in `folder` for the output `name`, by any process: hidden ones, and those
// that have no name yet (O_TMPFILE) in a process whose command line names that output (as the output,
// or as the input it is named after). Each is given as a /proc path it can be read or measured by.
std::vector<std::string> NewOutputsFor(const std::string& folder, const std::string& name);

// The environment that runs the program as on a filesystem that cannot make a file without a name
// (O_TMPFILE): its new output is then a hidden file.
std::vector<std::string> WithoutUnnamedFiles();

// A shell command that waits (up to 30 s) until the process $pid writes a new file for an output, named
// or hidden, then succeeds when it does: the run is under way.
std::string ShellWaitForNewOutput();

}  // namespace faults
