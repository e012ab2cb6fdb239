// The pool's size: cores, VIDMILL_WORKERS and the memory the process may use, decided from facts
// (PoolSize), and the memory read from cgroup and meminfo files laid out here as the kernel shows them.
#include "engine/video/pool_size.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/video/memory_room.h"
#include "temp_dir.h"

namespace media::engine {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Both constants are uint64_t, so products such as 24 * GB are computed in 64 bits; 1u << 30 still
// fits in an unsigned int before it widens.
constexpr uint64_t MB = 1u << 20;
constexpr uint64_t GB = 1u << 30;

TEST(PoolSize, CoresOrAskedBoundedByMemory) {
  const struct {
    const char* name;
    // The cases bear out this order for the facts: cores, workers asked for, memory room, cost of
    // one worker, cost beside the pool.
    PoolFacts facts;
    // Worked case "cores, room for three": (80 + 150 + 49 - 80) MB room left after the cost beside
    // the pool, divided by 50 MB a worker, is 3.98, so 3 workers; a room below the cost beside the
    // pool still gives 1.
    int workers;
  } cases[] = {
      {"cores, memory unknown", {8, std::nullopt, std::nullopt, 50 * MB, 80 * MB}, 8},
      {"asked, memory unknown", {2, 64, std::nullopt, 50 * MB, 80 * MB}, 64},
      {"cores, room for all", {8, std::nullopt, 24 * GB, 50 * MB, 80 * MB}, 8},
      {"cores, room for three", {8, std::nullopt, 80 * MB + 3 * 50 * MB + 49 * MB, 50 * MB, 80 * MB}, 3},
      {"asked beyond the room", {2, 64, 1 * GB, 250 * MB, 90 * MB}, 3},
      {"asked within the room", {64, 4, 1 * GB, 100 * MB, 90 * MB}, 4},
      {"room for none still runs one", {8, std::nullopt, 10 * MB, 50 * MB, 80 * MB}, 1},
      {"no room at all still runs one", {8, 16, 0, 50 * MB, 80 * MB}, 1},
      {"a cost of nothing is no bound", {8, std::nullopt, 0, 0, 0}, 8},
      {"never fewer than one core", {0, std::nullopt, std::nullopt, 0, 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(PoolSize(c.facts), c.workers) << c.name;
}

// A worker costs with its pictures: a 4K one four times a 1080p one, a 10-bit source's more than an
// 8-bit one's; under 1 GiB a 4K source gets a few workers, a 1080p one several, a tiny one all asked.
TEST(PoolSize, WorkersForTheirPictureSize) {
  // A 4K picture has four times the pixels of a 1080p one, hence the ratio near 4.0 checked below.
  const uint64_t hd = WorkerCost(1920, 1080, AV_PIX_FMT_YUV420P);
  const uint64_t uhd = WorkerCost(3840, 2160, AV_PIX_FMT_YUV420P);
  EXPECT_GT(hd, 40 * MB);
  EXPECT_LT(hd, 80 * MB);
  EXPECT_NEAR(static_cast<double>(uhd) / hd, 4.0, 0.2);
  EXPECT_GT(WorkerCost(1920, 1080, AV_PIX_FMT_YUV420P10LE), hd);
  const auto underOneGiB = [](int w, int h) {
    // Two cores, 64 workers asked for and 1 GiB of room: the memory, not the cores or the request,
    // sets the count for large pictures.
    return PoolSize({2, 64, 1 * GB, WorkerCost(w, h, AV_PIX_FMT_YUV420P), CostBesideThePool(w, h, AV_PIX_FMT_YUV420P)});
  };
  const int uhdWorkers = underOneGiB(3840, 2160);
  EXPECT_GE(uhdWorkers, 2);
  // The chosen workers and the cost beside the pool must fit in the same 1 GiB the count was
  // computed from.
  EXPECT_LE(uhdWorkers * uhd + CostBesideThePool(3840, 2160, AV_PIX_FMT_YUV420P), 1 * GB);
  EXPECT_GT(underOneGiB(1920, 1080), uhdWorkers);
  // A 64x48 picture costs so little that the 64 asked for all fit.
  EXPECT_EQ(underOneGiB(64, 48), 64);
}

// A tree of files as the kernel shows them: /proc/self/cgroup, /proc/self/mountinfo, /proc/meminfo,
// and the cgroup folders under their mount points.
class MemoryFilesTree {
 public:
  explicit MemoryFilesTree(const TempDir& dir) : root_(dir.path()) {}

  void Cgroups(const std::string& text) { Write("cgroup", text); }
  // MemFree is set far below MemAvailable, so a room equal to MemAvailable (2 GiB for 2 * 1024 *
  // 1024 kB) shows which field was read.
  void MeminfoAvailableKb(uint64_t kb) {
    Write("meminfo", "MemTotal:       24683520 kB\nMemFree:        1000 kB\nMemAvailable:   " + std::to_string(kb) +
                         " kB\nBuffers:           0 kB\n");
  }
  // A mountinfo line for a hierarchy of that type mounted at `mount` (below the tree) from `root`.
  void Mount(const std::string& type, const std::string& options, const std::string& mount,
             const std::string& root = "/") {
    // Mountinfo's layout: ids, device, the root within the hierarchy, the absolute mount point
    // under the tree, mount options, the "-" separator, then type, source and super options; the
    // hierarchy's type doubles as its source.
    mountinfo_ += "30 24 0:26 " + root + " " + (root_ / mount).string() + " rw,nosuid - " + type + " " + type + " " +
                  options + "\n";
    // The whole file is rewritten on each call, so every mount added so far stays in it, behind a
    // first line for a non-cgroup root filesystem.
    Write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n" + mountinfo_);
  }
  void File(const std::string& path, const std::string& text) {
    // Cgroup folders nest, as in "sys/fs/cgroup/user.slice/job", and must exist before the file is
    // written.
    std::filesystem::create_directories((root_ / path).parent_path());
    Write(path, text);
  }
  MemoryFiles Files() const {
    // The order here is cgroup, mountinfo, meminfo.
    return {(root_ / "cgroup").string(), (root_ / "mountinfo").string(), (root_ / "meminfo").string()};
  }

 private:
  void Write(const std::string& path, const std::string& text) { WriteFile((root_ / path).string(), text); }
  std::filesystem::path root_;
  std::string mountinfo_;
};

TEST(MemoryRoom, TheLeastOfEveryLimitAndMemAvailable) {
  const struct {
    const char* name;
    void (*lay)(MemoryFilesTree&);
    std::optional<uint64_t> room;
  } cases[] = {
      {"MemAvailable alone",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/\n");
         t.MeminfoAvailableKb(2 * 1024 * 1024);
       },
       2 * GB},
      {"nothing readable", [](MemoryFilesTree&) {}, std::nullopt},
      {"v2 limit less what the group holds beyond its inactive file cache",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/user.slice/job\n");
         t.MeminfoAvailableKb(20 * 1024 * 1024);
         t.Mount("cgroup2", "rw,nsdelegate", "sys/fs/cgroup");
         // Room: 1 GiB limit less 300 MB current plus 200 MB inactive file cache, that is 1 GiB
         // less the 100 MB the group holds.
         t.File("sys/fs/cgroup/user.slice/job/memory.max", "1073741824\n");
         t.File("sys/fs/cgroup/user.slice/job/memory.current", "314572800\n");
         t.File("sys/fs/cgroup/user.slice/job/memory.stat", "anon 104857600\ninactive_file 209715200\nactive_file 0\n");
       },
       1 * GB - 100 * MB},
      {"v2 \"max\" is no limit; an enclosing group's is",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/a/b\n");
         t.MeminfoAvailableKb(20 * 1024 * 1024);
         t.Mount("cgroup2", "rw", "cg");
         // "max" at the inner group: the bound comes from its parent, 512 MiB less its 100 MB
         // current.
         t.File("cg/a/b/memory.max", "max\n");
         t.File("cg/a/b/memory.current", "0\n");
         t.File("cg/a/memory.max", "536870912\n");
         t.File("cg/a/memory.current", "104857600\n");
       },
       512 * MB - 100 * MB},
      {"v2 mounted from the container's own group (root field)",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/docker/abc\n");
         t.MeminfoAvailableKb(20 * 1024 * 1024);
         // The mount's root field is the container's own group, so /docker/abc maps to the mount
         // point itself and its files sit directly there.
         t.Mount("cgroup2", "rw", "sys/fs/cgroup", "/docker/abc");
         t.File("sys/fs/cgroup/memory.max", "268435456\n");
         t.File("sys/fs/cgroup/memory.current", "0\n");
       },
       256 * MB},
      {"v1 memory controller among others",
       [](MemoryFilesTree& t) {
         t.Cgroups("5:cpu,cpuacct:/x\n4:memory:/job\n0::/\n");
         t.MeminfoAvailableKb(20 * 1024 * 1024);
         t.Mount("cgroup", "rw,cpu,cpuacct", "cg/cpu");
         t.Mount("cgroup", "rw,memory", "cg/memory");
         // This hierarchy carries cpu,cpuacct, so its limit of 1 byte must not be read as a memory
         // limit.
         t.File("cg/cpu/x/memory.limit_in_bytes", "1\n");  // not the memory controller's
         t.File("cg/memory/job/memory.limit_in_bytes", "1073741824\n");
         t.File("cg/memory/job/memory.usage_in_bytes", "209715200\n");
         t.File("cg/memory/job/memory.stat", "cache 0\ntotal_inactive_file 104857600\n");
         // The root group's near-2^63 limit must not bound the room below the job's 1 GiB less 100
         // MB.
         t.File("cg/memory/memory.limit_in_bytes", "9223372036854771712\n");  // unlimited
       },
       1 * GB - 100 * MB},
      {"MemAvailable below the limit",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/job\n");
         // 300 MB of MemAvailable is below the group's 1 GiB room, so it is the answer.
         t.MeminfoAvailableKb(300 * 1024);
         t.Mount("cgroup2", "rw", "cg");
         t.File("cg/job/memory.max", "1073741824\n");
         t.File("cg/job/memory.current", "0\n");
       },
       300 * MB},
      {"a group already over its limit has no room",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/job\n");
         t.MeminfoAvailableKb(20 * 1024 * 1024);
         t.Mount("cgroup2", "rw", "cg");
         t.File("cg/job/memory.max", "104857600\n");
         // Current exceeds the limit by 100 MB; the room is 0, not a wrapped-around huge number.
         t.File("cg/job/memory.current", "209715200\n");
       },
       0},
      {"a mount point with a blank in it",
       [](MemoryFilesTree& t) {
         t.Cgroups("0::/job\n");
         t.MeminfoAvailableKb(20 * 1024 * 1024);
         // Mountinfo escapes a blank in a path as \040, while the folder on disk, written below,
         // has a real blank.
         t.Mount("cgroup2", "rw", "my\\040cg");
         t.File("my cg/job/memory.max", "104857600\n");
         t.File("my cg/job/memory.current", "0\n");
       },
       100 * MB},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh directory, so no file laid by one case is seen by the next.
    TempDir dir;
    MemoryFilesTree tree(dir);
    c.lay(tree);
    EXPECT_EQ(MemoryRoom(tree.Files()), c.room) << c.name;
  }
}

}  // namespace
}  // namespace media::engine
