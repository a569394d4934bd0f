// File search by name: the engines that answer it on this desktop, the hits they give, and the found-path set
// that the hit actions accept.
//
// Engines, by the words the pages compare:
// - "everything": the system's own name index, the plocate database kept by the system's updatedb timer, asked
//   with `plocate`;
// - "mine": the program's private plocate database of the home folder (filesearch/private_index);
// - "index": the desktop's file indexer (GNOME's tracker3 / localsearch), asked through its command line;
// - "": none of them answers.
// plocate and tracker3 run with a UTF-8 character type whatever locale the program was started with
// (ChildLocale::Utf8Text): query words and file names are UTF-8, and in the "C" locale plocate refuses a Chinese
// word and tracker3 cannot convert its answer.
//
// Thread-safety: every function may be called from any thread. The found-path set sits behind its own mutex,
// held for one replacement or one lookup; nothing else here keeps state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// One search result as the page reads it.
struct FileHit {
  std::string path;                     // full path
  std::string name;                     // last path component
  std::string dir;                      // containing folder; empty when there is none
  bool folder = false;
  std::optional<std::uint64_t> size;    // bytes; none for folders and when the file could not be read
  std::optional<std::string> modified;  // local time "%Y-%m-%d %H:%M"; none when unknown
};

// What `run_file_search` answers: the engine word, at most kMaxHits hits newest first, and `idle`: the path of
// the system's plocate program when neither plocate database answered and the system's database can be built here
// with the administrator's confirmation (system_index_build_args asks for it), else none: the page then offers the
// private index, which needs no administrator.
struct FileSearchResult {
  std::string engine;
  std::vector<FileHit> hits;
  std::optional<std::string> idle;
};

inline constexpr std::size_t kMaxHits = 50;
// Names an engine hands over for one query before they are dated and sorted: the newest 50 are chosen among them.
inline constexpr std::size_t kMaxCandidates = 2000;

// The system's plocate database and program (the user's own full-disk index).
inline constexpr std::string_view kSystemDatabase = "/var/lib/plocate/plocate.db";

// `{engine, hits, idle}` in that key order.
std::string file_search_json(const FileSearchResult& result);

// The query split at Unicode white space, each word lower-cased with the Unicode mapping.
std::vector<std::string> query_words(std::string_view query);
// Whether the lower-cased name contains every word. Words holding "*", "?" or "[" are patterns that the engine
// matched itself and are not compared here.
bool name_has_words(std::string_view name, const std::vector<std::string>& words);
// The hit for a path as the disk shows it now (links followed); none when the path no longer exists.
std::optional<FileHit> hit_from_path(const std::string& path);
// The candidates whose last component holds every word, dated, newest first (then by path), at most kMaxHits.
std::vector<FileHit> newest_hits(const std::vector<std::string>& candidates, const std::vector<std::string>& words);

// The first executable file `name` in the folders of PATH.
std::optional<std::string> program_on_path(std::string_view name);

// Names from a plocate database whose file name holds every word (case ignored), at most `limit`. Fails when
// plocate could not be run or failed; a database it cannot read gives no names (ask plocate_answers first).
std::expected<std::vector<std::string>, std::string> plocate_names(const std::filesystem::path& database,
                                                                   const std::vector<std::string>& words,
                                                                   std::size_t limit);

// Whether plocate reads `database`: asked once for a count that every readable database gives (0 when empty).
// False when the file is missing, unreadable or damaged, or plocate is not installed.
bool plocate_answers(const std::filesystem::path& database);

// How the system's plocate database is built from here: updatedb itself when the program runs as root, else
// updatedb through the desktop's administrator confirmation (pkexec); none when plocate or updatedb is missing, or
// neither way exists (no pkexec). The first form asks what this computer has, the second is the same rule.
struct SystemIndexBuild {
  std::vector<std::string> argv;
  bool asks_administrator = false;  // pkexec asks the user for the administrator's password first
};
std::optional<SystemIndexBuild> system_index_build_args();
std::optional<SystemIndexBuild> system_index_build_args(bool as_root, bool has_plocate,
                                                        const std::optional<std::string>& updatedb,
                                                        const std::optional<std::string>& pkexec);

// The engine that would answer now: "everything" when the system database answers (plocate_answers), "mine" when
// the private database exists, "index" when the desktop's indexer answers, else "".
std::string search_engine_state();

// Runs one search and replaces the found-path set with its hits (an empty query: no hits, the engine state).
// The engines are tried in the order above; one that fails hands the search to the next. Blocks the calling
// thread for the engines' runs.
FileSearchResult run_file_search(std::string_view query);

// The desktop's file indexer (tracker3's file miner on the session bus), asked for the files and folders whose
// name holds every word, newest modification first, at most kMaxCandidates; hits in hidden folders (a path
// component starting with ".") are left out. "index" and its hits, or "" and none when it does not answer.
std::pair<std::string, std::vector<FileHit>> desktop_index_search(const std::vector<std::string>& words);
inline constexpr std::string_view kDesktopIndexService = "org.freedesktop.Tracker3.Miner.Files";
// The SPARQL query of desktop_index_search: every word a string literal (sparql_string) that the lower-cased file
// name must contain; a word holding backslashes is asked for in its pieces between them (no backslash goes in).
std::string index_name_query(const std::vector<std::string>& words);
// The text (without backslashes) as a SPARQL string literal in double quotes, with "\"" and the line and tab
// characters escaped.
std::string sparql_string(std::string_view text);
// Whether some component of the path starts with "." (a hidden file or folder, a version-control folder).
bool path_is_hidden(std::string_view path);

// The found-path set: the paths of the latest search's hits, kept by `normalize_allowed_path`.
void replace_found_paths(const std::vector<FileHit>& hits);
bool found_paths_allow(std::string_view path);

}  // namespace quibra
