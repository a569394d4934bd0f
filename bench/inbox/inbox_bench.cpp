// The phone inbox fetch: 100 items, each a text and a 1 MiB picture, left by the test phone while the computer was
// closed; then the computer (quibra-test) starts, connects to the real quibra-server and takes them all. Reports
// the time from "online" until the hundredth item is listed, and the program's peak resident memory (VmHWM) before
// and after the fetch.
#include <sodium.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/running_app.h"
#include "support/server_process.h"
#include "sync/conn/pairing_line.h"

// A first instance of the program pairs with a local server and obtains a phone link, then ends
// with its scope while its home folder stays. The test phone uploads through that link in the
// meantime, and a second instance on the same home goes online with the pairing kept there and is
// polled until its inbox is full. The exit status tells whether every item arrived, not whether
// the figures are good.
extern char** environ;

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kItems = 100;
constexpr std::size_t kPictureBytes = 1 << 20;
const std::string kTls = std::string(QUIBRA_FIXTURES) + "/../sync/fixtures/tls/";

// Tests the condition before the deadline, so one that already holds passes at once. The limit is
// looked at only between calls, and a result is noticed up to one 5 ms sleep plus one call late.
template <class F>
bool wait_for(F ok, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!ok()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Skips the six characters of the label; atol passes over the padding and stops at the unit. Gives
// -1 when the process has gone. The kernel's mark only rises, so a later reading shows growth of
// the peak, not current use.
long peak_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

// Takes the arguments by value: argv points into these strings, which must live until the spawn.
// Waits for the phone to end and gives its exit code, or -1 if a signal ended it.
int run_phone(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", std::string(QUIBRA_FIXTURES) + "/sync/test_phone.py"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the phone's output out of the printed figures; its error output still shows.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool online(quibra::testing::RunningApp& app) { return app.call("main", "sync_status").second["state"] == "online"; }

}  // namespace

int main() {
  if (sodium_init() < 0) return EXIT_FAILURE;
  quibra::sync::testing::TempFolder server_data, home, files;
  quibra::sync::testing::ServerProcess server(
      server_data.path(), {"--tls-port", "0", "--cert", kTls + "localhost.pem", "--key", kTls + "localhost.key"});
  if (!server.running()) return EXIT_FAILURE;
  std::string link;
  {
    quibra::testing::RunningApp app({}, home.path(), QUIBRA_TEST_BINARY);
    if (!app.open("main")) return EXIT_FAILURE;
    auto line = server.invite(true);
    json body{{"code", quibra::sync::format_pairing_line(*line)}, {"password", "password1"}, {"name", "电脑A"},
              {"replace", false}, {"recovery", nullptr}};
    if (app.call("main", "sync_pair", body.dump()).first != 200) return EXIT_FAILURE;
    if (!wait_for([&] { return online(app); }, std::chrono::seconds(20))) return EXIT_FAILURE;
    link = app.call("main", "phone_add", R"({"name":"bench"})").second["url"];
  }
  // Random bytes do not compress, so each picture costs its full size on the way.
  std::string picture(kPictureBytes, '\0');
  randombytes_buf(picture.data(), picture.size());
  const fs::path photo = files.path() / "photo.jpg";
  std::ofstream(photo, std::ios::binary) << picture;
  const auto upload_start = Clock::now();
  if (run_phone({"--link", link, "--ca", kTls + "test-ca.pem", "--text", "拍的照片", "--file",
                 "image/jpeg:photo.jpg:" + photo.string(), "--count", std::to_string(kItems)}) != 0)
    return EXIT_FAILURE;
  const double upload_s = std::chrono::duration<double>(Clock::now() - upload_start).count();

  quibra::testing::RunningApp app({}, home.path(), QUIBRA_TEST_BINARY);
  if (!app.open("main")) return EXIT_FAILURE;
  if (!wait_for([&] { return online(app); }, std::chrono::seconds(30))) return EXIT_FAILURE;
  // Connecting is left out of the fetch time.
  const auto start = Clock::now();
  const long before = peak_kib(app.pid());
  const bool all = wait_for([&] { return app.call("main", "inbox_list").second.size() == kItems; },
                            std::chrono::seconds(300));
  const double fetch_s = std::chrono::duration<double>(Clock::now() - start).count();
  const long after = peak_kib(app.pid());
  std::printf("upload %d items of %zu KiB through the phone route: %.2f s\n", kItems, kPictureBytes / 1024, upload_s);
  // With 100 items in 10 s this prints 10.0 items/s and 10.5 MB/s, as 1 MiB is 1.048576 MB.
  std::printf("fetch  %d items of %zu KiB (download, open, store): %.2f s  %.1f items/s  %.1f MB/s\n", kItems,
              kPictureBytes / 1024, fetch_s, kItems / fetch_s, kItems * (kPictureBytes / 1e6) / fetch_s);
  std::printf("peak resident memory of the program: %ld KiB when online, %ld KiB after the fetch\n", before, after);
  return all ? EXIT_SUCCESS : EXIT_FAILURE;
}
