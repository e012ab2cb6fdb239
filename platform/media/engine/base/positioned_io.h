// Whole reads and writes at a place in a file, through interruptions and short transfers, for the
// files the engine goes back into (the output's header, the pool's spill file).
#pragma once

#include <cstdint>
#include <span>

#include "com/hresult.h"
#include "com/types.h"

namespace media::engine {

// E_UNEXPECTED when the file ends first.
HRESULT ReadAt(int fd, std::span<uint8_t> bytes, int64_t at);
HRESULT WriteAt(int fd, std::span<const uint8_t> bytes, int64_t at);

}  // namespace media::engine
