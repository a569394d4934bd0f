/*
 * Writes and reads zip archives over libzip's C handles and computes CRC-32 sums. Adding an entry
 * only registers a Source with libzip; `finish` calls zip_close, which then pulls the content
 * through `Source::callback`. The Source objects therefore have to outlive the archive handle,
 * which the move operations and the destructor see to. A null `archive_` marks a writer that is
 * finished or moved from. For reading, `read` and `copy_to` open one entry by index and close it
 * before they return.
 */
#include "export/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <zip.h>

#include "platform/files.h"

namespace quibra {

namespace {

constexpr std::size_t kChunk = 8192;

std::string libzip_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string archive_error(zip* archive) { return zip_error_strerror(zip_get_error(archive)); }

// The CRC-32 table of the reflected polynomial 0xEDB88320, one entry per byte value.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Each step handles one bit, lowest first, and applies the polynomial when that bit is set.
    // For n = 0x80 seven plain shifts leave 1, and the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  // Undoes the inversion that ended the call before, so content can be fed in pieces: "a" and then
  // "b" give the sum of "ab". With no bytes the two inversions cancel and `crc` comes back
  // unchanged.
  crc = ~crc;
  for (unsigned char byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

std::expected<FileSum, std::string> file_sum(const std::filesystem::path& path) {
  // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting on a FIFO
  // without a writer. The type is then checked on the descriptor, so it is that of the very file
  // read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno == ELOOP ? std::string(kNotARegularFile) : std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(kNotARegularFile));
  }
  FileSum sum;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    sum.size += static_cast<std::uint64_t>(n);
    sum.crc = crc32_update(sum.crc, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return sum;
}

DosTime dos_time_of(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60)
    return DosTime{};
  // A clamped year keeps its month and day: 1975-06-01 becomes 1980-06-01. The upper bound is 1980
  // + 127, the most that seven bits hold.
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  if (second > 58) second = 58;
  DosTime out;
  // For 2024-05-17 13:45:31 the time is 13 << 11 | 45 << 5 | 15 = 28079 and the date is 44 << 9 |
  // 5 << 5 | 17 = 22705.
  out.time = static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
  out.date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
  return out;
}

// ---- writing ----

// One entry's bytes for libzip's source callback: either a text held here or a file opened on OPEN and closed
// on CLOSE, so that at most one file is open while the archive is written.
struct ZipWriter::Source {
  std::size_t index = 0;
  std::string bytes;                      // the content of a bytes entry
  std::size_t offset = 0;                 // how far `bytes` has been handed out
  std::optional<std::filesystem::path> file;  // the file of a file entry
  ReadFailure read_failure;
  int fd = -1;
  zip_error_t error{};
  std::string failure;                    // our own text of the first failure, reported by `finish`
  const EntryWritten* written = nullptr;  // set by `finish`
  const std::function<void()>* reading = nullptr;  // set by `finish`

  Source() { zip_error_init(&error); }
  ~Source() {
    if (fd >= 0) ::close(fd);
    zip_error_fini(&error);
  }

  // Keeps the first text only, and leaves the system error where ZIP_SOURCE_ERROR picks it up
  // after the -1.
  zip_int64_t fail(int system_error) {
    if (failure.empty() && read_failure) failure = read_failure(std::strerror(system_error));
    zip_error_set(&error, ZIP_ER_READ, system_error);
    return -1;
  }

  // `state` is the Source pointer given in `add_source`, so the object must stay at its address;
  // holding it by unique_ptr ensures that when `sources_` grows.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<Source*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->offset = 0;
        if (self->file) {
          self->fd = ::open(self->file->c_str(), O_RDONLY | O_CLOEXEC);
          if (self->fd < 0) return self->fail(errno);
        }
        return 0;
      case ZIP_SOURCE_READ: {
        if (!self->file) {
          // Zero once everything is handed out, which libzip takes as the end. 10000 bytes asked
          // for in pieces of 8192 go out as 8192, 1808 and 0.
          std::size_t n = std::min<std::size_t>(len, self->bytes.size() - self->offset);
          std::memcpy(data, self->bytes.data() + self->offset, n);
          self->offset += n;
          return static_cast<zip_int64_t>(n);
        }
        std::size_t want = std::min<std::size_t>(len, kChunk);
        for (;;) {
          ssize_t n = ::read(self->fd, data, want);
          if (n >= 0) {
            if (self->reading && *self->reading) (*self->reading)();
            return n;
          }
          if (errno != EINTR) return self->fail(errno);
        }
      }
      case ZIP_SOURCE_CLOSE:
        if (self->fd >= 0) {
          ::close(self->fd);
          self->fd = -1;
        }
        if (self->written && *self->written) (*self->written)(self->index);
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        if (!self->file) {
          st->size = self->bytes.size();
          st->valid |= ZIP_STAT_SIZE;
        } else if (struct stat info {}; ::stat(self->file->c_str(), &info) == 0) {
          st->size = static_cast<zip_uint64_t>(info.st_size);
          st->valid |= ZIP_STAT_SIZE;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      // Nothing to free here: the writer owns the Source.
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // No seek command is offered, so the content is read from front to back. The -1 ends the
        // list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

std::expected<ZipWriter, std::string> ZipWriter::create(const std::filesystem::path& path) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = libzip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  ZipWriter writer;
  writer.archive_ = archive;
  return writer;
}

// The moved-from writer holds null, so its destructor discards nothing. Moving the vector moves
// pointers, not the Source objects, so the addresses libzip holds stay valid.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), sources_(std::move(other.sources_)) {}

ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
  if (this != &other) {
    // Comes before `sources_` is replaced, because libzip may still call into the old sources
    // while it discards.
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    sources_ = std::move(other.sources_);
  }
  return *this;
}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::expected<void, std::string> ZipWriter::add_source(std::string_view name, std::unique_ptr<Source> source,
                                                       ZipCompression compression, DosTime time) {
  if (archive_ == nullptr) return std::unexpected(std::string("zip archive is closed"));
  source->index = sources_.size();
  zip_source_t* src = zip_source_function(archive_, &Source::callback, source.get());
  if (src == nullptr) return std::unexpected(archive_error(archive_));
  // ZIP_FL_OVERWRITE lets a name added twice replace the earlier entry instead of failing.
  zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    // zip_file_add takes over `src` only when it succeeds; on failure it is still ours to free.
    zip_source_free(src);
    return std::unexpected(archive_error(archive_));
  }
  auto idx = static_cast<zip_uint64_t>(index);
  bool store = compression == ZipCompression::Store;
  if (zip_set_file_compression(archive_, idx, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 6) != 0 ||
      zip_file_set_dostime(archive_, idx, time.time, time.date, 0) != 0)
    return std::unexpected(archive_error(archive_));
  sources_.push_back(std::move(source));
  return {};
}

std::expected<void, std::string> ZipWriter::add_bytes(std::string_view name, std::string bytes,
                                                      ZipCompression compression, DosTime time) {
  auto source = std::make_unique<Source>();
  source->bytes = std::move(bytes);
  return add_source(name, std::move(source), compression, time);
}

std::expected<void, std::string> ZipWriter::add_file(std::string_view name, const std::filesystem::path& file,
                                                     ZipCompression compression, DosTime time,
                                                     ReadFailure read_failure) {
  auto source = std::make_unique<Source>();
  source->file = file;
  source->read_failure = std::move(read_failure);
  return add_source(name, std::move(source), compression, time);
}

std::expected<void, std::string> ZipWriter::finish(const EntryWritten& written,
                                                  const std::function<void()>& reading) {
  if (archive_ == nullptr) return std::unexpected(std::string("zip archive is closed"));
  for (auto& source : sources_) {
    // These point at the arguments of this call, so they are valid only until it returns.
    source->written = &written;
    source->reading = &reading;
  }
  if (zip_close(archive_) != 0) {
    std::string text = archive_error(archive_);
    for (auto& source : sources_)
      if (!source->failure.empty()) {
        text = source->failure;
        break;
      }
    // zip_close leaves the handle open when it fails, so it has to be discarded; the error text
    // was copied out before.
    zip_discard(archive_);
    archive_ = nullptr;
    return std::unexpected(text);
  }
  // zip_close has freed the handle; a discard in the destructor would free it a second time.
  archive_ = nullptr;
  sources_.clear();
  return {};
}

// ---- reading ----

std::expected<ZipReader, std::string> ZipReader::open(int fd) {
  int code = 0;
  zip* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  // libzip takes over the descriptor only on success, so here it is still ours to close.
  if (archive == nullptr) {
    ::close(fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = libzip_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  ZipReader reader;
  reader.archive_ = archive;
  return reader;
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipReader& ZipReader::operator=(ZipReader&& other) noexcept {
  if (this != &other) {
    if (archive_ != nullptr) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t ZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<ZipEntry, std::string> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return std::unexpected(archive_error(archive_));
  ZipEntry out;
  out.index = index;
  // `valid` marks the fields libzip could fill in. A size that is not given becomes 0, which looks
  // the same as an empty entry, while a missing CRC stays absent.
  if ((st.valid & ZIP_STAT_NAME) != 0 && st.name != nullptr) out.name = st.name;
  else out.name_ok = false;
  out.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  out.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
  if ((st.valid & ZIP_STAT_CRC) != 0) out.crc = st.crc;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0)
    return std::unexpected(archive_error(archive_));
  // Unix archivers keep the file mode in the upper 16 bits: mode 0120777 is stored as 0xA1FF0000,
  // shifted to 0xA1FF and masked to 0xA000, the link type. Other systems may use these bits
  // differently, hence the system check.
  out.symlink = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
  return out;
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

namespace {

struct OpenEntry {
  zip_file_t* file = nullptr;
  ~OpenEntry() {
    if (file != nullptr) zip_fclose(file);
  }
};

}  // namespace

std::expected<std::string, std::string> ZipReader::read(std::uint64_t index, std::size_t limit) const {
  OpenEntry entry{zip_fopen_index(archive_, index, 0)};
  if (entry.file == nullptr) return std::unexpected(archive_error(archive_));
  std::string out;
  char buffer[kChunk];
  // Longer content is cut at `limit` without an error. With a limit of 10000, a full first read of
  // 8192 leaves 1808 for the next to ask for.
  while (out.size() < limit) {
    zip_int64_t n = zip_fread(entry.file, buffer, std::min<std::size_t>(sizeof buffer, limit - out.size()));
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(entry.file)));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<std::uint64_t, std::string> ZipReader::copy_to(std::uint64_t index, int out,
                                                             std::uint64_t limit) const {
  OpenEntry entry{zip_fopen_index(archive_, index, 0)};
  if (entry.file == nullptr) return std::unexpected(archive_error(archive_));
  std::uint64_t total = 0;
  char buffer[64 * 1024];
  // Reads on until libzip reports the end, which is also where it compares the CRC-32 and can
  // still fail.
  for (;;) {
    zip_int64_t n = zip_fread(entry.file, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(std::string(zip_file_strerror(entry.file)));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Checked before the chunk is written, so `out` gets at most `limit` bytes, but earlier chunks
    // stay there after a failure. With a limit of 100000, a full first chunk of 65536 is written
    // and a full second one, making 131072, fails.
    if (total > limit) return std::unexpected(std::string("entry is larger than its directory says"));
    if (int err = write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))); err != 0)
      return std::unexpected(std::string(std::strerror(err)));
  }
  return total;
}

}  // namespace quibra
