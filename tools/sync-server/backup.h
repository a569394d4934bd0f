// Copies of the server's store: `backup` writes a consistent copy of a running or stopped server's database;
// `restore` puts such a copy back while the server is stopped and gives the store a new epoch, because a copy may
// lack records that were acknowledged after it was taken: every computer then pulls from the start and pushes
// everything again.
//
// Thread-safety: plain functions over files; one at a time per data folder (the serve lock keeps a running
// server and a restore apart).
#pragma once

#include <expected>
#include <string>

namespace quibra::server {

// Holds the data folder's lock file (`serve.lock`) for as long as it lives; false from `held()` when another
// process holds it.
class DataLock {
 public:
  explicit DataLock(const std::string& dir);
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A consistent copy of `db_path` at `to` (SQLite's online backup), mode 0600.
std::expected<void, std::string> backup_store(const std::string& db_path, const std::string& to);

// Replaces `db_path` by a copy of `from` with a new epoch; the server must be stopped.
std::expected<std::string, std::string> restore_store(const std::string& db_path, const std::string& from);

}  // namespace quibra::server
