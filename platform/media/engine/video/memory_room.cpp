#include "engine/video/memory_room.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace media::engine {
namespace {

namespace fs = std::filesystem;

// A v1 limit this large (the kernel's "unlimited" rounded to its page size) is no limit.
constexpr uint64_t kNoLimit = uint64_t{1} << 60;

std::optional<uint64_t> Number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> FileText(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<uint64_t> FileNumber(const fs::path& path) {
  const std::optional<std::string> text = FileText(path);
  return text ? Number(*text) : std::nullopt;
}

// The value of `key` in a "key value" file (memory.stat), scaled by `unit`.
std::optional<uint64_t> KeyedNumber(const std::string& text, std::string_view key, uint64_t unit = 1) {
  std::istringstream lines(text);
  std::string name, value;
  while (lines >> name >> value) {
    if (name.ends_with(':')) name.pop_back();
    if (name == key)
      if (const std::optional<uint64_t> n = Number(value)) return *n * unit;
    std::getline(lines, value);  // the rest of the line (meminfo's "kB")
  }
  return std::nullopt;
}

// mountinfo's fields: id, parent, device, root, mount point, options, optional fields, "-", type,
// source, super options. Paths escape blanks as octal.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int c = 0;
      const auto [end, error] = std::from_chars(field.data() + i + 1, field.data() + i + 4, c, 8);
      if (error == std::errc() && end == field.data() + i + 4) {
        out += static_cast<char>(c);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The room under the limit of one group's folder, when it has one: the limit less what the group
// holds beyond its inactive file cache.
std::optional<uint64_t> RoomUnder(const fs::path& folder) {
  const bool v2 = fs::exists(folder / "memory.max");
  const std::optional<uint64_t> limit = FileNumber(folder / (v2 ? "memory.max" : "memory.limit_in_bytes"));
  if (!limit || *limit >= kNoLimit) return std::nullopt;  // "max", unreadable, or unlimited
  uint64_t used = FileNumber(folder / (v2 ? "memory.current" : "memory.usage_in_bytes")).value_or(0);
  if (const std::optional<std::string> stat = FileText(folder / "memory.stat"))
    if (const std::optional<uint64_t> cache = KeyedNumber(*stat, v2 ? "inactive_file" : "total_inactive_file"))
      used -= std::min(used, *cache);
  return *limit > used ? *limit - used : 0;
}

}  // namespace

std::vector<MemoryGroup> MemoryGroups(const MemoryFiles& files) {
  std::vector<MemoryGroup> groups;
  const std::optional<std::string> cgroups = FileText(files.cgroups);
  const std::optional<std::string> mounts = FileText(files.mountInfo);
  if (!cgroups || !mounts) return groups;

  // "0::/path" for v2; "n:controller,...:/path" for v1.
  std::optional<std::string> unified, memory;
  std::istringstream cgroupLines(*cgroups);
  for (std::string line; std::getline(cgroupLines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) unified = path;
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');)
      if (name == "memory") memory = path;
  }

  std::istringstream mountLines(*mounts);
  for (std::string line; std::getline(mountLines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; fields >> field;) f.push_back(field);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string& options = dash[3];
    std::optional<std::string> path;
    if (type == "cgroup2")
      path = unified;
    else if (type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos)
      path = memory;
    if (!path) continue;
    // The mount shows the hierarchy from `root` on; the group's path is counted from the top.
    const std::string root = Unescaped(f[3]);
    std::string rel = *path;
    if (root != "/" && (rel == root || rel.starts_with(root + "/"))) rel = rel.substr(root.size());
    const fs::path mount = Unescaped(f[4]);
    groups.push_back({(mount / fs::path(rel).relative_path()).lexically_normal(), mount, type == "cgroup2"});
    (type == "cgroup2" ? unified : memory).reset();  // each hierarchy once
  }
  return groups;
}

MemoryFiles SystemMemoryFiles() { return {"/proc/self/cgroup", "/proc/self/mountinfo", "/proc/meminfo"}; }

std::optional<uint64_t> MemoryRoom(const MemoryFiles& files) {
  std::optional<uint64_t> room;
  const auto least = [&room](std::optional<uint64_t> r) {
    if (r) room = std::min(room.value_or(*r), *r);
  };
  if (const std::optional<std::string> memInfo = FileText(files.memInfo))
    least(KeyedNumber(*memInfo, "MemAvailable", 1024));
  // The group's own limit and every enclosing one's, up to the hierarchy's top as mounted.
  for (const MemoryGroup& group : MemoryGroups(files)) {
    fs::path folder = group.folder;
    for (;;) {
      least(RoomUnder(folder));
      if (folder == group.mount || !folder.has_relative_path() || folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  }
  return room;
}

}  // namespace media::engine
