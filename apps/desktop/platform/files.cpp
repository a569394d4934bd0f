#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quibra {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// Closes `fd`, removes the temporary file and gives the error.
std::unexpected<std::string> abandon(int fd, const std::filesystem::path& tmp, int err) {
  ::close(fd);
  ::unlink(tmp.c_str());
  return std::unexpected(os_error(err));
}

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode) {
  return write_file_atomic(path, bytes, mode, write_all);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode, const FileWriter& writer) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error(errno));
  // The umask must not widen or narrow what the caller asked for, nor may a temporary file left by an
  // interrupted write keep its old mode.
  if (::fchmod(fd, mode) != 0) return abandon(fd, tmp, errno);
  if (int err = writer(fd, bytes); err != 0) return abandon(fd, tmp, err);
  if (::fsync(fd) != 0) return abandon(fd, tmp, errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

namespace {

// Reads `fd` to its end and closes it.
std::expected<std::string, std::string> read_and_close(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  return read_and_close(fd);
}

namespace {

std::atomic<RefusedMoves> refused_moves{RefusedMoves::None};

// Flushes the folder that holds `path`, so that a new or removed name survives a crash. Failures are ignored.
void flush_parent(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The last fallback, for file systems with neither the flag nor hard links: the bytes are copied (with `from`'s
// permission bits) into a new temporary file beside `to` and flushed; only then is `to` claimed exclusively (an
// empty file made with O_EXCL, false when the name is taken) and the copy renamed over that claim, and `from`
// removed. So the name never holds a partial copy: a process cut off during the copy leaves only the temporary
// file, and one cut off in the instant between the claim and the rename an empty file. On a failure the
// temporary file (and a claim made) is removed again.
std::expected<bool, std::string> copy_without_replacing(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return std::unexpected(std::string(kNotARegularFile));
  }
  constexpr std::string_view kSuffix = ".tmp";
  std::string tmp = (to.parent_path() / (to.filename().string() + ".copy-XXXXXX")).string() + std::string(kSuffix);
  int out = ::mkostemps(tmp.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(os_error(err));
  }
  auto fail = [&](int err) -> std::unexpected<std::string> {
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  };
  if (::fchmod(out, st.st_mode & 0777) != 0) return fail(errno);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (int err = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); err != 0) return fail(err);
  }
  if (::fsync(out) != 0) return fail(errno);
  ::close(in);
  if (::close(out) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  // The claim: whatever is under the name by now, a link pointing nowhere included, is kept.
  int claim = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (claim < 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    if (err == EEXIST) return false;
    return std::unexpected(os_error(err));
  }
  ::close(claim);
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ::unlink(to.c_str());
    return std::unexpected(os_error(err));
  }
  ::unlink(from.c_str());
  flush_parent(to);
  return true;
}

}  // namespace

void set_refused_moves(RefusedMoves refused) { refused_moves.store(refused); }

std::expected<bool, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
  const RefusedMoves refused = refused_moves.load();
  int err = EINVAL;
  if (refused == RefusedMoves::None) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
  }
  if (err == EEXIST) return false;
  if (err != EINVAL && err != ENOSYS) return std::unexpected(os_error(err));
  // A file system without the flag: a hard link never replaces a name either, and is made in one step.
  err = EPERM;
  if (refused != RefusedMoves::NoReplaceOrLink) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      flush_parent(to);
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  // No hard links there either.
  return copy_without_replacing(from, to);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error(errno));
  flush_parent(to);
  return {};
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  // Opening never waits (a pipe without a writer, a device) and never makes a terminal ours; what was opened is
  // then checked, so that a file swapped for something else after a look at its name is refused too.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(kNotARegularFile));
  }
  // Reads of a regular file never wait; the flag is taken off all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return read_and_close(fd);
}

std::expected<void, std::string> fsync_path(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

}  // namespace quibra
