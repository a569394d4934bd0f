// Download throughput of the updater: a 256 MiB installer served by the loopback test server, downloaded, hashed,
// written and verified by quibra-test, against the time the same bytes take to write and flush on this disk.
// Prints MiB/s of both; the download should be limited by the disk, not by the code.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "../../tests/desktop/update/signing.h"

using Clock = std::chrono::steady_clock;
namespace testing = quibra::testing;

int main() {
  constexpr std::size_t kSize = 256u << 20;
  auto bytes = std::make_shared<std::string>(kSize, '\0');
  for (std::size_t i = 0; i < kSize; i += 4096) (*bytes)[i] = static_cast<char>(i * 2654435761u >> 24);

  testing::TestServer server;
  testing::ServedResponse installer;
  installer.body = bytes;
  server.route("/setup.exe", installer);
  nlohmann::json manifest = {{"version", "1.0.16"},
                             {"urls", {server.url("/setup.exe")}},
                             {"size", kSize},
                             {"signature", testing::minisign_b64(*bytes, "version:1.0.16")}};
  server.route("/update.json", 200, manifest.dump());
  ::setenv("QUIBRA_UPDATE_URL", server.url("/update.json").c_str(), 1);
  ::setenv("QUIBRA_TERMS_URL", server.url("/terms.json").c_str(), 1);

  testing::TempFolder home("quibra-bench-update");
  // The disk alone: the same bytes written and flushed in 1 MiB pieces.
  {
    auto t0 = Clock::now();
    int fd = ::open((home.path / "disk").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (std::size_t at = 0; at < kSize; at += 1u << 20) (void)!::write(fd, bytes->data() + at, 1u << 20);
    ::fsync(fd);
    ::close(fd);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("disk write + flush: %.0f MiB/s\n", 256 / s);
    std::filesystem::remove(home.path / "disk");
  }

  // The loopback transfer alone: the same bytes received and dropped.
  {
    auto t0 = Clock::now();
    quibra::HttpRequest request;
    request.url = server.url("/setup.exe");
    std::size_t got = 0;
    (void)quibra::http_fetch(request, {}, [&](std::string_view piece) {
      got += piece.size();
      return true;
    });
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("loopback receive alone: %.0f MiB/s (%zu bytes)\n", 256 / s, got);
  }

  testing::RunningApp app({}, home.path, QUIBRA_TEST_BINARY);
  app.open("main");
  app.call("main", "update_check");
  auto t0 = Clock::now();
  app.call("main", "update_download");
  std::string state;
  while (state != "ready" && Clock::now() - t0 < std::chrono::seconds(120)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto status = app.call("main", "update_status").second;
    state = status["state"];
    if (state == "available") {
      std::printf("download failed: %s\n", status["error"].dump().c_str());
      return 1;
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("update download (loopback, hashed, written, flushed, verified): %.0f MiB/s\n", 256 / s);
  return 0;
}
