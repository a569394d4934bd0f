/*
 * Mounts a FUSE file system whose server thread completes the opening handshake and then only
 * counts what it reads. The thread starts only after a successful mount, so a failed step leaves
 * just error_ and perhaps unavailable_ set. Tearing down has a fixed order: the unmount ends the
 * thread's blocked read, the join waits for it, and only then is the descriptor it was using
 * closed.
 */
#include "support/hung_mount.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace quibra::testing {

namespace fs = std::filesystem;

HungMount::HungMount(fs::path at) : at_(std::move(at)) {
  fs::create_directories(at_);
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    unavailable_ = errno == ENOENT || errno == ENODEV || errno == ENXIO || errno == EACCES || errno == EPERM;
    error_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The kernel reads rootmode as octal: 40000 marks the root as a directory.
  const std::string options = fmt::format("fd={},rootmode=40000,user_id={},group_id={}", fd_, ::getuid(), ::getgid());
  if (::mount("quibra-test", at_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    unavailable_ = errno == EPERM || errno == ENODEV;
    error_ = std::string("mount: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  thread_ = std::thread([this] { serve(); });
}

HungMount::~HungMount() {
  // A forced unmount aborts the connection: every request waiting fails, and the server's reads end.
  if (mounted_) ::umount2(at_.c_str(), MNT_FORCE | MNT_DETACH);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void HungMount::serve() {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // An interrupted read, or a request withdrawn before it was read, does not end the connection.
    if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // the connection was aborted
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof in);
    if (in.opcode != FUSE_INIT) {
      ++unanswered_;
      continue;
    }
    fuse_init_in init{};
    // Copies no more than was received; fields a shorter request lacks stay zero.
    std::memcpy(&init, buffer.data() + sizeof in, std::min(sizeof init, static_cast<std::size_t>(n) - sizeof in));
    struct {
      fuse_out_header header;
      fuse_init_out init;
    } reply{};
    reply.header.len = sizeof reply;
    // The kernel matches a reply to its request by this number.
    reply.header.unique = in.unique;
    reply.init.major = FUSE_KERNEL_VERSION;
    reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
    reply.init.max_readahead = init.max_readahead;
    reply.init.max_write = 4096;
    if (::write(fd_, &reply, sizeof reply) < 0) return;
  }
}

}  // namespace quibra::testing
