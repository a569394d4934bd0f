/*
 * Reads the secret and derives the public half from it, or, when the file is absent, generates a
 * pair and renames it into place only once fully written.
 */
#include "key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "system_text/system_text.h"

namespace quibra::server {

std::expected<sync::KeyPair, std::string> load_or_make_key(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    sync::Key32 secret{};
    struct stat st {};
    // The size is checked before reading, so a 33-byte file is refused instead of passing as its
    // first 32 bytes.
    ssize_t n = ::fstat(fd, &st) == 0 && st.st_size == 32 ? ::read(fd, secret.data(), secret.size()) : -1;
    ::close(fd);
    if (n != 32) return std::unexpected(fmt::format("服务器密钥文件 {} 坏了：应该正好是 32 个字节", path));
    // Mode 0644 & 077 gives 044, so it is tightened; 0600 gives 0.
    if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
    auto pair = sync::keypair_from_secret(secret);
    sync::wipe(secret);
    return pair;
  }
  // Only a missing file may lead to a new key: replacing an unreadable one would invalidate
  // pairing lines already handed out.
  if (errno != ENOENT) return std::unexpected(fmt::format("读不了服务器密钥文件 {}：{}", path, system_error_text(errno)));
  auto pair = sync::new_noise_keypair();
  std::string temp = path + ".tmp";
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("写不了服务器密钥文件 {}：{}", temp, system_error_text(errno)));
  bool ok = ::write(fd, pair.secret.data(), pair.secret.size()) == 32 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("写不了服务器密钥文件 {}：{}", path, system_error_text(errno)));
  }
  return pair;
}

}  // namespace quibra::server
