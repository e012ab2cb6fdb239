// The memory this process may still take before the kernel refuses it or kills the process: the room
// under each memory limit of the cgroups it runs in (cgroup v2 memory.max, v1 memory.limit_in_bytes,
// its own and every enclosing group's, less what each group already holds beyond the file cache the
// kernel can drop), and the machine's MemAvailable, whichever is least.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace media::engine {

// Where the facts are read from; tests point them at files of their own.
struct MemoryFiles {
  std::string cgroups;    // the process's groups, as /proc/self/cgroup lists them
  std::string mountInfo;  // where the cgroup hierarchies are mounted, as /proc/self/mountinfo lists them
  std::string memInfo;    // as /proc/meminfo
};

// The running process's own.
MemoryFiles SystemMemoryFiles();

// One cgroup hierarchy with a memory controller that the process is in: its group's folder, and where
// the hierarchy is mounted.
struct MemoryGroup {
  std::filesystem::path folder;
  std::filesystem::path mount;
  bool unified = false;  // cgroup v2
};

// The process's memory groups: its v2 group and its v1 memory controller's, where they are mounted.
std::vector<MemoryGroup> MemoryGroups(const MemoryFiles& files);

// Bytes the process may still take; none when no limit and no MemAvailable can be read.
std::optional<uint64_t> MemoryRoom(const MemoryFiles& files);

}  // namespace media::engine
