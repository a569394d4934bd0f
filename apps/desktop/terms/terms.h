// The terms feed ("terms.json"): the dates of the three documents ("terms", "privacy", "sync_terms") and
// notices of coming changes; the copy kept in kv "terms_json", the notices the user has seen (kv "terms_seen"),
// and the view the pages get (`terms_info`, `terms-changed`).
//
// Thread-safety: the pure functions may run anywhere. `TermsFeed` may be used from any thread: the current terms
// sit behind their own lock, never held together with the database lock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"

namespace quibra {

struct TermsNotice {
  std::string version;    // "%Y-%m-%d"
  std::string effective;  // "%Y-%m-%d"
  std::string summary;    // trimmed, at most 400 characters
  bool operator==(const TermsNotice&) const = default;
};

struct TermsDoc {
  std::string version;  // "%Y-%m-%d"
  std::string updated;  // "%Y-%m-%d"
  std::optional<TermsNotice> notice;
  bool operator==(const TermsDoc&) const = default;
};

// The documents in their fixed order; each absent when the feed had no valid one.
struct Terms {
  std::optional<TermsDoc> terms, privacy, sync_terms;
  bool operator==(const Terms&) const = default;
};

// A "%Y-%m-%d" date (white space around it allowed) written back with two-digit month and day; nothing when it
// does not read as a real date.
std::optional<std::string> normalise_feed_date(std::string_view text);

// The feed body read leniently: nothing when it is not a JSON object or holds no valid document.
std::optional<Terms> parse_terms_feed(std::string_view body);

// The stored form (kv "terms_json") and its strict reader (nothing when it does not read).
std::string stored_terms_text(const Terms& terms);
std::optional<Terms> read_stored_terms(std::string_view text);

// The view's JSON for `today` ("%Y-%m-%d" dates, local) and the seen list.
std::string terms_view_json(const std::optional<Terms>& terms, const std::vector<std::string>& seen,
                            std::chrono::sys_days today);

// Largest feed body read: 64 KiB.
inline constexpr std::size_t kMaxTermsBytes = 65'536;

class TermsFeed {
 public:
  // At start: the stored terms become current (left absent when missing or unreadable). No event.
  void load_stored(AppHandle& app);
  // Fetches the feed from QUIBRA_TERMS_URL (else the product site's) with the updater's user agent and time
  // limits; stores and announces it when it differs. Failures leave one log line.
  void fetch(AppHandle& app, const std::string& user_agent);
  // `terms_info`: the view JSON.
  std::string view(AppHandle& app);
  // `terms_seen`: records key@version as seen (keys other than the three do nothing), then announces.
  void seen(AppHandle& app, std::string_view key, std::string_view version);

 private:
  std::mutex mutex_;
  std::optional<Terms> current_;  // guarded by mutex_
};

}  // namespace quibra
