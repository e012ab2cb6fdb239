#include "engine/video/pool_size.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace media::engine {
namespace {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace

std::optional<int> WorkersAskedFor(std::string_view value) {
  int workers = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), workers);
  if (error != std::errc() || end != value.data() + value.size() || workers < 1 || workers > kMaxWorkers)
    return std::nullopt;
  return workers;
}

int VideoWorkers() {
  if (const char* value = std::getenv("VIDMILL_WORKERS"))
    if (const std::optional<int> workers = WorkersAskedFor(value)) return *workers;
  return UsableCores();
}

}  // namespace media::engine
