// The pages as the loopback host serves them: the embedded asset table decompressed once (by a few threads at
// once, within the constructor), and the rule that maps a request path to the asset answering it.
//
// Thread-safety: an AssetTable is immutable once constructed; find() and route() may be called from any
// number of threads at once. decompress_brotli() is a pure function.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_data.h"

namespace quibra {

// Decodes one complete Brotli stream. Fails on a malformed, truncated or over-long stream (bytes left after
// the stream's end) with a sentence naming the problem. `size_hint`, the size the output is expected to have,
// only saves copies on the way.
std::expected<std::string, std::string> decompress_brotli(std::span<const unsigned char> stream,
                                                          std::size_t size_hint = 0);

// One asset ready to send. The views point into the AssetTable that gave it and live as long as the table.
struct ServedAsset {
  std::string_view path;          // the asset's own path, "/flash.html"
  std::string_view content_type;  // the Content-Type to send
  std::string_view body;          // the file's bytes
  bool is_page = false;           // an HTML page: it gets a content-security policy
};

class AssetTable {
 public:
  // The program's own page folder (embedded_assets()).
  AssetTable();
  // Any table of assets, sorted by path or not. Entries that fail to decompress, or decompress to another size
  // than recorded, are left out and named in failure().
  explicit AssetTable(std::span<const EmbeddedAsset> assets);

  // The table hands out views into itself: it is neither copied nor moved.
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;

  // Empty when every entry decompressed; otherwise one sentence naming the broken entries.
  const std::string& failure() const { return failure_; }

  // The asset with exactly this path, or nullptr.
  const ServedAsset* find(std::string_view exact_path) const;

  // The asset answering a request for `request_path` (a URL path, possibly with query and fragment):
  //  1. the query ("?…") and fragment ("#…") are not part of the path;
  //  2. one trailing "/" is dropped, then %XX escapes are decoded; the empty path means "/index.html";
  //  3. the asset with exactly that path, else "<path>.html", else "<path>/index.html", else "/index.html".
  // A table without "/index.html" answers unknown paths with an empty asset (no path, no body).
  ServedAsset route(std::string_view request_path) const;

 private:
  // Invariant: bodies_[i] is the decompressed file of served_[i]; served_[i].body views bodies_[i]; served_ is
  // sorted by path with no path twice. Neither vector changes after construction.
  std::vector<std::string> bodies_;
  std::vector<ServedAsset> served_;
  std::string failure_;
};

}  // namespace quibra
