// The terms feed through the real program: fetched with every update check from the loopback test server.
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/test_server.h"

namespace quibra {
namespace {

using nlohmann::json;
using testing::RunningApp;

const std::string kFeed =
    R"({"privacy":{"version":"2026-05-01","updated":"2026-05-20",)"
    R"("notice":{"version":"2026-06-01","effective":"2026-06-10","summary":"同步条款要改了"}}})";

// A body of exactly `size` bytes: the feed followed by spaces.
std::string padded(const std::string& feed, std::size_t size) { return feed + std::string(size - feed.size(), ' '); }

class TermsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUIBRA_UPDATE_URL", server.url("/update.json").c_str(), 1);
    ::setenv("QUIBRA_TERMS_URL", server.url("/terms.json").c_str(), 1);
    // The running version: no update on offer.
    server.route("/update.json", 200,
                 R"({"version":"1.0.15","urls":["http://127.0.0.1:1/x"],"size":1,"signature":"s"})");
  }
  std::unique_ptr<RunningApp> start() {
    auto app = std::make_unique<RunningApp>(std::vector<std::string>{}, home.path, QUIBRA_TEST_BINARY);
    app->open("main");
    app->control("clock", R"({"now":"2026-05-31 10:00:00"})");
    return app;
  }
  // Runs a check, then waits until the feed was asked for `count` times in all (the fetch runs alongside).
  void check_and_wait(RunningApp& app, std::size_t count) {
    ASSERT_EQ(app.call("main", "update_check").first, 200);
    testing::eventually([&] { return server.requests_for("/terms.json").size() >= count; });
    ASSERT_EQ(server.requests_for("/terms.json").size(), count);
  }

  testing::TestServer server;
  testing::TempFolder home{"quibra-terms"};
};

TEST_F(TermsHost, EveryCheckFetchesTheFeedAndTheViewFollowsIt) {
  auto app = start();
  EXPECT_EQ(app->call("main", "terms_info").second["privacy"]["notice"], nullptr);
  server.route("/terms.json", 200, padded(kFeed, 65'536));
  int events = app->open_event_stream("main");
  testing::read_until(events, "retry:");
  check_and_wait(*app, 1);
  EXPECT_NE(testing::read_until(events, "同步条款要改了").find("terms-changed"), std::string::npos);
  ::close(events);  // the event is sent after the terms became current
  EXPECT_EQ(server.requests_for("/terms.json")[0].headers["user-agent"], "Quibra/1.0.15");

  auto view = app->call("main", "terms_info").second;
  EXPECT_EQ(view["privacy"]["recent"], "2026-05-20");
  EXPECT_EQ(view["privacy"]["notice"]["summary"], "同步条款要改了");
  EXPECT_EQ(view["privacy"]["started"], false);
  EXPECT_EQ(view["terms"]["notice"], nullptr);

  // Seen: no longer offered, also after a restart; unknown keys do nothing.
  EXPECT_EQ(app->call("main", "terms_seen", R"({"key":"privacy","version":"2026-06-01"})").second, nullptr);
  EXPECT_EQ(app->call("main", "terms_seen", R"({"key":"other","version":"2026-06-01"})").second, nullptr);
  EXPECT_EQ(app->call("main", "terms_info").second["privacy"]["notice"], nullptr);

  // A body one byte over the limit is refused with the log line; the terms stay as they were.
  server.route("/terms.json", 200, padded(R"({"terms":{"version":"2026-05-30"}})", 65'537));
  check_and_wait(*app, 2);
  // The log file is named by the program's "now", which the test set.
  EXPECT_TRUE(testing::eventually([&] {
    return testing::read_text(app->data_folder() / "logs" / "2026-05-31.log").find("terms.json 没取到或者看不懂，不管它") !=
           std::string::npos;
  }));
  EXPECT_EQ(app->call("main", "terms_info").second["terms"]["recent"], nullptr);

  app.reset();
  auto again = start();
  auto stored = again->call("main", "terms_info").second;
  EXPECT_EQ(stored["privacy"]["recent"], "2026-05-20");
  EXPECT_EQ(stored["privacy"]["notice"], nullptr);
}

TEST_F(TermsHost, NothingIsFetchedBeforeACheck) {
  // The periodic check waits 60 s after start; nothing reaches the server before then unless the user checks.
  auto app = start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quibra
