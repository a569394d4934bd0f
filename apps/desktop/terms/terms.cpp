/*
 * Keeps the app's copy of the published terms feed and works out what to show about it.
 * load_stored fills current_ from the database, fetch downloads the feed and replaces both copies
 * when it differs, and view combines current_ with the list of seen notices and today's date into
 * JSON. The feed is read leniently, while the app's own stored form is read strictly. mutex_
 * guards current_ and is released before any database call or event.
 */
#include "terms/terms.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "anchors/trust_anchors.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "net/http_client.h"
#include "platform/now.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace chr = std::chrono;

// The order is shared with doc_of's indexes and with the name list in read_stored_terms; all three
// must change together.
constexpr std::string_view kKeys[] = {"terms", "privacy", "sync_terms"};

std::optional<TermsDoc>& doc_of(Terms& t, std::size_t i) { return i == 0 ? t.terms : i == 1 ? t.privacy : t.sync_terms; }
const std::optional<TermsDoc>& doc_of(const Terms& t, std::size_t i) {
  return i == 0 ? t.terms : i == 1 ? t.privacy : t.sync_terms;
}

// Normalising first fixes the width, so the year, month and day sit at offsets 0, 5 and 8:
// "2025-3-7" becomes "2025-03-07" and then 2025, 3, 7. It also guarantees a real calendar date.
std::optional<chr::sys_days> date_value(std::string_view text) {
  auto norm = normalise_feed_date(text);
  if (!norm) return std::nullopt;
  int y = std::atoi(norm->substr(0, 4).c_str()), m = std::atoi(norm->substr(5, 2).c_str()),
      d = std::atoi(norm->substr(8, 2).c_str());
  return chr::sys_days(chr::year(y) / m / d);
}

std::optional<std::string> feed_date(const json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return normalise_feed_date(it->get<std::string>());
}

// Only `version` is required. A missing or bad `updated` takes the version's date, and a notice
// lacking either date or a summary is dropped while the document stays.
std::optional<TermsDoc> read_feed_doc(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto version = feed_date(v, "version");
  if (!version) return std::nullopt;
  TermsDoc doc;
  doc.version = *version;
  doc.updated = feed_date(v, "updated").value_or(*version);
  if (auto n = v.find("notice"); n != v.end() && n->is_object()) {
    auto nv = feed_date(*n, "version"), ne = feed_date(*n, "effective");
    auto s = n->find("summary");
    if (nv && ne && s != n->end() && s->is_string()) {
      std::string summary(trim_unicode_space(s->get<std::string>()));
      // Cut by code points and not by bytes, so a multi-byte character is never split and the text
      // stays valid UTF-8.
      if (!summary.empty()) doc.notice = TermsNotice{*nv, *ne, std::string(first_code_points(summary, 400))};
    }
  }
  return doc;
}

// Strict reading of the stored form: an object, or an array of the values in order.
template <typename F>
bool members(const json& v, std::initializer_list<const char*> names, F&& each) {
  if (v.is_array()) {
    std::size_t i = 0;
    for (const char* name : names) {
      if (!each(name, i < v.size() ? &v[i] : nullptr)) return false;
      ++i;
    }
    return true;
  }
  if (!v.is_object()) return false;
  for (const char* name : names) {
    auto it = v.find(name);
    if (it != v.end() && is_duplicate_marker(*it)) return false;
    if (!each(name, it == v.end() ? nullptr : &*it)) return false;
  }
  return true;
}

std::optional<std::string> required_text(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// An absent document or notice is written as an explicit null, which read_stored_terms takes as
// absent.
ojson stored_doc(const std::optional<TermsDoc>& d) {
  if (!d) return nullptr;
  ojson j;
  j["version"] = d->version;
  j["updated"] = d->updated;
  if (d->notice) {
    ojson n;
    n["version"] = d->notice->version;
    n["effective"] = d->notice->effective;
    n["summary"] = d->notice->summary;
    j["notice"] = n;
  } else {
    j["notice"] = nullptr;
  }
  return j;
}

// A blank environment variable counts as unset.
std::string terms_url() {
  if (const char* env = std::getenv("QUIBRA_TERMS_URL"); env && !trim_unicode_space(env).empty()) return env;
  return std::string(product_site()) + "/terms.json";
}

// A failed read, a missing key and unreadable text all give an empty list, and a single non-string
// element discards the rest. The effect is that a notice may be shown again.
std::vector<std::string> read_seen(Database& db) {
  std::vector<std::string> seen;
  auto text = kv_get(db, "terms_seen");
  if (!text || !*text) return seen;
  auto parsed = parse_json_within_limit(**text);
  if (!parsed || !parsed->is_array()) return seen;
  for (const auto& e : *parsed) {
    if (!e.is_string()) return {};
    seen.push_back(e.get<std::string>());
  }
  return seen;
}

chr::sys_days local_today() {
  // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025. The local calendar
  // day is used, not the UTC one.
  std::tm tm = local_tm(now());
  return chr::sys_days(chr::year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
}

}  // namespace

std::optional<std::string> normalise_feed_date(std::string_view text) {
  text = trim_unicode_space(text);
  // Takes digits from the front of `text` up to the maximum and leaves the rest. In "2025-003-1"
  // it takes "00", and the next character is then not a dash, so the date is refused.
  auto read_num = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<int> {
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') ++n;
    if (n < min_digits) return std::nullopt;
    int v = std::atoi(std::string(text.substr(0, n)).c_str());
    text.remove_prefix(n);
    return v;
  };
  auto dash = [&] {
    if (text.empty() || text.front() != '-') return false;
    text.remove_prefix(1);
    return true;
  };
  auto y = read_num(4, 4);
  if (!y || !dash()) return std::nullopt;
  auto m = read_num(1, 2);
  if (!m || !dash()) return std::nullopt;
  auto d = read_num(1, 2);
  if (!d || !text.empty()) return std::nullopt;
  chr::year_month_day ymd{chr::year(*y), chr::month(static_cast<unsigned>(*m)), chr::day(static_cast<unsigned>(*d))};
  // Refuses dates that have the right shape but do not exist, such as 2025-02-30.
  if (!ymd.ok()) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", *y, *m, *d);
  return std::string(buf);
}

std::optional<Terms> parse_terms_feed(std::string_view body) {
  auto parsed = parse_json_within_limit(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Terms t;
  for (std::size_t i = 0; i < 3; ++i)
    if (auto it = parsed->find(std::string(kKeys[i])); it != parsed->end()) doc_of(t, i) = read_feed_doc(*it);
  // A feed in which no document could be read counts as unreadable, so fetch keeps the terms it
  // already has; one bad document among good ones is just left empty.
  if (!t.terms && !t.privacy && !t.sync_terms) return std::nullopt;
  return t;
}

std::string stored_terms_text(const Terms& terms) {
  ojson j;
  for (std::size_t i = 0; i < 3; ++i) j[std::string(kKeys[i])] = stored_doc(doc_of(terms, i));
  return j.dump();
}

// Unlike the feed reader, this one repairs nothing: a wrong type, a missing text or a duplicate
// key anywhere makes the whole result empty.
std::optional<Terms> read_stored_terms(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::nullopt;
  Terms t;
  std::size_t index = 0;
  bool ok = members(*parsed, {"terms", "privacy", "sync_terms"}, [&](const char*, const json* v) {
    // The index moves on before the null check; otherwise an absent first document would shift the
    // later ones into the wrong slots.
    auto& slot = doc_of(t, index++);
    if (!v || v->is_null()) return true;
    TermsDoc doc;
    bool doc_ok = members(*v, {"version", "updated", "notice"}, [&](const char* name, const json* m) {
      std::string_view n = name;
      if (n == "notice") {
        if (!m || m->is_null()) return true;
        TermsNotice notice;
        // Same order as the names passed to members below, since `f` pairs each call with the next
        // field.
        std::string* fields[] = {&notice.version, &notice.effective, &notice.summary};
        std::size_t f = 0;
        bool notice_ok = members(*m, {"version", "effective", "summary"}, [&](const char*, const json* x) {
          auto s = required_text(x);
          if (!s) return false;
          *fields[f++] = *s;
          return true;
        });
        if (notice_ok) doc.notice = notice;
        return notice_ok;
      }
      auto s = required_text(m);
      if (!s) return false;
      (n == "version" ? doc.version : doc.updated) = *s;
      return true;
    });
    if (doc_ok) slot = doc;
    return doc_ok;
  });
  if (!ok) return std::nullopt;
  return t;
}

std::string terms_view_json(const std::optional<Terms>& terms, const std::vector<std::string>& seen,
                            chr::sys_days today) {
  ojson out;
  for (std::size_t i = 0; i < 3; ++i) {
    ojson view;
    view["recent"] = nullptr;
    view["notice"] = nullptr;
    view["started"] = false;
    const auto* doc = terms ? &doc_of(*terms, i) : nullptr;
    if (doc && *doc) {
      const TermsDoc& d = **doc;
      if (auto updated = date_value(d.updated)) {
        auto days = (today - *updated).count();
        // Day 0 to day 30 count as recent: a document updated on 1 March is recent through 31
        // March. A future date gives a negative count and is not.
        if (days >= 0 && days <= 30) view["recent"] = d.updated;
      }
      if (d.notice) {
        auto effective = date_value(d.notice->effective);
        // The same "key@version" form that seen() stores, for example "privacy@2025-03-01"; a
        // notice with a new version is therefore unseen again.
        std::string entry = std::string(kKeys[i]) + "@" + d.notice->version;
        bool unseen = std::find(seen.begin(), seen.end(), entry) == seen.end();
        // The day count is negative before the effective date, so a notice shows ahead of time and
        // through the 30th day after it. `started` tells the two phases apart.
        if (effective && (today - *effective).count() < 31 && unseen) {
          ojson n;
          n["version"] = d.notice->version;
          n["effective"] = d.notice->effective;
          n["summary"] = d.notice->summary;
          view["notice"] = n;
          view["started"] = today >= *effective;
        }
      }
    }
    out[std::string(kKeys[i])] = view;
  }
  return out.dump();
}

void TermsFeed::load_stored(AppHandle& app) {
  auto text = app.state.db.with([](Database& db) { return kv_get(db, "terms_json"); });
  if (!text || !*text) return;
  auto stored = read_stored_terms(**text);
  std::lock_guard lock(mutex_);
  // Stored text that does not read clears current_, while a missing or failed database value
  // returned earlier and left it alone.
  current_ = stored;
}

void TermsFeed::fetch(AppHandle& app, const std::string& user_agent) {
  HttpRequest request;
  request.url = terms_url();
  request.user_agent = user_agent;
  request.connect_timeout_s = 15;
  request.read_timeout_s = 30;
  std::string body;
  auto head = http_fetch(
      request,
      [](const HttpHead& h) {
        if (h.status < 200 || h.status > 299) return false;
        auto length = h.headers.find("content-length");
        // A response may carry no length or a wrong one, so this is only an early refusal; the
        // next callback counts the bytes that really arrive.
        return length == h.headers.end() || std::strtoull(length->second.c_str(), nullptr, 10) <= kMaxTermsBytes;
      },
      [&](std::string_view piece) {
        if (body.size() + piece.size() > kMaxTermsBytes) return false;
        body.append(piece);
        return true;
      });
  std::optional<Terms> fetched;
  // Checked before parsing because the texts are later written with dump(), which throws on
  // invalid UTF-8.
  if (head && is_valid_utf8(body)) fetched = parse_terms_feed(body);
  if (!fetched) {
    diag_log("协议", "terms.json 没取到或者看不懂，不管它");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // An unchanged feed ends here, without a database write or an event.
    if (current_ && *current_ == *fetched) return;
  }
  app.state.db.with([&](Database& db) { (void)kv_set(db, "terms_json", stored_terms_text(*fetched)); });
  {
    std::lock_guard lock(mutex_);
    current_ = fetched;
  }
  // Sent after the lock is released, since view() takes mutex_ itself.
  app.events.emit("terms-changed", view(app));
}

std::string TermsFeed::view(AppHandle& app) {
  auto seen = app.state.db.with([](Database& db) { return read_seen(db); });
  std::optional<Terms> terms;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock so that the JSON can be built without holding it.
    terms = current_;
  }
  return terms_view_json(terms, seen, local_today());
}

void TermsFeed::seen(AppHandle& app, std::string_view key, std::string_view version) {
  if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) return;
  app.state.db.with([&](Database& db) {
    auto list = read_seen(db);
    std::string entry = std::string(key) + "@" + std::string(version);
    // Leaves only the lambda: the event below is sent even when the entry was already listed.
    if (std::find(list.begin(), list.end(), entry) != list.end()) return;
    list.push_back(entry);
    // New entries go to the end, so trimming from the front drops the oldest: with 31 entries the
    // first one goes.
    if (list.size() > 30) list.erase(list.begin(), list.end() - 30);
    (void)kv_set(db, "terms_seen", json(list).dump());
  });
  app.events.emit("terms-changed", view(app));
}

}  // namespace quibra
