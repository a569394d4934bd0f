// Reading an export package, which comes from outside and is untrusted: the path must be one the user picked in
// this run, the file must be a zip whose manifest says it is a package this version can read, and no entry may be
// shaped to write outside its place (absolute names, ".." segments, symbolic links) or to unpack into far more
// bytes than it holds.
//
// Thread-safety: pure functions of the file they open; any thread. Each call opens and closes the package itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "export/export_package.h"
#include "export/zip_archive.h"

namespace quibra {

inline constexpr std::string_view kNotAPackage = "这不是趣布的导出包。请选「导出全部」得到的那个 zip";
inline constexpr std::string_view kNewerPackage =
    "这个导出包是新版趣布导出的，这台电脑上的趣布读不懂。请先更新趣布再恢复";

// An entry that unpacks into more than this many times its packed size, once past 1 MiB, is refused.
inline constexpr std::uint64_t kMaxUnpackRatio = 200;

// The path when it is in the path allow-list; else "请先选一个导出包".
std::expected<std::string, std::string> require_package_path(std::string_view path);

// The package opened as a zip: "打不开 {}：{}" when the file cannot be opened, the not-a-package text when it is
// not a zip.
std::expected<ZipReader, std::string> open_export_zip(std::string_view path);

// Whether an entry name could point anywhere but below the archive's root: empty segments aside, an absolute
// name ("/…", "\…", "C:…"), a ".." segment (either separator), or a NUL.
bool is_escaping_entry_name(std::string_view name);

// The checked manifest, in this order: the zip opens; "数据/manifest.json" is there, at most 1 MiB, UTF-8, a
// manifest whose `app` is "quibra"; `format` is at most 1 (else the newer-version text); "数据/quibra.db" is
// there; and no entry has an escaping name, is a symbolic link, or unpacks beyond kMaxUnpackRatio. Every
// failure but the newer version is the not-a-package text.
std::expected<Manifest, std::string> read_export_manifest(std::string_view path);

// The manifest's JSON form as `restore_peek` answers it, with `sync_on` last.
std::string package_peek_json(const Manifest& manifest, bool sync_on);

}  // namespace quibra
