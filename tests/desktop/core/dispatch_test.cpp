/*
 * Commands are sent through the dispatcher as payload texts, and the tests compare the Answer
 * handed to the callback, which holds either result text or an error. Bodies are registered per
 * test and count their runs in captured locals, so a test can tell a refused payload from one that
 * reached its body. Synchronous commands answer inside invoke, while asynchronous ones answer from
 * a task, so join_tasks must come before their results are read. The last test leaves the
 * dispatcher aside and checks the event and wake-up that a data change raises.
 */
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data_changed.h"
#include "support/test_app.h"

namespace quibra {
namespace {

using testing::call_of;
using testing::TestApp;

// Async bodies run each on a thread of their own, as on the program's runtime; no database is needed.
struct Fixture : TestApp {
  Fixture() : TestApp({.database = false, .tasks = Tasks::OnThreads}) {}
};

TEST(Dispatcher, UnknownOrUnbuiltCommandsAreDeclinedUnanswered) {
  Fixture f;
  bool answered = false;
  // The false return is how the caller learns that nobody will answer. The fixture adds no bodies
  // here, so both names miss and the callback must stay uncalled.
  EXPECT_FALSE(f.dispatcher.invoke(call_of("is_test_copyy", "{}"), [&](Answer) { answered = true; }));
  EXPECT_FALSE(f.dispatcher.invoke(call_of("list_reminders", "{}"), [&](Answer) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST(Dispatcher, SyncBodyAnswersBeforeReturningWithTheCallingWindow) {
  Fixture f;
  f.dispatcher.add("pin_note", [](Invocation& inv) -> Answer {
    return nlohmann::json{{"window", inv.call.window}, {"id", inv.args.integer("id")}, {"on", inv.args.boolean("on")}}
        .dump();
  });
  // Two layers are checked in turn: the outer optional tells whether the callback ran, the inner
  // value whether the command succeeded.
  std::optional<Answer> got;
  ASSERT_TRUE(f.dispatcher.invoke(call_of("pin_note", R"({"id":4,"on":true})", "note-4"), [&](Answer a) { got = a; }));
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  // The JSON library writes object keys in sorted order, so window comes last here although the
  // body lists it first.
  EXPECT_EQ(**got, R"({"id":4,"on":true,"window":"note-4"})");
}

TEST(Dispatcher, ArgumentErrorsStopTheBody) {
  Fixture f;
  int runs = 0;
  f.dispatcher.add("pin_note", [&](Invocation&) -> Answer {
    ++runs;
    return "null";
  });
  std::optional<Answer> got;
  // A quoted number is not converted: "4" is refused for an integer argument, and the error quotes
  // the text it found.
  f.dispatcher.invoke(call_of("pin_note", R"({"id":"4","on":true})"), [&](Answer a) { got = a; });
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), "invalid args `id` for command `pin_note`: invalid type: string \"4\", expected i64");

  // With the raw flag set the payload counts as bytes, so the error concerns the first argument,
  // id, and not malformed JSON.
  Call raw = call_of("pin_note", "\x89PNG");
  raw.raw = true;
  f.dispatcher.invoke(raw, [&](Answer a) { got = a; });
  EXPECT_EQ(got->error(),
            "invalid args `id` for command `pin_note`: command pin_note expected a value for key id but the IPC call "
            "used a bytes payload");

  f.dispatcher.invoke(call_of("pin_note", "{not json"), [&](Answer a) { got = a; });
  EXPECT_EQ(got->error(), "请求内容不是有效的 JSON");
  EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, APayloadNestedPastTheLimitRunsNoBody) {
  Fixture f;
  int runs = 0;
  auto count = [&](Invocation&) -> Answer {
    ++runs;
    return "null";
  };
  f.dispatcher.add("pin_note", count);
  f.dispatcher.add("get_settings", count);
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  struct Case {
    std::string command, body, answer;
  };
  // The answer depends on where the nesting sits. Inside an argument the command reads, or as the
  // whole payload of such a command, the error names that argument; in an unread member, or for a
  // command without arguments, the general answer is given. In the last case the brackets are
  // unclosed, and malformed JSON wins over depth.
  const Case cases[] = {
      {"pin_note", R"({"id":1,"on":)" + deep + "}",
       "invalid args `on` for command `pin_note`: nesting deeper than 64 levels"},
      {"pin_note", deep, "invalid args `id` for command `pin_note`: nesting deeper than 64 levels"},
      {"pin_note", R"({"id":1,"on":true,"junk":)" + deep + "}", std::string(kTooDeepAnswer)},
      {"get_settings", deep, std::string(kTooDeepAnswer)},
      {"get_settings", R"({"junk":)" + deep + "}", std::string(kTooDeepAnswer)},
      {"get_settings", std::string(20'000, '['), "请求内容不是有效的 JSON"},
  };
  for (const Case& c : cases) {
    std::optional<Answer> got;
    ASSERT_TRUE(f.dispatcher.invoke(call_of(c.command, c.body), [&](Answer a) { got = a; }));
    ASSERT_TRUE(got && !got->has_value()) << c.answer;
    EXPECT_EQ(got->error(), c.answer);
  }
  EXPECT_EQ(runs, 0);
  std::optional<Answer> got;
  f.dispatcher.invoke(call_of("pin_note", R"({"id":1,"on":true,"junk":)" + std::string(62, '[') +
                                              std::string(62, ']') + "}"),
                      [&](Answer a) { got = a; });
  EXPECT_TRUE(got && got->has_value());  // 64 levels in all: read
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, AsyncCommandsAnswerFromTheirTaskAndRunConcurrently) {
  Fixture f;
  // Each task waits until all of them have started: this only finishes when they run at the same time.
  constexpr int kCalls = 8;
  // The tasks hold references to these locals, so join_tasks has to run before the test leaves
  // their scope.
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  f.dispatcher.add("set_focus", [&](Invocation& inv) -> Answer {
    std::unique_lock lock(mutex);
    ++started;
    cv.notify_all();
    // Waiting releases the mutex, which lets the next task enter and raise the count. With 8
    // calls, the eighth makes the condition true for all of them.
    cv.wait(lock, [&] { return started == kCalls; });
    return inv.args.boolean("on") ? "true" : "false";
  });
  // Atomic because the callbacks run on the task threads and may overlap once the bodies have
  // released the mutex.
  std::atomic<int> answered{0};
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(f.dispatcher.invoke(call_of("set_focus", R"({"on":true})"), [&](Answer a) {
      EXPECT_EQ(a.value(), "true");
      ++answered;
    }));
  f.join_tasks();
  EXPECT_EQ(answered.load(), kCalls);

  // Argument errors of an async command are answered by its task.
  std::optional<Answer> got;
  // The body must not be entered here: it would raise started from 8 to 9, and its wait for
  // exactly 8 would not end.
  f.dispatcher.invoke(call_of("set_focus", "{}"), [&](Answer a) { got = a; });
  f.join_tasks();
  EXPECT_EQ(got->error(), "invalid args `on` for command `set_focus`: command set_focus missing required key on");
}

TEST(Dispatcher, AFailingBodyBecomesTheFailureAnswer) {
  Fixture f;
  // The exception thrown by dump leaves the body, and the dispatcher turns it into an error answer
  // carrying the exception's text. The test looks for a fragment of it, so the library's wording
  // may vary.
  f.dispatcher.add("wrap_status", [](Invocation&) -> Answer {
    return nlohmann::json(std::string("\xff")).dump();  // the JSON writer refuses invalid UTF-8
  });
  std::optional<Answer> got;
  f.dispatcher.invoke(call_of("wrap_status", "{}"), [&](Answer a) { got = a; });
  ASSERT_FALSE(got->has_value());
  EXPECT_NE(got->error().find("UTF-8"), std::string::npos);
}

TEST(DataChanged, EmitsToAllWindowsAndWakesTheSyncServiceOnce) {
  Fixture f;
  emit_data_changed(f.app);
  emit_data_changed(f.app);
  auto events = f.events.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "data-changed");
  EXPECT_EQ(events[0].payload, "null");
  // Two raises before the service waits count as one.
  EXPECT_TRUE(f.state.sync.wake.wait_for(std::chrono::milliseconds(0)));
  // The wait above consumed the pending raise, so a second wait of zero length finds nothing,
  // although both events were delivered.
  EXPECT_FALSE(f.state.sync.wake.wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quibra
