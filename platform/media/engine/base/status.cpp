/*
 * Turns errno values and FFmpeg return codes into HRESULT statuses. StatusFromOpenErrno refines
 * ENOENT by inspecting the path's folder, and StatusFromAv hands negated errno values to
 * StatusFromErrno. Both therefore end in the same errno table.
 */
#include "engine/base/status.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace media::engine {

HRESULT StatusFromErrno(int err, IoDirection direction) {
  switch (err) {
    case 0:
      return S_OK;
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOSPC:
    case EDQUOT:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case EIO:
      // Only EIO depends on the direction. An EIO from a write gives ERROR_WRITE_FAULT; one from a
      // read, or with the default direction, gives ERROR_READ_FAULT.
      return HRESULT_FROM_WIN32(direction == IoDirection::kWrite ? ERROR_WRITE_FAULT : ERROR_READ_FAULT);
    case ENAMETOOLONG:
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

HRESULT StatusFromOpenErrno(int err, const std::string& path) {
  if (err == ENOENT) {
    // Missing file or missing folder on the way: the folder part tells.
    if (const std::filesystem::path folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
      struct stat st {};
      // A folder that cannot be stat'ed, or is not a directory, means the path broke before the
      // file. A bare name such as "a.ts" has an empty parent and is always file-not-found.
      if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return StatusFromErrno(err);
}

HRESULT StatusFromAv(int averror, HRESULT fallback, IoDirection direction) {
  if (averror >= 0) return S_OK;
  if (averror == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  // For example, AVERROR(ENOSPC) is negated back to ENOSPC and gives ERROR_DISK_FULL, while
  // FFmpeg's own tags take the caller's fallback.
  if (IsNegatedErrno(averror)) return StatusFromErrno(-averror, direction);
  return fallback;
}

void SilenceFfmpeg() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace media::engine
