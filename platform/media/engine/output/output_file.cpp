#include "engine/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <system_error>
#include <thread>

#include "engine/base/status.h"

namespace media::engine {
namespace {

namespace fs = std::filesystem;

// The folder a file of that name is in.
fs::path FolderOf(const fs::path& name) {
  fs::path folder = name.parent_path();
  return folder.empty() ? "." : folder;
}

// Follows symbolic links (also one that points nowhere yet) to the name the data will live under.
HRESULT FollowLinks(const std::string& name, std::string* target) {
  fs::path path = name;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) {
      *target = path;
      return S_OK;
    }
    const fs::path link = fs::read_symlink(path, error);
    if (error) return StatusFromErrno(error.value());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return StatusFromErrno(ELOOP);
}

// Makes a new hidden name beside `target` with `make` (0 or an errno), trying new names while one is
// taken.
HRESULT CreateHidden(const std::string& target, const std::function<int(const std::string&)>& make,
                     std::string* hidden) {
  const fs::path path = target;
  const std::string prefix = (FolderOf(path) / ("." + path.filename().string() + ".")).string();
  std::random_device entropy;
  std::mt19937 random(entropy());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    if (const int err = make(name); err != 0) {
      if (err == EEXIST) continue;
      return StatusFromOpenErrno(err, name);
    }
    *hidden = std::move(name);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
}

// Flushes a folder's entries to the disk. A filesystem that cannot flush a folder says EINVAL.
HRESULT FlushFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return StatusFromErrno(errno, IoDirection::kWrite);
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return StatusFromErrno(errno, IoDirection::kWrite);
  return S_OK;
}

}  // namespace

HRESULT CheckOutputName(const std::string& name) {
  if (name.empty()) return E_INVALIDARG;
  struct stat st {};
  if (stat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (!S_ISREG(st.st_mode)) return access(name.c_str(), W_OK) == 0 ? S_OK : StatusFromErrno(errno);
    if (access(name.c_str(), W_OK) != 0) return StatusFromErrno(errno);
  } else if (errno != ENOENT) {
    return errno == ENOTDIR ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : StatusFromErrno(errno);
  }
  // A new file, or one replaced by a new file: its folder must exist and take new files.
  std::string target;
  if (HRESULT hr = FollowLinks(name, &target); FAILED(hr)) return hr;
  const fs::path folder = FolderOf(target);
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return StatusFromErrno(errno);
  if (fs::path(target).filename().empty()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  return S_OK;
}

std::optional<FileIdentity> ExistingFile(const std::string& name) {
  struct stat st {};
  if (name.empty() || stat(name.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

HRESULT OutputFile::Create(const std::string& name, std::unique_ptr<OutputFile>* file) {
  file->reset();
  if (HRESULT hr = CheckOutputName(name); FAILED(hr)) return hr;
  auto out = std::make_unique<OutputFile>(ConstructionKey<OutputFile>());
  if (HRESULT hr = FollowLinks(name, &out->target_); FAILED(hr)) return hr;

  struct stat st {};
  const bool exists = stat(out->target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Non-blocking: opening a FIFO must not wait for its reader, nor a write for a reader that lags.
    out->direct_ = true;
    out->fd_ = UniqueFd(::open(out->target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A FIFO nobody reads yet refuses with ENXIO: it is opened once a reader comes (WaitUntilOpen).
    if (!out->fd_ && !(errno == ENXIO && S_ISFIFO(st.st_mode))) return StatusFromOpenErrno(errno, out->target_);
    *file = std::move(out);
    return S_OK;
  }

  const fs::path folder = FolderOf(out->target_);
  // Unnamed until it is finished, where the filesystem allows: a process killed outright leaves
  // nothing behind. Like any creating open (and unlike mkostemp's 0600), it gets what the umask and the
  // folder's default ACL give a file created 0666.
  out->fd_ = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (out->fd_) {
    out->unnamed_ = true;
  } else {
    // No O_TMPFILE there: a hidden file beside the output, renamed over it once finished.
    int fd = -1;
    if (HRESULT hr = CreateHidden(
            out->target_,
            [&fd](const std::string& hidden) {
              fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
              return fd >= 0 ? 0 : errno;
            },
            &out->hidden_);
        FAILED(hr))
      return hr;
    out->fd_ = UniqueFd(fd);
  }
  // A replaced file's permissions stay with the name.
  if (exists) fchmod(out->fd_.Get(), st.st_mode & 07777);
  *file = std::move(out);
  return S_OK;
}

HRESULT OutputFile::WaitUntilOpen(std::stop_token stop) {
  while (!fd_) {
    if (stop.stop_requested()) return S_FALSE;
    fd_ = UniqueFd(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd_) {
      if (errno != ENXIO) return StatusFromOpenErrno(errno, target_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return S_OK;
}

OutputFile::~OutputFile() { Discard(); }

HRESULT OutputFile::Commit() {
  if (direct_ || (!unnamed_ && hidden_.empty())) {
    const int err = fd_.Close();
    return err == 0 ? S_OK : StatusFromErrno(err, IoDirection::kWrite);
  }
  const auto fail = [this](HRESULT hr) {
    Discard();
    return hr;
  };
  // The data is on the disk before a name points at it: after a power loss the name holds the old
  // file or the new one, never one whose blocks were not written yet.
  if (::fsync(fd_.Get()) != 0) return fail(StatusFromErrno(errno, IoDirection::kWrite));
  const bool linkedAsOutput = unnamed_ && hidden_.empty();
  if (unnamed_) {
    if (HRESULT hr = LinkUnnamed(); FAILED(hr)) return fail(hr);
  }
  if (const int err = fd_.Close(); err != 0) {
    // A name that held nothing before holds nothing again.
    if (linkedAsOutput && hidden_.empty()) ::unlink(target_.c_str());
    return fail(StatusFromErrno(err, IoDirection::kWrite));
  }
  if (!hidden_.empty()) {
    if (::rename(hidden_.c_str(), target_.c_str()) != 0) {
      // ENOENT: the folder went away while the file was written (0x80070003), or the file itself did.
      return fail(errno == ENOENT ? StatusFromOpenErrno(errno, target_) : StatusFromErrno(errno, IoDirection::kWrite));
    }
    hidden_.clear();
  }
  unnamed_ = false;
  // The new name is on the disk too.
  return FlushFolder(FolderOf(target_));
}

// Gives the unnamed file a name: the output's own when nothing holds it (no rename needed), else a
// hidden one that Commit renames over the output's name.
HRESULT OutputFile::LinkUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
  const auto link = [&self, fd = fd_.Get()](const std::string& name) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, only a privileged process can link a descriptor itself.
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0 &&
        ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
      return 0;
    return errno;
  };
  const int err = link(target_);
  if (err == 0) {
    unnamed_ = false;
    return S_OK;
  }
  if (err != EEXIST)
    return err == ENOENT ? StatusFromOpenErrno(err, target_) : StatusFromErrno(err, IoDirection::kWrite);
  if (HRESULT hr = CreateHidden(target_, link, &hidden_); FAILED(hr)) return hr;
  unnamed_ = false;
  return S_OK;
}

void OutputFile::Discard() {
  fd_.Close();  // an unnamed file goes with its last descriptor
  unnamed_ = false;
  if (!hidden_.empty()) ::unlink(hidden_.c_str());
  hidden_.clear();
}

}  // namespace media::engine
