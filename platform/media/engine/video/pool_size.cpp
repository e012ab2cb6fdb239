#include "engine/video/pool_size.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "engine/video/memory_room.h"

namespace media::engine {
namespace {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

// One picture as the worker's decoder stores it or its encoder takes it, whichever is larger.
uint64_t PictureBytes(int width, int height, AVPixelFormat sourceFormat) {
  const int encoded = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  const int decoded = sourceFormat == AV_PIX_FMT_NONE ? 0 : av_image_get_buffer_size(sourceFormat, width, height, 1);
  return static_cast<uint64_t>(std::max({encoded, decoded, 0}));
}

// Measured with heaptrack at 1080p and 4K H.264: a worker's decoder holds about 7 pictures with their
// side data, its encoder 3 and its contexts, the converted and queued pictures up to 4; what it reads
// ahead and what waits for its turn beyond that goes to the pool's file (spill_file.h), not memory.
constexpr uint64_t kWorkerPictures = 16;
constexpr uint64_t kWorkerFixed = 2u << 20;
// Beside the pool: the chain's own encoder, the sound and the pictures the writer holds while one
// waits for the other, the queues from the source.
constexpr uint64_t kBesidePictures = 4;
constexpr uint64_t kBesideFixed = 32u << 20;

}  // namespace

int PoolSize(const PoolFacts& facts) {
  int workers = std::clamp(facts.asked.value_or(facts.cores), 1, kMaxWorkers);
  if (facts.memoryRoom && facts.workerCost > 0) {
    const uint64_t room = *facts.memoryRoom > facts.besideThePool ? *facts.memoryRoom - facts.besideThePool : 0;
    const uint64_t fit = room / facts.workerCost;
    workers = static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(workers)));
  }
  return workers;
}

std::optional<int> WorkersAskedFor(std::string_view value) {
  int workers = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), workers);
  if (error != std::errc() || end != value.data() + value.size() || workers < 1 || workers > kMaxWorkers)
    return std::nullopt;
  return workers;
}

uint64_t WorkerCost(int width, int height, AVPixelFormat sourceFormat) {
  return kWorkerPictures * PictureBytes(width, height, sourceFormat) + kWorkerFixed;
}

uint64_t CostBesideThePool(int width, int height, AVPixelFormat sourceFormat) {
  return kBesidePictures * PictureBytes(width, height, sourceFormat) + kBesideFixed;
}

int VideoWorkers(int width, int height, AVPixelFormat sourceFormat) {
  PoolFacts facts;
  facts.cores = UsableCores();
  if (const char* value = std::getenv("VIDMILL_WORKERS")) facts.asked = WorkersAskedFor(value);
  facts.memoryRoom = MemoryRoom(SystemMemoryFiles());
  facts.workerCost = WorkerCost(width, height, sourceFormat);
  facts.besideThePool = CostBesideThePool(width, height, sourceFormat);
  return PoolSize(facts);
}

}  // namespace media::engine
