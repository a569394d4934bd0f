// The handshake and the transport against an independent Noise implementation (Debian's python3-dissononce),
// once with this code as the initiator and once as the responder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex.h"
#include "sync/conn/noise.h"

namespace quibra::sync {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;

// Debian's own interpreter, where Debian's python3-* packages live (a python3 earlier on PATH may not see them).
constexpr const char* kPython = "/usr/bin/python3";

// The peer script as a child process with a pipe each way, speaking hex lines.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      std::vector<char*> argv;
      static std::string python = kPython;
      argv.push_back(python.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kPython, argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~Peer() {
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  void say(const Bytes& bytes) {
    std::string line = hex(bytes) + "\n";
    fputs(line.c_str(), in_);
    fflush(in_);
  }
  // One line, or an empty one at the end of its output.
  Bytes hear() {
    std::string line;
    for (int c; (c = fgetc(out_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return unhex(line);
  }
  // The exit status, after its output ended.
  int finish() {
    fclose(in_);
    in_ = nullptr;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

const std::string kScript = std::string(QUIBRA_SYNC_FIXTURES) + "/conn/dissononce_peer.py";

bool dissononce_installed() {
  return std::system((std::string(kPython) + " -c 'import dissononce' >/dev/null 2>&1").c_str()) == 0;
}

// tools/install-deps.sh installs the package, so its absence is a failure, not a reason to skip the check.
#define REQUIRE_DISSONONCE() \
  if (!dissononce_installed())    \
  FAIL() << "python3-dissononce is not installed for " << kPython << " (tools/install-deps.sh installs it)"

TEST(NoiseInterop, ThisInitiatorMeetsADissononceResponder) {
  REQUIRE_DISSONONCE();
  auto client = new_noise_keypair();
  auto server = new_noise_keypair();
  Peer peer({kScript, "responder", hex(server.secret)});
  auto hs = Handshake::initiator(client.secret, server.public_key);
  auto msg1 = hs.write_message1(bytes_of(R"({"version":7,"name":"pc"})"));
  ASSERT_TRUE(msg1);
  peer.say(*msg1);
  EXPECT_EQ(peer.hear(), bytes_of(R"({"version":7,"name":"pc"})"));
  EXPECT_EQ(hex(peer.hear()), hex(client.public_key));
  auto welcome = hs.read_message2(peer.hear());
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(*welcome, bytes_of(R"({"version":7})"));
  auto keys = hs.split();
  ASSERT_TRUE(keys);
  Bytes sealed, opened;
  ASSERT_TRUE(keys->send.seal({}, bytes_of("\x01ping"), sealed));
  peer.say(sealed);
  EXPECT_EQ(peer.hear(), bytes_of("\x01ping"));
  ASSERT_TRUE(keys->recv.open({}, peer.hear(), opened));
  EXPECT_EQ(opened, bytes_of("echo:\x01ping"));
  EXPECT_EQ(peer.finish(), 0);
}

TEST(NoiseInterop, ThisResponderMeetsADissononceInitiator) {
  REQUIRE_DISSONONCE();
  auto client = new_noise_keypair();
  auto server = new_noise_keypair();
  Peer peer({kScript, "initiator", hex(client.secret), hex(server.public_key)});
  auto hs = Handshake::responder(server.secret);
  auto hello = hs.read_message1(peer.hear());
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(*hello, bytes_of(R"({"from":"dissononce"})"));
  EXPECT_EQ(hs.remote_static(), client.public_key);
  auto msg2 = hs.write_message2(bytes_of(R"({"version":7,"epoch":"e1"})"));
  ASSERT_TRUE(msg2);
  peer.say(*msg2);
  EXPECT_EQ(peer.hear(), bytes_of(R"({"version":7,"epoch":"e1"})"));
  auto keys = hs.split();
  ASSERT_TRUE(keys);
  Bytes sealed, opened;
  const std::string_view piece("\x00{\"t\":\"pong\"}", 13);
  ASSERT_TRUE(keys->send.seal({}, bytes_of(piece), sealed));
  peer.say(sealed);
  EXPECT_EQ(peer.hear(), bytes_of(piece));
  ASSERT_TRUE(keys->recv.open({}, peer.hear(), opened));
  EXPECT_EQ(opened, bytes_of("echo:" + std::string(piece)));
  EXPECT_EQ(peer.finish(), 0);
}

}  // namespace
}  // namespace quibra::sync
