// The program under a full day's load: however many page tasks wait for the user or the network, the scheduler's
// passes, the shortcuts and the tray act. More tasks wait than the worker pool has threads at its most: pickers
// held open through the test hooks fill three quarters of it, AI calls to an endpoint that takes their requests
// and never answers fill the rest, and more AI calls queue behind them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/host.h"
#include "support/running_app.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::RunningApp;

// Takes connections on 127.0.0.1 and holds them without a word until it is destroyed.
class SilentEndpoint {
 public:
  SilentEndpoint() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        held_.push_back(fd);
      }
    });
  }
  ~SilentEndpoint() { close(); }
  // Stops taking connections and closes the ones held: the calls waiting on them fail at once.
  void close() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::lock_guard lock(mutex_);
    for (int fd : held_) ::close(fd);
    held_.clear();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> held_;  // guarded by mutex_
};

TEST(BusyRuntime, RemindersRingAndTheQuickBoxKeyActsWhilePickersAndAiCallsWait) {
  SilentEndpoint silent;
  RunningApp app({"--autostart"});
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  json settings = app.call("main", "get_settings").second;
  settings["ai_base"] = silent.url();
  settings["ai_key"] = "sk-test";
  ASSERT_EQ(app.call("main", "save_settings", json{{"settings", settings}}.dump()).first, 200);

  // The program's worker pool at its most: every thread is held, and tasks queue.
  const int most = Host::Options{}.worker_most;
  const int pickers = most * 3 / 4;
  const int ai_calls = most / 2;
  const int ai_out = most - pickers;  // the rest of the AI calls wait in the pool's queue
  ASSERT_EQ(app.control("pick", R"({"hold":true})").first, 200);
  std::vector<std::future<std::pair<int, json>>> waiting;
  // However the test ends, the waiting calls are let go before their futures are waited for.
  struct LetGo {
    RunningApp& app;
    SilentEndpoint& silent;
    ~LetGo() {
      app.control("pick", R"({"hold":false})");
      silent.close();
    }
  } let_go{app, silent};
  for (int i = 0; i < pickers; ++i)
    waiting.push_back(std::async(std::launch::async, [&] { return app.call("main", "pick_folder", R"({"title":"选"})"); }));
  ASSERT_TRUE(eventually([&] { return app.control("pick", R"({"hold":true})").second == pickers; }, 60s))
      << "the pickers never all opened";
  for (int i = 0; i < ai_calls; ++i)
    waiting.push_back(std::async(std::launch::async, [&] {
      return app.call("main", "ai_parse", R"({"text":"明天开会","devices":[]})");
    }));
  ASSERT_TRUE(eventually([&] { return silent.held() == static_cast<std::size_t>(ai_out); }, 60s))
      << "the AI calls never filled the pool: " << silent.held() << " went out";

  // A reminder due a minute ago rings at the next pass of the scheduler's own timer (every 10 s).
  auto saved = app.call("main", "save_reminder", json{{"reminder", {{"title", "交房租"}, {"due_at", "2031-05-04 08:59"}}}}.dump());
  ASSERT_EQ(saved.first, 200) << saved.second;
  // The bounds are far beyond a loaded machine's time: each wait ends on what it waits for.
  EXPECT_TRUE(eventually([&] { return app.runtime()["windows"].contains("remind"); }, 120s)) << "the reminder never rang";
  // The quick-box key opens the box: the start-up made it hidden, and only the key shows it.
  const auto flash_shown = [&] {
    const json window = app.control("window", R"({"label":"flash"})").second;
    return window.is_object() && window.value("shown", false);
  };
  ASSERT_FALSE(flash_shown()) << "the quick box was shown before the key";
  EXPECT_EQ(app.control("hotkey", R"({"id":"Alt+Space"})").second, true);
  EXPECT_TRUE(eventually(flash_shown, 120s)) << "the quick box never opened";

  // The waiting ones end: the pickers are cancelled, the AI calls fail once the endpoint closes.
  ASSERT_EQ(app.control("pick", R"({"hold":false})").first, 200);
  silent.close();
  for (auto& call : waiting) EXPECT_NE(call.get().first, 0);
}

}  // namespace
}  // namespace quibra
