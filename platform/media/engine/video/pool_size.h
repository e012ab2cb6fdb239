// How many segments the video pool encodes at once: the cores this process may run on (its CPU
// affinity, so taskset and container limits count), or VIDMILL_WORKERS where it is set to a whole
// number from 1 to kMaxWorkers: for users who share a machine, and for tests that run a large
// server's pool on a small one. Any other value is ignored.
#pragma once

#include <optional>
#include <string_view>

namespace media::engine {

inline constexpr int kMaxWorkers = 1024;

int VideoWorkers();

// The pool's size a VIDMILL_WORKERS value asks for; none when it asks for nothing valid.
std::optional<int> WorkersAskedFor(std::string_view value);

}  // namespace media::engine
