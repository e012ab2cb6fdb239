// A desktop entry as a launcher (a file manager's "Open With") reads it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace desktop_testing {

// The keys of the file's [Desktop Entry] group, their values unescaped (\s \n \t \r \\).
std::map<std::string, std::string> ReadDesktopEntry(const std::string& path);

// The items of a list value ("a;b;").
std::vector<std::string> ListItems(const std::string& value);

// The command a launcher runs for an Exec value given one local file: the value split into arguments
// by its quoting rules (a double-quoted argument, with \" \` \$ \\ inside), %f and %F each the file's
// path, %% a percent sign. Throws on any other field code and on an unclosed quote.
std::vector<std::string> CommandFor(const std::string& exec, const std::string& file);

}  // namespace desktop_testing
