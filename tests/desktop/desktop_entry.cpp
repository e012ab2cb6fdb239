/*
 * Reads desktop entry files the way a launcher reads them. ReadDesktopEntry turns the [Desktop
 * Entry] group into a key-to-value map. ListItems splits a list value from that map on semicolons.
 * CommandFor splits an Exec value into arguments and puts the file's path in place of %f or %F.
 * Unescaped keeps any backslash pair it does not expand, so that quoting inside an Exec value
 * reaches CommandFor intact.
 */
#include "desktop_entry.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace desktop_testing {

namespace {

std::string Unescaped(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      default:
        text += '\\', text += value[i];  // \; and the like belong to lists
    }
  }
  return text;
}

}  // namespace

// Throws runtime_error when the file cannot be opened. For a key that appears twice, the last
// value is kept.
std::map<std::string, std::string> ReadDesktopEntry(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::map<std::string, std::string> keys;
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line;
      continue;
    }
    const std::size_t equals = line.find('=');
    // The group is compared as the whole header line, so keys count only while the last header
    // read was exactly "[Desktop Entry]"; lines without '=' are skipped.
    if (group != "[Desktop Entry]" || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    keys[key] = Unescaped(line.substr(start));
  }
  return keys;
}

// Empty items are dropped, so "a;b;" and "a;;b" both give {a, b}.
std::vector<std::string> ListItems(const std::string& value) {
  std::vector<std::string> items;
  std::istringstream in(value);
  std::string item;
  while (std::getline(in, item, ';'))
    if (!item.empty()) items.push_back(item);
  return items;
}

// A run of spaces never makes an empty argument. An empty pair of quotes does make one, because
// the quote marks the word as begun. The file's path is never split: "vidmill %f" with "/v/a
// b.mp4" gives {"vidmill", "/v/a b.mp4"}.
std::vector<std::string> CommandFor(const std::string& exec, const std::string& file) {
  std::vector<std::string> argv;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == ' ') {
      if (inWord) argv.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) ++i;
        word += exec[i];
      }
      // Reaching the end without a closing quote throws; otherwise i rests on the closing quote,
      // and the outer loop steps past it.
      if (i == exec.size()) throw std::runtime_error("an unclosed quote in Exec: " + exec);
    } else if (c == '%') {
      // A '%' that ends the value reads as the code '\0', which falls through to the throw.
      const char code = i + 1 < exec.size() ? exec[++i] : '\0';
      if (code == 'f' || code == 'F')
        word += file;
      else if (code == '%')
        word += '%';
      else
        throw std::runtime_error(std::string("a field code this launcher does not expand: %") + code);
    } else {
      word += c;
    }
  }
  if (inWord) argv.push_back(word);
  return argv;
}

}  // namespace desktop_testing
