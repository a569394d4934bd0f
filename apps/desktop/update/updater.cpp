/*
 * Carries an update from the manifest check through download and verification to starting the
 * installer. check_update publishes a newer version in state_ and keeps its full manifest record
 * in offered_. start_update_download spawns a task that hashes the file as it arrives and, once it
 * verifies, records the path in downloaded_. run_update_installer needs both records, and checks
 * once more while making a private copy. The updated_from key, written just before the start, lets
 * update_notice report the change in the next run and clear the update folder.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "anchors/trust_anchors.h"
#include "clock/local_time.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "platform/now.h"
#include "platform/run_program.h"
#include "reminders/hooks.h"
#include "sync/sync_state.h"
#include "system_text/system_text.h"
#include "text/hex.h"
#include "text/unicode_text.h"
#include "update/signature.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoConnection = "连不上，过会儿再试";
constexpr std::string_view kShortFile = "没下载完整，过会儿再试";
constexpr std::string_view kNothingDownloaded = "还没有下载好的新版本";
// A manifest is a few hundred bytes; a body beyond this is not one (and is not read further).
constexpr std::size_t kMaxManifestBytes = 1 << 20;
// Progress events: about five a second.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
constexpr auto kFirstCheckAfter = std::chrono::seconds(60);
// 21'600 s is six hours, counted from the end of one periodic round, as periodic_check reschedules
// itself last.
constexpr auto kCheckEvery = std::chrono::seconds(21'600);

// The manifest's address: QUIBRA_UPDATE_URL when set and not blank (used as it stands), else the product site's.
std::string manifest_url() {
  if (const char* env = std::getenv("QUIBRA_UPDATE_URL"); env && !trim_unicode_space(env).empty()) return env;
  return std::string(product_site()) + "/update.json";
}

HttpRequest update_request(const std::string& url, const std::string& version) {
  HttpRequest r;
  r.url = url;
  r.user_agent = "Quibra/" + version;
  r.connect_timeout_s = 15;
  r.read_timeout_s = 30;
  return r;
}

// The digests of an installer, computed piece by piece: BLAKE2b-512 (what the signature signs) always, SHA-256
// only when the manifest carries a signed one (OpenSSL's, which uses the processor's SHA instructions).
class InstallerHasher {
 public:
  explicit InstallerHasher(bool with_sha256) {
    if (sodium_init() < 0) std::abort();  // no random source is needed for hashing; never fails here
    // No key and 64 output bytes make this plain BLAKE2b-512; finish must ask for the same length,
    // which SignedDigest's size gives.
    crypto_generichash_init(&blake_, nullptr, 0, 64);
    if (with_sha256) {
      sha_.reset(EVP_MD_CTX_new());
      EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
    }
  }
  void add(std::string_view piece) {
    crypto_generichash_update(&blake_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    if (sha_) EVP_DigestUpdate(sha_.get(), piece.data(), piece.size());
  }
  // The BLAKE2b-512 digest and the SHA-256 as lower-case hex ("" when not computed).
  std::pair<SignedDigest, std::string> finish() {
    // Finalising uses up both hash states, so finish runs once per hasher and no add may follow
    // it.
    SignedDigest blake;
    crypto_generichash_final(&blake_, blake.data(), blake.size());
    std::string sha;
    if (sha_) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_DigestFinal_ex(sha_.get(), digest, &len);
      sha = hex_lower(std::string_view(reinterpret_cast<char*>(digest), len));
    }
    return {blake, sha};
  }

 private:
  crypto_generichash_state blake_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha_{nullptr, EVP_MD_CTX_free};
};

// Hashes the pieces of a download on a thread of its own while the receiving thread writes them, so that hashing
// overlaps with receiving and writing. At most kQueuedPieces copies wait; the receiver waits beyond that.
class PieceHasher {
 public:
  explicit PieceHasher(InstallerHasher& hasher) : hasher_(hasher), worker_([this] { run(); }) {}
  // Joins even when the scope is left by an exception; destroying a joinable std::thread would end
  // the program.
  ~PieceHasher() { finish(); }
  PieceHasher(const PieceHasher&) = delete;
  PieceHasher& operator=(const PieceHasher&) = delete;

  void push(std::string_view piece) {
    std::unique_lock lock(mutex_);
    // With 8 pieces waiting the receiver blocks until run pops one, which bounds the memory a slow
    // hash can pile up.
    space_.wait(lock, [&] { return queue_.size() < kQueuedPieces; });
    queue_.emplace_back(piece);
    ready_.notify_one();
  }
  // Waits until every queued piece is hashed.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex: otherwise the worker could test its condition, miss the notify and
      // sleep on for good.
      closing_ = true;
    }
    ready_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

 private:
  static constexpr std::size_t kQueuedPieces = 8;

  void run() {
    for (;;) {
      std::string piece;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
        // Closing alone does not stop the loop: with closing_ set and three pieces left, all three
        // are hashed before the thread returns.
        if (queue_.empty()) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
      }
      space_.notify_one();
      // Hashing runs outside the lock, so push can queue more meanwhile. A single worker taking
      // from the front keeps arrival order, which the digests depend on.
      hasher_.add(piece);
    }
  }

  InstallerHasher& hasher_;  // used by the worker only, until `finish` returns
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  std::deque<std::string> queue_;  // guarded by mutex_
  bool closing_ = false;           // guarded by mutex_
  std::thread worker_;             // last: starts once everything above exists
};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for negative char values.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The signature over the installer, then the signed SHA-256 when the manifest has one.
std::expected<void, std::string> verify_update_digests(const SignedDigest& blake, const std::string& sha256_hex,
                                                       const UpdateInfo& info) {
  if (auto v = verify_installer_digest(update_public_key(), blake, info.signature, info.version); !v) return v;
  // sha256_hex is empty when the hasher ran without SHA-256 and would then fail here, so callers
  // switch it on with info.sha256.has_value().
  if (info.sha256 && !equal_ignoring_ascii_case(sha256_hex, trim_unicode_space(*info.sha256)))
    return std::unexpected(std::string(kBadFileText));
  return {};
}

// Copies `from` to `to` (created 0700, never an existing file) while hashing it. The error is the system's text
// for the reading side (`read_failed` true) or the writing side.
struct CopyError {
  bool read_failed = false;
  std::string text;
};
// With `to` null nothing is written and the file is only hashed, which is how download_update
// tests an installer kept from before.
std::expected<std::pair<SignedDigest, std::string>, CopyError> copy_hashing(const fs::path& from, const fs::path* to,
                                                                            bool with_sha256) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(CopyError{true, system_error_text(errno)});
  int out = -1;
  if (to) {
    out = ::open(to->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(in);
      return std::unexpected(CopyError{false, system_error_text(err)});
    }
  }
  InstallerHasher hasher(with_sha256);
  std::string buf(1 << 20, '\0');
  std::optional<CopyError> failed;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = CopyError{true, system_error_text(errno)};
      break;
    }
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    hasher.add(piece);
    if (out >= 0 && write_all(out, piece) != 0) {
      failed = CopyError{false, system_error_text(errno)};
      break;
    }
  }
  ::close(in);
  // Some write errors surface only at fsync, so the copy counts as written once this succeeds.
  // After an earlier failure it is skipped, which keeps the first error.
  if (out >= 0 && !failed && ::fsync(out) != 0) failed = CopyError{false, system_error_text(errno)};
  if (out >= 0) ::close(out);
  if (failed) return std::unexpected(*failed);
  return hasher.finish();
}

}  // namespace

std::string update_state_json(const UpdateState& s) {
  nlohmann::ordered_json j;
  // An absent text becomes JSON null; its key stays in the object.
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  j["current"] = s.current;
  j["state"] = s.state;
  j["checking"] = s.checking;
  j["version"] = opt(s.version);
  j["notes"] = opt(s.notes);
  j["date"] = opt(s.date);
  j["size"] = s.size;
  j["got"] = s.got;
  j["dismissed"] = s.dismissed;
  j["too_old"] = s.too_old;
  j["error"] = opt(s.error);
  j["checked_at"] = opt(s.checked_at);
  return j.dump();
}

// Joins pieces kept under separate locks by taking them one after another, so the fields may come
// from slightly different moments.
UpdateState Updater::snapshot() {
  UpdateState s;
  {
    std::lock_guard lock(state_mutex_);
    s = state_;
  }
  s.current = env_.running_version;
  {
    std::lock_guard lock(dismissed_mutex_);
    // True only for the version on show: dismissing 1.2 does not hide 1.3.
    s.dismissed = s.version && dismissed_ && *s.version == *dismissed_;
  }
  s.too_old = sync_outdated_.load();
  return s;
}

// Takes state_mutex_ through snapshot, so callers must have released it; std::mutex is not
// recursive.
void Updater::announce() {
  app_.events.emit("update-status", update_state_json(snapshot()));
  refresh_tray(app_);
}

std::optional<std::int64_t> Updater::server_clock_offset() const {
  auto v = clock_offset_.load();
  // The smallest int64 stands for "no date read yet"; 0 could not, being the real offset of clocks
  // in step.
  if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return v;
}

fs::path Updater::installer_path(const std::string& version) const {
  return app_.state.data_folder / "update" / fmt::format("quibra_{}_x64-setup.exe", version);
}

// Claims the check under the lock, fetches with no lock held, then publishes to state_ and
// afterwards to offered_. A failed check leaves the version, the offer and the stored minimum as
// they were.
std::expected<void, std::string> Updater::check_update(bool report) {
  {
    std::lock_guard lock(state_mutex_);
    // Test and set share one lock, so of two simultaneous calls one fetches and the other returns
    // here.
    if (state_.checking) return {};
    state_.checking = true;
    if (report) state_.error.reset();
  }
  announce();
  if (env_.on_check_started) env_.on_check_started();

  auto fetch = [&]() -> std::expected<UpdateInfo, std::string> {
    std::string body;
    bool too_long = false;
    auto head = http_fetch(
        update_request(manifest_url(), env_.running_version),
        [](const HttpHead& h) { return h.status >= 200 && h.status <= 299; },
        [&](std::string_view piece) {
          // The assignment yields true, so the callback returns false and stops the fetch. Testing
          // before the append keeps body within the limit.
          if (body.size() + piece.size() > kMaxManifestBytes) return !(too_long = true);
          body.append(piece);
          return true;
        });
    // Tested ahead of head, so an oversized body is reported as unreadable whatever http_fetch
    // returned for the stopped transfer.
    if (too_long) return std::unexpected("官网上的版本信息看不懂，过会儿再试");
    if (!head) return std::unexpected(std::string(kNoConnection));
    if (auto date = head->headers.find("date"); date != head->headers.end()) {
      std::string_view d = date->second;
      bool printable = std::all_of(d.begin(), d.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
      if (printable) {
        if (auto t = parse_http_date(trim_unicode_space(d))) {
          auto ours = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
          // Positive when the server is ahead: server 1000 and ours 940 store 60. Our clock is
          // read after the body arrived, so transfer time lowers the offset a little. It is stored
          // even if the manifest then fails to parse.
          clock_offset_.store(*t - ours);
        }
      }
    }
    auto info = parse_update_info(lossy_utf8(body));
    if (!info) return std::unexpected("官网上的版本信息看不懂，过会儿再试");
    if (auto ok = normalise_update_info(*info); !ok) return std::unexpected(ok.error());
    if (check_meta_signature(*info, update_public_key()))
      diag_log("更新", "update.json 里的最低版本没有签名（或者签名对不上），不认它");
    return info;
  };
  auto info = fetch();

  if (!info) {
    diag_log("更新", "检查更新没成：" + info.error());
    {
      std::lock_guard lock(state_mutex_);
      state_.checking = false;
      if (report) state_.error = info.error();
    }
    announce();
    return std::unexpected(info.error());
  }

  const bool outdated = info->min_version && is_newer_version(*info->min_version, env_.running_version);
  // exchange gives the old value, so only a change of the flag asks for a sync restart; a second
  // check with the same answer does not.
  if (sync_outdated_.exchange(outdated) != outdated) request_sync_restart(app_);
  // Kept for restore_at_start, which applies the minimum before the first check of the next run. A
  // manifest without one clears the stored value.
  app_.state.db.with([&](Database& db) {
    if (info->min_version) (void)kv_set(db, "update_min_version", *info->min_version);
    else (void)kv_delete(db, "update_min_version");
  });
  const bool newer = is_newer_version(info->version, env_.running_version);
  diag_log("更新", newer ? "检查更新：有新版本 " + info->version : std::string("检查更新：已经是最新版"));

  std::optional<UpdateInfo> offer;
  bool change_offer = false;
  {
    std::lock_guard lock(state_mutex_);
    state_.checking = false;
    state_.checked_at = now_local_text();
    // During or after a download the version and offer stay put, because run_update_installer
    // checks the file against offered_. With 1.2 ready and 1.3 published, the user still installs
    // 1.2.
    if (state_.state != "downloading" && state_.state != "ready") {
      change_offer = true;
      state_.error.reset();
      if (newer) {
        state_.state = "available";
        state_.version = info->version;
        state_.notes = info->notes;
        state_.date = info->date;
        state_.size = info->size;
        state_.got = 0;
        offer = *info;
      } else {
        state_.state = "idle";
        state_.version.reset();
        state_.notes.reset();
        state_.date.reset();
      }
    }
  }
  // The flag carries the decision out of the first lock, so the two are never nested. An empty
  // offer withdraws the old one.
  if (change_offer) {
    std::lock_guard lock(offer_mutex_);
    offered_ = std::move(offer);
  }
  announce();
  return {};
}

void Updater::report_progress(std::uint64_t count, std::uint64_t size) {
  {
    std::lock_guard lock(state_mutex_);
    auto t = std::chrono::steady_clock::now();
    // The first report (0) and the last (count equal to size) always pass. Between them, reports
    // within 200 ms of the last one sent are dropped: after one at 0 ms, 50 ms is skipped and 210
    // ms goes out.
    if (count != 0 && count != size && t - last_progress_ < kProgressEvery) return;
    last_progress_ = t;
    state_.got = count;
  }
  // The tray is left alone: tray_text carries no byte count, so progress cannot change it.
  app_.events.emit("update-status", update_state_json(snapshot()));
}

void Updater::start_update_download() {
  std::optional<UpdateInfo> info;
  {
    std::lock_guard lock(offer_mutex_);
    info = offered_;
  }
  if (!info) return;
  {
    std::lock_guard lock(state_mutex_);
    // Checked and changed under one lock, so a second click during a download returns here and
    // spawns no second task.
    if (state_.state != "available") return;
    state_.state = "downloading";
    state_.got = 0;
    state_.error.reset();
  }
  announce();
  // The task owns its copy of info, so a later change of offered_ cannot alter what is verified.
  // It captures `this`, so the updater must outlive it.
  app_.spawn([this, info = std::move(*info)] {
    auto path = download_update(info);
    if (path) {
      diag_log("更新", fmt::format("新版本 {} 下载好了", info.version));
      {
        std::lock_guard lock(downloaded_mutex_);
        // Recorded before the state says "ready", so whoever sees "ready" finds a path.
        downloaded_ = *path;
      }
      std::lock_guard lock(state_mutex_);
      state_.state = "ready";
    } else {
      diag_log("更新", fmt::format("新版本 {} 没下载成：{}", info.version, path.error()));
      std::lock_guard lock(state_mutex_);
      // Back to "available" rather than "idle", so the same offer can be tried again.
      state_.state = "available";
      state_.got = 0;
      state_.error = path.error();
    }
    announce();
  });
}

// Tries the addresses in turn and returns the first file that verifies. Disk errors end the whole
// attempt; network, length and verification failures move on to the next address.
std::expected<fs::path, std::string> Updater::download_update(const UpdateInfo& info) {
  const fs::path target = installer_path(info.version);
  // An installer kept from an earlier run is used when it still passes every check.
  if (auto digests = copy_hashing(target, nullptr, info.sha256.has_value());
      digests && verify_update_digests(digests->first, digests->second, info))
    return target;

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("存不下安装包（{}）", system_error_text(ec)));
  // In the same folder as the target, so the final rename stays on one file system and replaces
  // the target in one step.
  const fs::path part = fs::path(target).concat(".part");
  // A failed download leaves neither the partial file nor an older file at the installer path.
  auto fail = [&](std::string message) -> std::expected<fs::path, std::string> {
    // Overwrites ec, so callers build their message from it before calling; removal errors are
    // ignored.
    fs::remove(part, ec);
    fs::remove(target, ec);
    return std::unexpected(std::move(message));
  };
  // Also the answer when urls is empty.
  std::string last_error(kNoConnection);
  for (const auto& url : info.urls) {
    report_progress(0, info.size);
    // O_TRUNC and a new hasher start each address from nothing, so no bytes of a failed attempt
    // carry over.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("存不下安装包（{}），看看磁盘是不是满了", system_error_text(errno)));
    bool fetched = false;
    InstallerHasher hasher(info.sha256.has_value());
    std::uint64_t got = 0;
    bool too_long = false;
    std::optional<std::string> write_error;
    {
      // The enclosing scope ends with this object's destructor, which joins the worker; only then
      // may this thread call hasher.finish.
      PieceHasher hashing(hasher);
      fetched = http_fetch(
                    update_request(url, env_.running_version),
                    [](const HttpHead& h) { return h.status >= 200 && h.status <= 299; },
                    [&](std::string_view piece) {
                      // Compared before writing, so the file never outgrows the manifest's size:
                      // with size 100 and got 90, a piece of 10 fits and one of 11 stops the
                      // transfer.
                      if (got + piece.size() > info.size) return !(too_long = true);
                      if (write_all(fd, piece) != 0) {
                        write_error = system_error_text(errno);
                        return false;
                      }
                      hashing.push(piece);
                      got += piece.size();
                      report_progress(got, info.size);
                      return true;
                    })
                    .has_value();
    }
    if (!write_error && ::fsync(fd) != 0) write_error = system_error_text(errno);
    ::close(fd);
    // Comes before the network outcome, because a failed write also stops the fetch and could
    // otherwise read as a lost connection.
    if (write_error) return fail(fmt::format("存不下安装包（{}），看看磁盘是不是满了", *write_error));
    std::string message;
    if (too_long) {
      message = kBadFileText;
    } else if (!fetched) {
      message = kNoConnection;
    } else if (got != info.size) {
      message = kShortFile;
    } else {
      auto [blake, sha] = hasher.finish();
      auto verified = verify_update_digests(blake, sha, info);
      if (verified) {
        fs::rename(part, target, ec);
        if (ec) return fail(fmt::format("存不下安装包（{}），看看磁盘是不是满了", system_error_text(ec)));
        return target;
      }
      last_error = verified.error();  // a verification failure replaces the last error outright
      continue;
    }
    // A bad file outranks later trouble: if the first address gave one and the second cannot be
    // reached, the user still hears about the bad file. Otherwise the latest message wins.
    if (last_error != kBadFileText) last_error = message;
  }
  return fail(last_error);
}

std::expected<void, std::string> Updater::run_update_installer() {
  std::optional<fs::path> file;
  {
    std::lock_guard lock(downloaded_mutex_);
    file = downloaded_;
  }
  if (!file) return std::unexpected(std::string(kNothingDownloaded));
  std::optional<UpdateInfo> info;
  {
    std::lock_guard lock(offer_mutex_);
    info = offered_;
  }
  // The path alone is not enough: the offer holds the signature, version and optional SHA-256 to
  // check against.
  if (!info) return std::unexpected(std::string(kNothingDownloaded));

  // The private copy: a fresh 0700 folder that only this user can write, so the bytes checked are the bytes run.
  std::error_code ec;
  // mkdtemp fills in the six X's in tmpl itself, so the folder name is read only afterwards. The
  // folder lies inside "update", where update_notice's cleanup reaches it.
  std::string tmpl = (file->parent_path() / "run-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(fmt::format("打不开安装包（{}）", system_error_text(errno)));
  const fs::path folder = tmpl;
  const fs::path copy = folder / file->filename();
  auto digests = copy_hashing(*file, &copy, info->sha256.has_value());
  if (!digests) {
    fs::remove_all(folder, ec);
    if (digests.error().read_failed) return std::unexpected("下载好的安装包不见了，再点一次「更新」");
    return std::unexpected(fmt::format("打不开安装包（{}）", digests.error().text));
  }
  if (auto verified = verify_update_digests(digests->first, digests->second, *info); !verified) {
    diag_log("更新", "安装包没通过核对：" + verified.error());
    fs::remove_all(folder, ec);
    // The rejected file goes from disk and from downloaded_, and the state leaves "ready", so the
    // user can download it again.
    fs::remove(*file, ec);
    {
      std::lock_guard lock(downloaded_mutex_);
      downloaded_.reset();
    }
    {
      std::lock_guard lock(state_mutex_);
      state_.state = "available";
      state_.error = verified.error();
    }
    announce();
    return std::unexpected(verified.error());
  }
  // Written before the start, since the program may quit right after it. Without this key the next
  // run would neither show the notice nor clear the folder, so a failed write stops the install.
  auto stored = app_.state.db.with([&](Database& db) { return kv_set(db, "updated_from", env_.running_version); });
  if (!stored) {
    fs::remove_all(folder, ec);
    return std::unexpected(stored.error());
  }
  auto started = start_program({copy.string(), "/P", "/UPDATE", "/R"},
                               ChildStreams{.input = kNullStream, .output = kNullStream, .error = kNullStream});
  if (!started) return std::unexpected(fmt::format("打不开安装包（{}）", started.error()));
  if (env_.quit) env_.quit();
  return {};
}

std::string Updater::update_notice() {
  auto from = app_.state.db.with([](Database& db) -> std::optional<std::string> {
    auto stored = kv_get(db, "updated_from");
    // A read error, a missing key and an empty value all mean there is no notice.
    if (!stored || !*stored) return std::nullopt;
    (void)kv_delete(db, "updated_from");
    return **stored;
  });
  if (!from) return "null";
  std::error_code ec;
  fs::remove_all(app_.state.data_folder / "update", ec);
  // An unchanged version means the update did not take effect, so nothing is announced, though the
  // key and folder are already gone.
  if (*from == env_.running_version) return "null";
  return nlohmann::json(fmt::format("趣布已经更新到 {}", env_.running_version)).dump();
}

void Updater::update_dismiss() {
  std::optional<std::string> version;
  {
    std::lock_guard lock(state_mutex_);
    version = state_.version;
  }
  if (!version) return;
  // A failed write is ignored: the dismissal then holds for this run only, through dismissed_.
  app_.state.db.with([&](Database& db) { (void)kv_set(db, "update_dismissed", *version); });
  {
    std::lock_guard lock(dismissed_mutex_);
    dismissed_ = version;
  }
  announce();
}

std::string Updater::tray_text() {
  std::lock_guard lock(state_mutex_);
  // Guards the dereferences below.
  if (!state_.version) return "检查更新";
  if (state_.state == "available") return "更新到 " + *state_.version;
  if (state_.state == "downloading") return fmt::format("正在下载 {}…", *state_.version);
  if (state_.state == "ready") return "重启更新到 " + *state_.version;
  return "检查更新";
}

void Updater::restore_at_start() {
  auto [dismissed, min_version] = app_.state.db.with([](Database& db) {
    auto d = kv_get(db, "update_dismissed");
    auto m = kv_get(db, "update_min_version");
    // Read errors count as "nothing stored", so a failing read does not stop the start.
    return std::pair{d ? *d : std::nullopt, m ? *m : std::nullopt};
  });
  {
    std::lock_guard lock(dismissed_mutex_);
    dismissed_ = dismissed;
  }
  bool outdated = min_version && is_newer_version(*min_version, env_.running_version);
  // Applies the last known minimum without the network, so a version that is too old stays marked
  // across restarts and offline.
  sync_outdated_.store(outdated);
  if (outdated) request_sync_restart(app_);
  // An empty schedule switches periodic checks off; periodic_check calls it untested, as it is
  // first reached from here.
  if (env_.schedule) env_.schedule(kFirstCheckAfter, [this] { periodic_check(); });
}

void Updater::periodic_check() {
  // Read anew each round, and the next round is scheduled even when this is off, so changing the
  // setting needs no restart.
  bool on = app_.state.settings.with([](Settings& s) { return s.auto_update; });
  if (on) (void)check_update(false);
  env_.schedule(kCheckEvery, [this] { periodic_check(); });
}

}  // namespace quibra
