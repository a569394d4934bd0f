// Focus mode by itself on a real desktop (Xvfb with openbox, started by the test): while another program's
// full-screen window is the active one, a due reminder is held; once it is gone, the next pass releases the batch.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/x_clients.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::RunningApp;
using testing::XSession;

TEST(BusyOnTheDesktop, AFullScreenProgramHoldsADueReminderUntilItCloses) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  RunningApp app({"--autostart"}, {}, {}, x.display());
  ASSERT_EQ(app.control("clock", R"({"now":"2031-05-04 09:00:00"})").first, 200);
  ASSERT_TRUE(app.open("main"));
  // The main window is on the screen before the player starts, so that its showing cannot take the player's place
  // as the active window.
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const auto& w : testing::visible_windows(x.display()))
          if (w.res_class == "quibra" && w.res_name.ends_with("-index.html")) return true;
        return false;
      },
      std::chrono::seconds(60)));
  json id;
  {
    testing::FullScreenClient player(x.display(), "player", "Player");
    ASSERT_TRUE(player.ok());
    // Due once the player is in front, so that no pass of the program's own can ring it before.
    auto saved = app.call("main", "save_reminder",
                          json{{"reminder", {{"title", "周会"}, {"due_at", "2031-05-04 08:59"}}}}.dump());
    ASSERT_EQ(saved.first, 200) << saved.second;
    id = saved.second["id"];
    const auto quiet = app.control("tick").second;
    EXPECT_EQ(quiet["quiet"], true) << quiet;
    EXPECT_EQ(app.call("main", "get_focus").second,
              json::parse(R"({"manual":false,"auto":true,"active":true,"held":1})"));
  }
  // The player has gone: the pass is no longer quiet and the held reminder rings, as the focus batch.
  const auto released = app.control("tick").second;
  EXPECT_EQ(released["quiet"], false) << released;
  EXPECT_EQ(app.call("main", "get_focus").second,
            json::parse(R"({"manual":false,"auto":false,"active":false,"held":0})"));
  EXPECT_EQ(app.call("remind", "focus_batch").second, json::array({id}));
}

}  // namespace
}  // namespace quibra
