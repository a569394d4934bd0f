#include "filesearch/file_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "allow/allow.h"
#include "filesearch/private_index.h"
#include "platform/run_program.h"
#include "text/json_text.h"
#include "text/percent.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// A search asks a program of the machine (plocate, the indexer) and waits for it: never longer than this.
constexpr std::chrono::seconds kSearchTimeLimit{10};

// The found-path set for the whole run, made on first use.
struct FoundPaths {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;  // guarded by mutex; the allow-list keys of the latest hits
};
FoundPaths& found_paths() {
  static FoundPaths set;
  return set;
}

std::optional<std::string> local_minute_text(std::time_t seconds) {
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return std::nullopt;
  char buffer[32];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm) == 0) return std::nullopt;
  return std::string(buffer);
}

bool is_pattern_word(std::string_view word) { return word.find_first_of("*?[") != std::string_view::npos; }

std::string last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Splits output at NUL bytes, dropping empty pieces.
std::vector<std::string> split_nul(const std::string& out) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = out.find('\0', start);
    const auto stop = end == std::string::npos ? out.size() : end;
    if (stop > start) pieces.emplace_back(out, start, stop - start);
    start = stop + 1;
  }
  return pieces;
}

struct Dated {
  FileHit hit;
  std::int64_t mtime_ns = 0;
};

}  // namespace

std::string file_search_json(const FileSearchResult& result) {
  std::string out = "{\"engine\":";
  append_json_string(result.engine, out);
  out += ",\"hits\":[";
  bool first = true;
  for (const FileHit& hit : result.hits) {
    if (!first) out += ',';
    first = false;
    out += "{\"path\":";
    append_json_string(lossy_utf8(hit.path), out);
    out += ",\"name\":";
    append_json_string(lossy_utf8(hit.name), out);
    out += ",\"dir\":";
    append_json_string(lossy_utf8(hit.dir), out);
    out += hit.folder ? ",\"folder\":true" : ",\"folder\":false";
    out += ",\"size\":";
    out += hit.size ? std::to_string(*hit.size) : "null";
    out += ",\"modified\":";
    if (hit.modified) append_json_string(*hit.modified, out);
    else out += "null";
    out += '}';
  }
  out += "],\"idle\":";
  if (result.idle) append_json_string(lossy_utf8(*result.idle), out);
  else out += "null";
  out += '}';
  return out;
}

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string current;
  std::string_view rest = query;
  while (!rest.empty()) {
    const CodePoint c = decode_utf8(rest);
    const std::size_t length = c.size == 0 ? 1 : c.size;
    if (c.value != kInvalidCodePoint && is_unicode_white_space(c.value)) {
      if (!current.empty()) words.push_back(lower_unicode(current));
      current.clear();
    } else {
      current.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  if (!current.empty()) words.push_back(lower_unicode(current));
  return words;
}

bool name_has_words(std::string_view name, const std::vector<std::string>& words) {
  const std::string lower = lower_unicode(lossy_utf8(name));
  return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
    return is_pattern_word(word) || lower.find(word) != std::string::npos;
  });
}

std::optional<FileHit> hit_from_path(const std::string& path) {
  struct stat st {};
  FileHit hit;
  hit.path = path;
  hit.name = last_component(path);
  const auto slash = path.rfind('/');
  if (slash != std::string::npos) hit.dir = slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // gone since the index was built
    return hit;
  }
  hit.folder = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) hit.size = static_cast<std::uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec >= 0) hit.modified = local_minute_text(st.st_mtim.tv_sec);
  return hit;
}

std::vector<FileHit> newest_hits(const std::vector<std::string>& candidates, const std::vector<std::string>& words) {
  std::vector<Dated> dated;
  for (const std::string& path : candidates) {
    if (!name_has_words(last_component(path), words)) continue;
    struct stat st {};
    std::int64_t mtime = ::stat(path.c_str(), &st) == 0
                             ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec
                             : INT64_MIN;
    if (auto hit = hit_from_path(path)) dated.push_back(Dated{std::move(*hit), mtime});
  }
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.mtime_ns != b.mtime_ns) return a.mtime_ns > b.mtime_ns;
    return a.hit.path < b.hit.path;
  });
  if (dated.size() > kMaxHits) dated.resize(kMaxHits);
  std::vector<FileHit> hits;
  hits.reserve(dated.size());
  for (Dated& d : dated) hits.push_back(std::move(d.hit));
  return hits;
}

std::optional<std::string> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

std::expected<std::vector<std::string>, std::string> plocate_names(const fs::path& database,
                                                                   const std::vector<std::string>& words,
                                                                   std::size_t limit) {
  const auto program = program_on_path("plocate");
  if (!program) return std::unexpected("没有装 plocate");
  std::vector<std::string> argv{*program, "--database", database.string(), "--ignore-case", "--basename",
                                "--null", "--limit", std::to_string(limit), "--"};
  argv.insert(argv.end(), words.begin(), words.end());
  auto ran = run_program(argv, kSearchTimeLimit, ChildLocale::Utf8Text);
  if (!ran) return std::unexpected(ran.error());
  // plocate ends with 1 both for "no match" and for a failure; a failure prints nothing on standard output.
  if (ran->exit_code != 0 && ran->exit_code != 1) return std::unexpected("plocate 出错了");
  return split_nul(ran->out);
}

bool plocate_answers(const fs::path& database) {
  const auto program = program_on_path("plocate");
  if (!program) return false;
  // plocate is the judge of its database: every path holds a "/", so a readable database counts one (none when
  // it is empty), and plocate prints the count also when it is 0. A missing, unreadable or damaged database prints
  // nothing.
  auto ran = run_program({*program, "--database", database.string(), "--count", "--limit", "1", "/"},
                         kSearchTimeLimit, ChildLocale::Utf8Text);
  if (!ran || (ran->exit_code != 0 && ran->exit_code != 1)) return false;
  const std::string_view count = trim_unicode_space(ran->out);
  return !count.empty() && std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string sparql_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string index_name_query(const std::vector<std::string>& words) {
  std::string filter;
  for (const std::string& word : words) {
    // A backslash never enters the query (a query's text may be read for "\\u" escapes before it is parsed): a
    // word is asked for in its pieces between backslashes, and the whole word is checked on the names found.
    std::size_t at = 0;
    while (at <= word.size()) {
      const std::size_t end = std::min(word.find('\\', at), word.size());
      if (end > at) {
        if (!filter.empty()) filter += " && ";
        filter += "CONTAINS(LCASE(?name), " + sparql_string(std::string_view(word).substr(at, end - at)) + ")";
      }
      at = end + 1;
    }
  }
  return fmt::format(
      "SELECT DISTINCT ?url ?modified WHERE {{ ?file a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name ; "
      "nfo:fileLastModified ?modified . FILTER ({}) }} ORDER BY DESC(?modified) LIMIT {}",
      filter.empty() ? "true" : filter, kMaxCandidates);
}

bool path_is_hidden(std::string_view path) {
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at && path[at] == '.') return true;
    at = end + 1;
  }
  return false;
}

std::pair<std::string, std::vector<FileHit>> desktop_index_search(const std::vector<std::string>& words) {
  const auto program = program_on_path("tracker3");
  if (!program || words.empty()) return {"", {}};
  // The names are matched by the indexer's own database (its full-text search does not hold file names); the words
  // go in as string literals, never as query text.
  auto ran = run_program({*program, "sparql", "--dbus-service", std::string(kDesktopIndexService), "--query",
                          index_name_query(words)},
                         kSearchTimeLimit, ChildLocale::Utf8Text);
  if (!ran || ran->exit_code != 0) return {"", {}};
  std::vector<std::string> candidates;
  std::set<std::string> seen;  // a file the miner knows in more than one graph is listed once
  std::size_t at = 0;
  while (at < ran->out.size()) {
    std::size_t end = ran->out.find('\n', at);
    if (end == std::string::npos) end = ran->out.size();
    std::string_view line = trim_unicode_space(std::string_view(ran->out).substr(at, end - at));
    at = end + 1;
    if (!line.starts_with("file://")) continue;
    // "address, time": addresses come percent-encoded (white space, line ends and "%" in names are escapes), so
    // the first ", " ends the address.
    line = line.substr(0, line.find(", "));
    auto path = percent_decode(line.substr(7));
    if (!path || !path->starts_with('/') || path_is_hidden(*path) || !seen.insert(*path).second) continue;
    candidates.push_back(std::move(*path));
  }
  return {"index", newest_hits(candidates, words)};
}

std::optional<SystemIndexBuild> system_index_build_args(bool as_root, bool has_plocate,
                                                        const std::optional<std::string>& updatedb,
                                                        const std::optional<std::string>& pkexec) {
  if (!has_plocate || !updatedb) return std::nullopt;
  if (as_root) return SystemIndexBuild{{*updatedb}, false};
  if (!pkexec) return std::nullopt;
  return SystemIndexBuild{{*pkexec, *updatedb}, true};
}

std::optional<SystemIndexBuild> system_index_build_args() {
  return system_index_build_args(::geteuid() == 0, program_on_path("plocate").has_value(), program_on_path("updatedb"),
                                 program_on_path("pkexec"));
}

std::string search_engine_state() {
  if (plocate_answers(kSystemDatabase)) return "everything";
  if (private_index_exists()) return "mine";
  if (program_on_path("tracker3")) {
    auto ran = run_program({"tracker3", "status"}, kSearchTimeLimit, ChildLocale::Utf8Text);
    if (ran && ran->exit_code == 0) return "index";
  }
  return "";
}

FileSearchResult run_file_search(std::string_view query) {
  FileSearchResult result;
  const std::string_view trimmed = trim_unicode_space(query);
  if (trimmed.empty()) {
    result.engine = search_engine_state();
  } else {
    const std::vector<std::string> words = query_words(trimmed);
    bool answered = false;
    // The user's own index when it answers, then the private one, then the desktop's indexer: each engine that
    // fails hands the search to the next.
    if (plocate_answers(kSystemDatabase)) {
      if (auto names = plocate_names(kSystemDatabase, words, kMaxCandidates)) {
        result.engine = "everything";
        result.hits = newest_hits(*names, words);
        answered = true;
      }
    }
    if (!answered && private_index_exists()) {
      if (auto names = plocate_names(private_database(), words, kMaxCandidates)) {
        result.engine = "mine";
        result.hits = newest_hits(*names, words);
        answered = true;
      }
    }
    if (!answered) std::tie(result.engine, result.hits) = desktop_index_search(words);
  }
  if (result.engine != "everything" && result.engine != "mine") {
    // Offered only where the build asks the administrator: as root, or with no pkexec, the page offers the private
    // index instead, which is built the same way whoever runs the program.
    if (auto build = system_index_build_args(); build && build->asks_administrator)
      result.idle = program_on_path("plocate");
  }
  replace_found_paths(result.hits);
  return result;
}

void replace_found_paths(const std::vector<FileHit>& hits) {
  std::set<std::string, std::less<>> keys;
  for (const FileHit& hit : hits) keys.insert(normalize_allowed_path(hit.path));
  FoundPaths& set = found_paths();
  std::lock_guard lock(set.mutex);
  set.keys = std::move(keys);
}

bool found_paths_allow(std::string_view path) {
  const std::string key = normalize_allowed_path(path);
  FoundPaths& set = found_paths();
  std::lock_guard lock(set.mutex);
  return set.keys.contains(key);
}

}  // namespace quibra
