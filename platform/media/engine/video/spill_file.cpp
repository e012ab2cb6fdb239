#include "engine/video/spill_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/defs.h>
}

#include "com/hresult.h"
#include "engine/base/positioned_io.h"

namespace media::engine {
namespace {

// A folder whose files are held in memory: a file there saves no memory.
bool InMemory(const char* folder) {
  struct statfs fs {};
  if (statfs(folder, &fs) != 0) return true;  // not usable either
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// An unnamed file in `folder`: O_TMPFILE, or where the filesystem cannot, a named one removed at once.
UniqueFd UnnamedFile(const char* folder) {
  UniqueFd fd(open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  std::string name = std::string(folder) + "/vidmill-XXXXXX";
  fd = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  if (fd) unlink(name.c_str());
  return fd;
}

}  // namespace

bool SpillFile::Opened() {
  if (!tried_) {
    tried_ = true;
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* folder : {tmpdir, "/var/tmp", "/tmp"}) {
      if (folder == nullptr || *folder == '\0' || InMemory(folder)) continue;
      if ((fd_ = UnnamedFile(folder))) break;
    }
  }
  return static_cast<bool>(fd_);
}

std::optional<SpillFile::Place> SpillFile::Put(AVPacket& packet) {
  if (packet.size <= 0 || packet.buf == nullptr) return std::nullopt;
  Place place{};
  {
    std::lock_guard lock(mutex_);
    if (!Opened()) return std::nullopt;
    place = Place{end_, packet.size};
    end_ += packet.size;
    ++waiting_;
  }
  if (FAILED(WriteAt(fd_.Get(), {packet.data, static_cast<std::size_t>(packet.size)}, place.offset))) {
    std::lock_guard lock(mutex_);
    --waiting_;  // its room stays unused until the file starts over
    return std::nullopt;
  }
  DropData(packet);
  return place;
}

void SpillFile::DropData(AVPacket& packet) {
  av_buffer_unref(&packet.buf);
  packet.data = nullptr;
  packet.size = 0;
}

HRESULT SpillFile::Read(const Place& place, AVPacket& packet) {
  AVBufferRef* buffer = av_buffer_alloc(static_cast<std::size_t>(place.size) + AV_INPUT_BUFFER_PADDING_SIZE);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  std::memset(buffer->data + place.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  if (const HRESULT hr = ReadAt(fd_.Get(), {buffer->data, static_cast<std::size_t>(place.size)}, place.offset);
      FAILED(hr)) {
    av_buffer_unref(&buffer);
    return hr;
  }
  av_buffer_unref(&packet.buf);
  packet.buf = buffer;
  packet.data = buffer->data;
  packet.size = place.size;
  return S_OK;
}

void SpillFile::Free(const Place& place) {
  std::lock_guard lock(mutex_);
  if (--waiting_ == 0) {
    // Nothing waits: the file starts over, its blocks given back.
    end_ = 0;
    if (ftruncate(fd_.Get(), 0) != 0) return;  // it only grows further
  } else {
    // The blocks of what was read go back to the filesystem now; the file's length stays.
    fallocate(fd_.Get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, place.offset, place.size);
  }
}

HRESULT SpillFile::Take(const Place& place, AVPacket& packet) {
  const HRESULT hr = Read(place, packet);
  Free(place);
  return hr;
}

}  // namespace media::engine
