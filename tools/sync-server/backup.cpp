/*
 * Copies the server's SQLite database out to a backup file and back in again, both through
 * `copy_database`. A restore builds its copy beside the live file, gives it a new random epoch and
 * only then renames it into place, so a failure while copying or setting the epoch leaves the live
 * database untouched. Neither function takes `DataLock`, so whoever restores has to hold it first.
 */
#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "store.h"
#include "sync/conn/crypto.h"

namespace quibra::server {
namespace {

// Copies the whole database `from` into `to` with SQLite's backup API.
std::expected<void, std::string> copy_database(const std::string& from, const std::string& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  std::string error;
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    error = fmt::format("打不开 {}：{}", from, sqlite3_errmsg(source));
  } else if (sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = fmt::format("写不了 {}：{}", to, sqlite3_errmsg(target));
  } else {
    sqlite3_busy_timeout(source, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    // -1 copies all remaining pages in one step. Full success is `SQLITE_DONE`, not `SQLITE_OK`.
    int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    if (backup) sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) error = fmt::format("复制数据库失败：{}", sqlite3_errmsg(target));
  }
  // A failed open can still leave a handle to release, and closing a null one does nothing.
  sqlite3_close_v2(source);
  sqlite3_close_v2(target);
  if (!error.empty()) return std::unexpected(error);
  return {};
}

}  // namespace

DataLock::DataLock(const std::string& dir) {
  fd_ = ::open((dir + "/serve.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // `LOCK_NB` makes a taken lock fail at once instead of waiting.
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DataLock::~DataLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> backup_store(const std::string& db_path, const std::string& to) {
  ::unlink(to.c_str());
  // Creating the file first fixes its mode at 0600; SQLite then opens the empty file and fills it.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("写不了 {}", to));
  ::close(fd);
  return copy_database(db_path, to);
}

std::expected<std::string, std::string> restore_store(const std::string& db_path, const std::string& from) {
  const std::string staged = db_path + ".restoring";
  ::unlink(staged.c_str());
  if (auto r = copy_database(from, staged); !r) {
    ::unlink(staged.c_str());
    return std::unexpected(r.error());
  }
  std::array<std::uint8_t, 8> random{};
  sync::random_bytes(random);
  std::string epoch;
  for (auto b : random) epoch += fmt::format("{:02x}", b);
  {
    // The inner block destroys the store before its file is renamed.
    auto store = open_sqlite_store(staged);
    if (!store) return std::unexpected(fmt::format("备份不是服务器的数据库：{}", store.error()));
    if (auto r = (*store)->set_epoch(epoch); !r) return std::unexpected(r.error());
  }
  ::unlink((db_path + "-wal").c_str());
  ::unlink((db_path + "-shm").c_str());
  if (std::rename(staged.c_str(), db_path.c_str()) != 0) return std::unexpected(fmt::format("换不了 {}", db_path));
  ::unlink((staged + "-wal").c_str());
  ::unlink((staged + "-shm").c_str());
  return epoch;
}

}  // namespace quibra::server
