// Zip files through libzip: a writer that collects entries (bytes kept in memory, or files read only while the
// archive is finished, one at a time through a small buffer) and writes them all when it is finished, and a
// reader that opens an archive from a descriptor, lists its entries and streams one entry into a file.
//
// Thread-safety: a writer or reader belongs to one thread at a time. Different ones may be used at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace quibra {

// An entry's time in the zip's DOS form.
struct DosTime {
  std::uint16_t time = 0;        // hour << 11 | minute << 5 | second / 2
  std::uint16_t date = 0x21;     // (year - 1980) << 9 | month << 5 | day; 0x21 is 1980-01-01
};

// The DOS form of a local date and time: the year clamped to 1980-2107, an odd second written as the even one
// below it. Fields out of their range give 1980-01-01 00:00:00.
DosTime dos_time_of(int year, int month, int day, int hour, int minute, int second);

enum class ZipCompression { Deflate, Store };

// Called after each entry has been written out while the archive is finished: the entry's index in the order
// the entries were added.
using EntryWritten = std::function<void(std::size_t index)>;

// Writes one zip file. Entries are written in the order they were added when `finish` runs; until then nothing
// but the archive's name exists. A file entry is opened and read only while it is written, so any number of
// them can be added without holding descriptors.
class ZipWriter {
 public:
  // Creates (or truncates) the archive at `path`. libzip writes it under a temporary name beside it and renames
  // it at `finish`. The error is libzip's text.
  static std::expected<ZipWriter, std::string> create(const std::filesystem::path& path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // an unfinished archive is discarded

  // Adds an entry with these bytes (deflate at level 6, or stored). The error is libzip's text.
  std::expected<void, std::string> add_bytes(std::string_view name, std::string bytes, ZipCompression compression,
                                             DosTime time);
  // Adds an entry whose bytes are read from `file` when the archive is finished (in chunks of 8 KiB). A file
  // that cannot be opened or read then fails `finish` with `read_failure(the system's text)` as the error.
  using ReadFailure = std::function<std::string(std::string_view system_error)>;
  std::expected<void, std::string> add_file(std::string_view name, const std::filesystem::path& file,
                                            ZipCompression compression, DosTime time, ReadFailure read_failure);
  // Writes every entry and the central directory. `written` hears each entry as it is done, `reading` each chunk
  // read from a file entry (so that a caller can show signs of life during a large file). The error is the
  // failing file's text given to `add_file`, else libzip's text.
  std::expected<void, std::string> finish(const EntryWritten& written = {}, const std::function<void()>& reading = {});

  struct Source;  // one entry's bytes: what libzip reads through the source callback

 private:
  ZipWriter() = default;
  std::expected<void, std::string> add_source(std::string_view name, std::unique_ptr<Source> source,
                                             ZipCompression compression, DosTime time);

  zip* archive_ = nullptr;
  std::vector<std::unique_ptr<Source>> sources_;  // kept until `finish`; libzip reads them there
};

// One entry of an archive as its central directory describes it.
struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;                 // as the archive names it (UTF-8 when flagged, else guessed)
  bool name_ok = true;              // false: the name could not be read
  std::uint64_t size = 0;           // uncompressed bytes the directory claims
  std::uint64_t compressed_size = 0;
  bool symlink = false;             // made on a Unix system with the link file type
  std::optional<std::uint32_t> crc;  // the CRC-32 of the content the directory claims, when it gives one
};

// The CRC-32 (the zip format's: polynomial 0xEDB88320, reflected, starting and ending inverted) of `bytes`,
// continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

// The size and CRC-32 of the regular file at `path` (a link is not followed), read through one buffer. The error
// is the system's text, or kNotARegularFile for anything but a regular file.
struct FileSum {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
std::expected<FileSum, std::string> file_sum(const std::filesystem::path& path);

// Reads one zip file.
class ZipReader {
 public:
  // Takes an open descriptor of the file (closed by the reader, also on failure). The error is libzip's text.
  static std::expected<ZipReader, std::string> open(int fd);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  // The entry at `index`; the error is libzip's text.
  std::expected<ZipEntry, std::string> entry(std::uint64_t index) const;
  // The index of the entry with exactly this name; none when absent.
  std::optional<std::uint64_t> find(std::string_view name) const;
  // At most `limit` bytes of the entry's content. The error is libzip's text.
  std::expected<std::string, std::string> read(std::uint64_t index, std::size_t limit) const;
  // Streams the entry's content into `out` (an open descriptor) through one buffer; more than `limit` bytes
  // fail. The error is libzip's or the system's text.
  std::expected<std::uint64_t, std::string> copy_to(std::uint64_t index, int out, std::uint64_t limit) const;

 private:
  ZipReader() = default;
  zip* archive_ = nullptr;
};

}  // namespace quibra
