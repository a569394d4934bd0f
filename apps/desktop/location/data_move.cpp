#include "data_move.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "location/location.h"
#include "platform/files.h"
#include "platform/now.h"
#include "platform/private_files.h"
#include "system_text/system_text.h"

namespace quibra {
namespace fs = std::filesystem;

namespace {

using Sha256 = std::array<unsigned char, 32>;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; false when closing reported an error (a write that did not reach the disk).
  bool close() {
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

struct HashContext {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  HashContext() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx.get(), data, size); }
  Sha256 finish() {
    Sha256 out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
    return out;
  }
};

// SHA-256 of a whole file as it is on disk now, and its length.
std::optional<std::pair<Sha256, std::uint64_t>> hash_file(const fs::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  HashContext hash;
  std::uint64_t total = 0;
  std::array<char, 1 << 16> buffer;
  while (true) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    hash.update(buffer.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  return std::pair{hash.finish(), total};
}

// Copies one regular file through a temporary name beside the destination, checks the copy and renames it into
// place. The temporary file never survives a failure.
std::expected<void, std::string> copy_file_verified(const fs::path& source, const fs::path& destination,
                                                    const MoveHooks& hooks) {
  auto fail_copy = [&](int err) {
    return std::unexpected(fmt::format("复制 {} 出错：{}", display_text(source), system_error_text(err)));
  };
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail_copy(errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0)
    return std::unexpected(fmt::format("读不了 {}：{}", display_text(source), system_error_text(errno)));

  fs::path temp = destination;
  temp += ".quibra-copy";
  FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode));
  if (out.get() < 0) return fail_copy(errno);
  if (::fchmod(out.get(), kPrivateFileMode) != 0) return fail_copy(errno);
  auto drop_temp = [&](auto result) {
    ::unlink(temp.c_str());
    return result;
  };

  HashContext source_hash;
  std::uint64_t copied = 0;
  std::array<char, 1 << 16> buffer;
  while (true) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return drop_temp(fail_copy(errno));
    }
    if (n == 0) break;
    if (int err = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); err != 0)
      return drop_temp(fail_copy(err));
    source_hash.update(buffer.data(), static_cast<std::size_t>(n));
    copied += static_cast<std::uint64_t>(n);
  }
  // The copy must be on disk before the old data can ever be deleted.
  if (::fsync(out.get()) != 0) return drop_temp(fail_copy(errno));
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  ::futimens(out.get(), times);  // keeps the modification time; a failure changes nothing that matters
  if (!out.close()) return drop_temp(fail_copy(errno));

  if (hooks.file_copied) hooks.file_copied(source, temp);

  auto written = hash_file(temp);
  std::uint64_t source_size = static_cast<std::uint64_t>(info.st_size);
  if (!written || source_size != copied || copied != written->second)
    return drop_temp(std::unexpected(fmt::format("{} 复制过去大小不对", display_text(source))));
  if (written->first != source_hash.finish())
    return drop_temp(std::unexpected(fmt::format("{} 复制过去内容不对", display_text(source))));

  if (::rename(temp.c_str(), destination.c_str()) != 0) return drop_temp(fail_copy(errno));
  return {};
}

std::expected<void, std::string> copy_link(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::path target = fs::read_symlink(source, ec);
  if (!ec) fs::create_symlink(target, destination, ec);
  if (!ec && fs::read_symlink(destination, ec) != target && !ec) ec = std::make_error_code(std::errc::io_error);
  if (ec) return std::unexpected(fmt::format("复制 {} 出错：{}", display_text(source), system_error_text(ec)));
  return {};
}

// Renames each name from `from` into `to`, in order. When one fails: how many went before it, and the error.
std::optional<std::pair<std::size_t, std::string>> move_entries(const fs::path& from, const fs::path& to,
                                                                const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::error_code ec;
    fs::rename(from / names[i], to / names[i], ec);
    if (ec) return std::pair{i, system_error_text(ec)};
  }
  return std::nullopt;
}

// Puts the first `count` clashing entries back from the aside folder and removes it when it is then empty.
// Failures are ignored: what cannot go back stays in the aside folder.
void move_out_entries(const fs::path& aside, const fs::path& target, const std::vector<std::string>& clashes,
                      std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::error_code ec;
    fs::rename(aside / clashes[i], target / clashes[i], ec);
  }
  std::error_code ec;
  fs::remove(aside, ec);  // removes only an empty folder
}

// The database and its companions go last: the target holds a "quibra.db" only once everything else is there,
// so an interrupted copy never looks like data that could be switched to.
void database_last(std::vector<std::string>& names) {
  auto rank = [](const std::string& n) { return n == "quibra.db" ? 2 : n.starts_with("quibra.db-") ? 1 : 0; };
  std::ranges::stable_sort(names, {}, rank);
}

struct Copied {
  std::optional<fs::path> aside;  // where the target's own clashing entries went
};

// The copy of a pending move. `consumed` is the record without the pending move (written before anything is
// copied), `switched` the record naming the target (written once every copy checked out).
std::expected<Copied, std::string> copy_data(const fs::path& app_folder, const fs::path& data, const fs::path& target,
                                             const Loc& consumed, const Loc& switched, const MoveHooks& hooks) {
  if (auto w = write_location(app_folder, consumed); !w)
    return std::unexpected(fmt::format("记不下数据放在哪：{}", w.error()));

  std::error_code ec;
  if (auto made = create_private_folder(target); !made)
    return std::unexpected(fmt::format("建不了 {}：{}", display_text(target), made.error()));
  auto listed = list_data_entries(data);
  if (!listed) return std::unexpected(fmt::format("读不了 {}：{}", display_text(data), listed.error()));
  std::vector<std::string> names = std::move(*listed);
  database_last(names);

  Copied result;
  std::vector<std::string> clashes;
  for (const auto& name : names)
    if (path_exists(target / name)) clashes.push_back(name);
  fs::path aside;
  if (!clashes.empty()) {
    aside = target / ("旧数据-" + format_local(now(), "%Y%m%d-%H%M%S"));
    if (::mkdir(aside.c_str(), kPrivateFolderMode) != 0)
      return std::unexpected(fmt::format("建不了 {}：{}", display_text(aside), system_error_text(errno)));
    ::chmod(aside.c_str(), kPrivateFolderMode);
    if (auto failed = move_entries(target, aside, clashes)) {
      move_out_entries(aside, target, clashes, failed->first);
      return std::unexpected(
          fmt::format("{} 里原来的 {} 挪不开：{}", display_text(target), clashes[failed->first], failed->second));
    }
    result.aside = aside;
  }
  auto undo = [&](std::size_t copied_names) {
    for (std::size_t i = 0; i < copied_names; ++i) remove_path(target / names[i]);
    if (result.aside) move_out_entries(aside, target, clashes, clashes.size());
  };

  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto r = copy_tree_verified(data / names[i], target / names[i], hooks); !r) {
      undo(i + 1);
      return std::unexpected(r.error());
    }
  }
  if (auto w = write_location(app_folder, switched); !w) {
    undo(names.size());
    return std::unexpected(fmt::format("记不下数据放在哪：{}", w.error()));
  }
  // The new place is recorded: only now does the old copy go.
  for (const auto& name : names) remove_path(data / name);
  return result;
}

// Moves `from` to `to` (which must not exist): a rename, or across disks a checked copy and then the removal of
// the original. The error is one message for the log.
std::expected<void, std::string> move_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  if (errno != EXDEV) return std::unexpected(fmt::format("挪不了 {}：{}", display_text(from), system_error_text(errno)));
  if (auto copied = copy_tree_verified(from, to); !copied) {
    remove_path(to);
    return std::unexpected(copied.error());
  }
  remove_path(from);
  return {};
}

// Owner-only modes on a moved-back folder and everything in it.
void make_private(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || fs::is_symlink(status)) return;
  if (fs::is_directory(status)) {
    ::chmod(path.c_str(), kPrivateFolderMode);
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) make_private(it->path());
  } else if (fs::is_regular_file(status)) {
    ::chmod(path.c_str(), kPrivateFileMode);
  }
}

// An older build moved the private file index along with the data. When the app folder lacks it and the data
// folder holds it, it goes back to the app folder (owner-only), with one log line. The sync keys never come from
// the data folder: only the app folder is a source of keys, so a chosen folder that holds another installation's
// "keys" can never make this computer a member of that installation's space.
void bring_back_private_index(const fs::path& app_folder, const fs::path& data,
                              std::vector<std::pair<std::string, std::string>>& log_lines) {
  const fs::path index_from = data / kPrivateIndexEntry;
  const fs::path index_to = app_folder / kPrivateIndexEntry;
  if (!fs::is_directory(index_from) || path_exists(index_to)) return;
  auto moved = move_path(index_from, index_to);
  if (moved) {
    make_private(index_to);
    log_lines.emplace_back("数据", fmt::format("{} 是旧版本搬过去的，挪回了 {}", display_text(index_from),
                                               display_text(app_folder)));
  } else {
    log_lines.emplace_back("出错", moved.error());
  }
}

std::string missing_folder_text(const fs::path& data) {
  return fmt::format(
      "趣布的数据放在这个文件夹，现在找不到了：\n{}\n\n"
      "U 盘、移动硬盘拔了，或者挂载的位置变了的话，插回去再点「重试」。\n\n"
      "点「继续」这次先用默认位置（主文件夹里）打开，那里是空的；找到原来的文件夹后，在「设置 → 数据 → "
      "数据放在哪」里选回它就行。\n\n"
      "点「取消」不打开趣布。",
      display_text(data));
}

}  // namespace

std::expected<void, std::string> copy_tree_verified(const fs::path& source, const fs::path& destination,
                                                    const MoveHooks& hooks) {
  std::error_code ec;
  auto status = fs::symlink_status(source, ec);
  if (ec) return std::unexpected(fmt::format("读不了 {}：{}", display_text(source), system_error_text(ec)));
  if (fs::is_symlink(status)) return copy_link(source, destination);
  if (fs::is_regular_file(status)) return copy_file_verified(source, destination, hooks);
  if (!fs::is_directory(status)) return {};  // a socket, pipe or device holds no data

  if (auto made = create_private_folder(destination); !made)
    return std::unexpected(fmt::format("建不了 {}：{}", display_text(destination), made.error()));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(fmt::format("读不了 {}：{}", display_text(source), system_error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("读不了 {}：{}", display_text(source), system_error_text(ec)));
    if (auto r = copy_tree_verified(it->path(), destination / it->path().filename(), hooks); !r) return r;
  }
  if (ec) return std::unexpected(fmt::format("读不了 {}：{}", display_text(source), system_error_text(ec)));
  return {};
}

void remove_path(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec)))
    fs::remove_all(path, ec);
  else
    fs::remove(path, ec);
}

std::optional<ResolvedDataFolder> resolve_data_folder(const fs::path& app_folder, Dialogs& dialogs,
                                                      const MoveHooks& hooks) {
  ResolvedDataFolder out;
  Loc loc = read_location(app_folder);
  fs::path data = loc.dir ? fs::path(*loc.dir) : app_folder;
  if (!same_folder(data, app_folder)) bring_back_private_index(app_folder, data, out.log_lines);

  if (loc.moving) {
    fs::path target(*loc.moving);
    Loc consumed = loc;
    consumed.moving.reset();
    consumed.existing = false;
    Loc switched = consumed;
    if (!same_folder(target, app_folder))
      switched.dir = display_text(target);
    else
      switched.dir.reset();
    std::expected<Copied, std::string> moved;
    std::string word;
    if (loc.existing) {
      // The target already holds this program's data: recording the switch is the whole move.
      word = "换到已有的";
      if (auto w = write_location(app_folder, switched); !w)
        out.log_lines.emplace_back("出错", fmt::format("记不下数据放在哪：{}", w.error()));
      loc = switched;
    } else {
      word = "搬好了";
      moved = copy_data(app_folder, data, target, consumed, switched, hooks);
      loc = moved ? switched : consumed;
      if (moved) out.moved_from = data;
    }
    if (moved) {
      out.log_lines.emplace_back("数据",
                                 fmt::format("数据{}：{} → {}", word, display_text(data), display_text(target)));
      std::string notice = "数据现在放在 " + display_text(target);
      if (moved->aside)
        notice +=
            fmt::format("。那里原来的一份旧数据没有盖掉，挪到了 {}，用不着的话可以删掉", display_text(*moved->aside));
      out.notice = std::move(notice);
    } else {
      out.log_lines.emplace_back("出错", "数据没搬成：" + moved.error());
      out.notice = "数据没搬成，还在原来的地方：" + moved.error();
    }
    data = loc.dir ? fs::path(*loc.dir) : app_folder;
  }

  while (!same_folder(data, app_folder) && !folder_has_database(data)) {
    switch (
        dialogs.message_box("趣布：找不到数据文件夹", missing_folder_text(data), DialogButtons::CancelTryContinue)) {
      case DialogButton::TryAgain:
        continue;
      case DialogButton::Continue:
        loc.dir.reset();
        (void)write_location(app_folder, loc);
        out.log_lines.emplace_back("数据", fmt::format("找不到 {}，这次用默认位置", display_text(data)));
        data = app_folder;
        break;
      case DialogButton::Cancel:
        return std::nullopt;
    }
  }
  out.data_folder = data;
  return out;
}

std::optional<std::string> sound_file_after_move(const std::string& sound_file, const fs::path& moved_from,
                                                 const fs::path& data_folder) {
  if (sound_file.empty()) return std::nullopt;
  fs::path relative = fs::path(sound_file).lexically_normal().lexically_relative(moved_from.lexically_normal());
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") return std::nullopt;
  return display_text(data_folder / relative);
}

}  // namespace quibra
