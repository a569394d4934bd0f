#include "launcher/resolve.h"

#include <filesystem>
#include <system_error>

#include "launcher/desktop_entry.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// The file name without its last extension; a name whose only dot leads it, and "..", stay whole.
std::string default_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return lossy_utf8(path.string());
  return lossy_utf8(name.stem().string());
}

}  // namespace

std::optional<Custom> resolve_link(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  const fs::path p(path);
  if (fs::is_directory(status)) {
    const std::string name = p.filename().empty() ? default_name(p) : lossy_utf8(p.filename().string());
    return Custom{name, path, ""};
  }
  const std::string extension = lower_unicode(lossy_utf8(p.extension().string()));
  if (fs::is_regular_file(status) && extension == ".desktop") {
    auto entry = read_desktop_entry(p);
    if (!entry) return std::nullopt;
    const std::string name = entry->name.empty() ? default_name(p) : entry->name;
    if (entry->type == "Link") {
      if (entry->url.empty()) return std::nullopt;
      return Custom{name, entry->url, ""};
    }
    auto argv = parse_exec(entry->exec, ExecFields{entry->icon, entry->name, path});
    std::optional<std::string> program = argv ? find_program(argv->front()) : std::nullopt;
    // A launcher that needs its terminal or its working folder, or whose program is gone, stands for itself.
    if (!program || entry->terminal || !entry->path.empty()) return Custom{name, path, ""};
    std::string args;
    for (std::size_t i = 1; i < argv->size(); ++i) {
      if (i > 1) args.push_back(' ');
      args += quote_exec_arg((*argv)[i]);
    }
    return Custom{name, *program, args};
  }
  return Custom{default_name(p), path, ""};
}

}  // namespace quibra
