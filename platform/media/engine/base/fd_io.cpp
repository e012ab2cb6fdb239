#include "engine/base/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace media::engine {
namespace {

constexpr int kBufferSize = 64 * 1024;
constexpr int kPollMs = 20;
constexpr int kGraceAfterStopMs = 5000;

int FdOf(void* opaque) { return static_cast<int>(reinterpret_cast<std::intptr_t>(opaque)); }

int ReadPacket(void* opaque, uint8_t* buf, int size) {
  for (;;) {
    const ssize_t n = ::read(FdOf(opaque), buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
  const WriteTarget& target = *static_cast<const WriteTarget*>(opaque);
  int done = 0;
  int stalledAfterStop = 0;  // ms without progress since the graph was told to stop
  while (done < size) {
    const ssize_t n = ::write(target.fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The reader lags. Once the graph stops, it gets a grace period to take the rest.
        if (target.stop.stop_requested() && (stalledAfterStop += kPollMs) > kGraceAfterStopMs) return AVERROR_EXIT;
        pollfd ready{target.fd, POLLOUT, 0};
        poll(&ready, 1, kPollMs);
        continue;
      }
      return AVERROR(errno);
    }
    stalledAfterStop = 0;
    done += static_cast<int>(n);
  }
  return done;
}

// A seek on a descriptor whose position 0 lies `origin` bytes into the file.
int64_t SeekFd(int fd, int64_t origin, int64_t offset, int whence) {
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size - origin;
  }
  whence &= ~AVSEEK_FORCE;
  const off_t pos = ::lseek(fd, whence == SEEK_SET ? offset + origin : offset, whence);
  return pos < 0 ? AVERROR(errno) : pos - origin;
}

int64_t SeekWrite(void* opaque, int64_t offset, int whence) {
  const WriteTarget& target = *static_cast<const WriteTarget*>(opaque);
  return SeekFd(target.fd, target.offset, offset, whence);
}

int64_t SeekRead(void* opaque, int64_t offset, int whence) { return SeekFd(FdOf(opaque), 0, offset, whence); }

IoContextPtr NewIo(void* opaque, bool writing, bool seekable) {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* io =
      avio_alloc_context(buffer, kBufferSize, writing ? 1 : 0, opaque, writing ? nullptr : ReadPacket,
                         writing ? WritePacket : nullptr, seekable ? (writing ? SeekWrite : SeekRead) : nullptr);
  if (!io) {
    av_free(buffer);
    return nullptr;
  }
  if (!seekable) io->seekable = 0;
  return IoContextPtr(io);
}

}  // namespace

IoContextPtr NewReadIo(int fd) {
  struct stat st {};
  const bool seekable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return NewIo(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), false, seekable);
}

IoContextPtr NewWriteIo(WriteTarget* target, bool seekable) {
  IoContextPtr io = NewIo(target, true, seekable);
  // A file is written a buffer at a time: without this, every point where a muxer says its output
  // could be flushed (each 3200-byte ASF data packet) would cost a system call. A pipe or device gets
  // what is ready as it comes.
  if (io && seekable) io->min_packet_size = kBufferSize;
  return io;
}

}  // namespace media::engine
