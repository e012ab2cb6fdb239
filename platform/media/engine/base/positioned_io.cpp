/*
 * Each transfer loops pread or pwrite, with the file offset advanced by the bytes already moved,
 * until the whole span is done. Calls interrupted by EINTR are simply retried, and any other
 * failure maps through StatusFromErrno with its direction.
 */
#include "engine/base/positioned_io.h"

#include <unistd.h>

#include <cerrno>

#include "engine/base/status.h"

namespace media::engine {

HRESULT ReadAt(int fd, std::span<uint8_t> bytes, int64_t at) {
  // An empty span returns S_OK without touching the file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n == 0) return E_UNEXPECTED;  // shorter than what was written
    if (n < 0 && errno != EINTR) return StatusFromErrno(errno, IoDirection::kRead);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return S_OK;
}

HRESULT WriteAt(int fd, std::span<const uint8_t> bytes, int64_t at) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno != EINTR) return StatusFromErrno(errno, IoDirection::kWrite);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  return S_OK;
}

}  // namespace media::engine
