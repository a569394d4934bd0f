// The settings commands through the real program: which windows may call them, the event every window gets,
// and what survives the program being killed in the middle of saving.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/running_app.h"
#include "support/temp_folder.h"

namespace quibra {
namespace {

using json = nlohmann::json;
using testing::RunningApp;
using testing::TempFolder;

// Wraps a record the way save_settings expects its argument, as the member "settings" of an
// object.
std::string save_body(json settings) { return json{{"settings", std::move(settings)}}.dump(); }

TEST(SettingsThroughHost, EveryWindowReadsThemAndOnlyMainAndOnboardSave) {
  RunningApp app({"--autostart"});
  for (const char* label : {"main", "onboard", "remind", "morning", "wrap", "qnote", "widget", "note-3"})
    ASSERT_EQ(app.control("open", json{{"label", label}}.dump()).first, 200) << label;
  // Unlike the list above, this one includes flash, which the test calls without opening it first.
  for (const char* label : {"main", "flash", "onboard", "remind", "morning", "wrap", "qnote", "widget", "note-3"}) {
    auto [status, body] = app.call(label, "get_settings");
    EXPECT_EQ(status, 200) << label;
    EXPECT_TRUE(body.is_object() && body.contains("snooze_min")) << label;
  }
  // The full record is read and edited because a save fills missing fields with defaults; sending
  // two fields alone would reset the others.
  auto settings = app.call("main", "get_settings").second;
  settings["snooze_min"] = 25;
  settings["widget"] = true;  // saved off, the widget's window would be closed
  // The refusal depends on the calling window: the same body is accepted from main right after.
  EXPECT_EQ(app.call("flash", "save_settings", save_body(settings)).second,
            "Command save_settings not allowed by ACL");
  auto saved = app.call("main", "save_settings", save_body(settings));
  EXPECT_EQ(saved.first, 200) << saved.second;
  // Read from a window other than the one that saved, which shows that they share one live record.
  EXPECT_EQ(app.call("widget", "get_settings").second["snooze_min"], 25);
}

TEST(SettingsThroughHost, SavingTheWidgetSettingMakesOrClosesItsWindow) {
  RunningApp app;
  ASSERT_TRUE(app.open("main"));
  auto settings = app.call("main", "get_settings").second;
  // Covers making the window, closing it, and making it again after it was closed.
  for (bool on : {true, false, true}) {
    settings["widget"] = on;
    ASSERT_EQ(app.call("main", "save_settings", save_body(settings)).first, 200);
    EXPECT_EQ(app.runtime()["windows"].contains("widget"), on) << on;
  }
}

TEST(SettingsThroughHost, SaveAnnouncesTheRecordToEveryWindow) {
  RunningApp app;
  using testing::read_until;
  int onboard = app.open_event_stream("onboard"), flash = app.open_event_stream("flash");
  // Waiting for the opening "retry:" line makes sure that both streams are connected before the
  // save. Otherwise the event could be sent before a window listens, and the read below would wait
  // for nothing.
  read_until(onboard, "retry:");
  read_until(flash, "retry:");
  auto settings = app.call("onboard", "get_settings").second;
  settings["ring_every_min"] = 7;
  ASSERT_EQ(app.call("onboard", "save_settings", save_body(settings)).first, 200);
  for (int fd : {onboard, flash}) {
    // The event carries the whole record, so reading up to the changed member means that the event
    // name and the start of the data have arrived too.
    std::string got = read_until(fd, "\"ring_every_min\":7");
    EXPECT_NE(got.find("event: settings-changed\ndata: {"), std::string::npos);
    EXPECT_NE(got.find("\"ring_every_min\":7"), std::string::npos);
    ::close(fd);
  }
}

TEST(SettingsThroughHost, BadRecordsAreRefusedAndNothingChanges) {
  RunningApp app({"--autostart"});
  ASSERT_TRUE(app.open("main"));
  const std::string before = app.call("main", "get_settings").second.dump();
  struct Case {
    const char* body;
    const char* starts;
  };
  // The bodies are raw text because a json object cannot hold the repeated snooze_min of the first
  // case. Where the entry gives just the common prefix, the detail after it is left open.
  const Case cases[] = {
      {R"({"settings":{"snooze_min":5,"snooze_min":6}})", "invalid args `settings` for command `save_settings`: "},
      {R"({"settings":{"snooze_min":5.5}})", "invalid args `settings` for command `save_settings`: "},
      {R"({"settings":{"snooze_min":"5"}})", "invalid args `settings` for command `save_settings`: "},
      {R"({"settings":null})", "invalid args `settings` for command `save_settings`: "},
      {R"({})", "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {R"({"settings":{"wrap_time":"99:99"}})",
       "invalid args `settings` for command `save_settings`: wrap_time 要写成 00:00 到 23:59 之间的“时:分”"},
  };
  for (const auto& c : cases) {
    auto [status, body] = app.call("main", "save_settings", c.body);
    EXPECT_EQ(status, 400) << c.body;
    ASSERT_TRUE(body.is_string()) << c.body;
    EXPECT_TRUE(body.get<std::string>().starts_with(c.starts)) << body;
  }
  EXPECT_EQ(app.call("main", "get_settings").second.dump(), before);
}

// The program is killed in the middle of a burst of saves: after a restart the database opens and holds at
// least the last save that was answered (the one in flight may or may not have landed).
TEST(SettingsThroughHost, AKillDuringSavesKeepsEveryAnsweredSave) {
  // Declared outside the block so that the folder outlives the first program and the second one
  // starts on the same files.
  TempFolder home;
  int last_answered = 0;
  {
    RunningApp app({"--autostart"}, home.path);
    ASSERT_TRUE(app.open("main"));
    json settings = app.call("main", "get_settings").second;
    ASSERT_TRUE(settings.is_object());
    // Both flags are shared between this thread and the writer, hence atomic.
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 1; i <= 10000 && !stop; ++i) {
        json s = settings;
        // Several fields change with each save, while ai_model carries its number: save 7 has
        // "21:00", a snooze of 8 and "model-7".
        s["wrap_time"] = i % 2 ? "21:00" : "21:30";
        s["snooze_min"] = 1 + i % 50;
        s["ai_model"] = "model-" + std::to_string(i);
        // Once the program is killed the call no longer gives 200 and the loop ends before the
        // counter moves, so answered counts successful saves alone.
        if (app.call("main", "save_settings", save_body(s)).first != 200) break;
        answered = i;
      }
    });
    while (answered < 40) std::this_thread::yield();
    ::kill(app.pid(), SIGKILL);
    stop = true;
    // The writer may still be handling an answer that arrived before the kill, so the count is
    // final just after the join.
    writer.join();
    last_answered = answered;
  }
  RunningApp again({"--autostart"}, home.path);
  ASSERT_TRUE(again.open("main"));
  auto [status, settings] = again.call("main", "get_settings");
  ASSERT_EQ(status, 200);
  std::string model = settings["ai_model"];
  // Skips the six characters of "model-" to get the number of the save.
  int stored = std::stoi(model.substr(6));
  EXPECT_GE(stored, last_answered);
  // The writer waits for each answer before sending the next save, so at most one is in flight. If
  // 41 was the last one answered, the database may hold 41 or 42.
  EXPECT_LE(stored, last_answered + 1);
}

}  // namespace
}  // namespace quibra
