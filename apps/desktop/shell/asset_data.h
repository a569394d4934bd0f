// The built page folder as the program carries it: every page, script, style sheet and the font as one
// Brotli stream each, with the script hashes the pages' content-security policy lists.
//
// The tables are generated at build time (tools/gen-assets.mjs writes gen/assets_table.cpp and the blob
// it points into). They are constant for the life of the process.
//
// Thread-safety: immutable data; call from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quibra {

struct EmbeddedAsset {
  std::string_view path;                  // request path: "/index.html", "/assets/util-1a2b3c4d.js"
  std::string_view content_type;          // "text/html; charset=utf-8", "text/javascript; charset=utf-8",
                                          // "text/css; charset=utf-8" or "font/woff2"
  std::span<const unsigned char> brotli;  // one Brotli stream of the file
  std::size_t size;                       // size of the file, decompressed, in bytes
};

// Every file of the page folder, sorted by path (byte order).
std::span<const EmbeddedAsset> embedded_assets();

// "'sha256-<base64>'" of each script's exact bytes, sorted by their base64 text.
std::span<const std::string_view> script_hashes();

// The hashes of one page's inline scripts and style elements, sorted; empty when it has none.
struct PageHashes {
  std::string_view page;  // "/index.html" …
  std::span<const std::string_view> hashes;
};

// One entry per HTML page, sorted by page path.
std::span<const PageHashes> page_hashes();

}  // namespace quibra
