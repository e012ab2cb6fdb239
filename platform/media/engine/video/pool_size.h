// How many segments the video pool encodes at once. The one rule, in PoolSize:
//
//   1. the cores this process may run on (its CPU affinity, so taskset and container limits count),
//   2. or, where VIDMILL_WORKERS is set to a whole number from 1 to kMaxWorkers, that number (for users
//      who share a machine, and for tests that run a large server's pool on a small one; any other
//      value is ignored),
//   3. and never more workers than the memory the process may use holds: the room left under its
//      cgroup's limits and the machine's MemAvailable (memory_room.h), less what the conversion needs
//      beside the pool, over what one worker costs at the input's picture size. One worker always.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace media::engine {

inline constexpr int kMaxWorkers = 1024;

// What the pool's size is decided from.
struct PoolFacts {
  int cores = 1;
  std::optional<int> asked;            // VIDMILL_WORKERS
  std::optional<uint64_t> memoryRoom;  // bytes the process may still take; none when unknown
  uint64_t workerCost = 0;             // what each worker holds at its peak
  uint64_t besideThePool = 0;          // what the rest of the conversion still takes
};

// The pool's size from those facts: the rule above.
int PoolSize(const PoolFacts& facts);

// The pool's size a VIDMILL_WORKERS value asks for; none when it asks for nothing valid.
std::optional<int> WorkersAskedFor(std::string_view value);

// What one worker holds at its peak for pictures of that size as the source stores them: its decoder's
// pictures (reference and reordered ones), the encoder's, the converted picture and those queued for
// a worker's encoding thread, its share of the encoded pictures waiting for their turn in the hand-off
// and of the source's packets in the log, measured at 1080p and 4K.
uint64_t WorkerCost(int width, int height, AVPixelFormat sourceFormat);
// What the conversion takes beside the pool, for pictures of that size.
uint64_t CostBesideThePool(int width, int height, AVPixelFormat sourceFormat);

// The pool's size for this process and a source of that picture size: the cores, VIDMILL_WORKERS and
// the memory it may use, read from the system.
int VideoWorkers(int width, int height, AVPixelFormat sourceFormat);

}  // namespace media::engine
