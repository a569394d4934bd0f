// The tray item on a private session bus, read and clicked through gdbus (an independent client): which menu clicks
// reach the program, the menu's other reads, and the signals that tell the notification area of a change, sent only
// for what changed. (tests/desktop/desktop drives the same item through the running program.)
#include "platform/sni_tray.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>

#include "platform/bus_loop.h"
#include "support/dbus_session.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The menu positions matter: the bus knows the items by number, counted from 1 in this order, with
// 0 for the root. So 1 is "open", 2 the separator, 3 "focus", 4 the disabled "sync_now" and 5
// "quit". Moving or adding a line here shifts the numbers written in the tests below.
TrayView small_view() {
  TrayView v;
  v.tooltip = "趣布 1.0.15 · 接下来没有提醒";
  v.menu = {
      {.id = "open", .text = "打开趣布"},
      {.separator = true},
      {.id = "focus", .text = "专注模式", .checkable = true},
      {.id = "sync_now", .text = "立即同步", .enabled = false},
      {.id = "quit", .text = "退出"},
  };
  return v;
}

// An item on a fresh bus with a watcher, recording what its handlers hear.
struct TrayOnBus : ::testing::Test {
  // Declared first, so it is built before and destroyed after the watcher and the tray, which both
  // use its address.
  testing::DBusSession bus;
  std::unique_ptr<testing::TestWatcher> watcher;
  std::unique_ptr<SniTray> tray;
  // The name the item is expected to take: this process's id, then 1. SetUp waits until the
  // watcher lists exactly this name, and the later calls are addressed to it.
  std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  std::mutex mutex;
  std::vector<std::string> heard;  // guarded by mutex: menu ids, and "activate"

  // The watcher goes up before the tray, so there is someone to register with. ASSERT stops at the
  // first failure, which keeps a test body from running with a null tray.
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << bus.error();
    watcher = std::make_unique<testing::TestWatcher>(bus.address());
    ASSERT_TRUE(watcher->ok());
    SniTray::Handlers handlers{
        .on_menu = [this](const std::string& id) { record(id); },
        .on_activate = [this] { record("activate"); },
    };
    auto started = SniTray::start(small_view(), std::move(handlers), bus.address());
    ASSERT_TRUE(started) << started.error();
    tray = std::move(*started);
    ASSERT_TRUE(eventually([&] { return watcher->items() == std::vector<std::string>{service}; }, 10s));
  }
  void record(std::string what) {
    std::lock_guard lock(mutex);
    heard.push_back(std::move(what));
  }
  // Empties the list as it reads it, so each check sees only what was heard since the one before.
  std::vector<std::string> take_heard() {
    std::lock_guard lock(mutex);
    return std::exchange(heard, {});
  }
  // Gives back the text gdbus prints, line end included; a refused call comes back as "<failed:
  // exit 1>", so refusals are compared like any other answer.
  std::string menu(const std::string& method, const std::vector<std::string>& args) {
    return bus.call(service, "/MenuBar", "com.canonical.dbusmenu." + method, args);
  }
};

TEST_F(TrayOnBus, OnlyClicksOnEnabledItemsReachTheProgram) {
  struct Case {
    std::string method;
    std::vector<std::string> args;
    std::string answer;
    std::vector<std::string> heard;
  };
  // Each event carries an item number, a kind, a data value and a time. Clicks that must be
  // ignored still get the plain "()" answer. In the group, the hover over 5 is dropped and the
  // clicks on 1 and 5 arrive in order, giving "open" then "quit"; the empty list in its answer
  // names no unknown ids.
  const Case cases[] = {
      {"Event", {"1", "clicked", "<0>", "0"}, "()\n", {"open"}},
      {"Event", {"3", "clicked", "<0>", "0"}, "()\n", {"focus"}},
      {"Event", {"1", "hovered", "<0>", "0"}, "()\n", {}},
      {"Event", {"2", "clicked", "<0>", "0"}, "()\n", {}},  // the separator
      {"Event", {"4", "clicked", "<0>", "0"}, "()\n", {}},  // disabled
      {"Event", {"99", "clicked", "<0>", "0"}, "()\n", {}},
      {"EventGroup", {"[(1, 'clicked', <0>, 0), (5, 'hovered', <0>, 0), (5, 'clicked', <''>, 7)]"},
       "(@ai [],)\n", {"open", "quit"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menu(c.method, c.args), c.answer) << c.args[0];
    // gdbus has its answer only after the handler ran on the bus thread.
    EXPECT_EQ(take_heard(), c.heard) << c.method << " " << c.args[0];
  }
  // Asking for the context menu succeeds but calls no handler, while Activate calls on_activate,
  // which takes no position: the 3 and 4 go no further.
  EXPECT_EQ(bus.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"0", "0"}), "()\n");
  EXPECT_EQ(take_heard(), std::vector<std::string>{});
  EXPECT_EQ(bus.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"3", "4"}), "()\n");
  EXPECT_EQ(take_heard(), std::vector<std::string>{"activate"});
}

TEST_F(TrayOnBus, TheMenuAnswersItsOtherReads) {
  struct Case {
    std::string method;
    std::vector<std::string> args;
    std::string answer;
  };
  // Layout revision 1 is the one before any show(). An unknown number fails GetLayout (6 is one
  // past the last item), but GetGroupProperties just leaves 99 out. An empty list of names asks
  // for every property. The root has no label, so that read is refused.
  const Case cases[] = {
      {"GetLayout", {"4", "-1", "[]"},
       "(uint32 1, (4, {'label': <'立即同步'>, 'enabled': <false>, 'visible': <true>}, @av []))\n"},
      {"GetLayout", {"6", "-1", "[]"}, "<failed: exit 1>"},
      {"GetGroupProperties", {"[2, 3, 99]", "[]"},
       "([(2, {'type': <'separator'>, 'visible': <true>}), (3, {'label': <'专注模式'>, 'enabled': <true>, "
       "'toggle-type': <'checkmark'>, 'toggle-state': <0>, 'visible': <true>})],)\n"},
      {"GetProperty", {"5", "label"}, "(<'退出'>,)\n"},
      {"GetProperty", {"4", "enabled"}, "(<false>,)\n"},
      {"GetProperty", {"0", "label"}, "<failed: exit 1>"},
      {"AboutToShow", {"0"}, "(false,)\n"},
      {"AboutToShowGroup", {"[1, 2]"}, "(@ai [], @ai [])\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(menu(c.method, c.args), c.answer) << c.method << " " << c.args[0];
  EXPECT_EQ(bus.call(service, "/MenuBar", "org.freedesktop.DBus.Properties.Get", {"com.canonical.dbusmenu", "Version"}),
            "(<uint32 3>,)\n");
  // The objects describe themselves (a panel reads this before anything else).
  const std::string described =
      bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Introspectable.Introspect");
  for (const char* part : {"<interface name=\"org.kde.StatusNotifierItem\">", "<property name=\"ToolTip\" "
                           "type=\"(sa(iiay)ss)\" access=\"read\">", "<signal name=\"NewToolTip\">"})
    EXPECT_NE(described.find(part), std::string::npos) << part << " in " << described;
}

// Records the signals the item sends, in order, over a connection of the test's own.
struct SignalLog {
  std::mutex mutex;
  std::vector<std::string> seen;  // guarded by mutex: "member" or "member revision"

  // Only LayoutUpdated has its body read, so a revision of 2 is kept as "LayoutUpdated 2".
  // Returning 0 lets sd-bus go on handling the message.
  static int on_signal(sd_bus_message* m, void* self, sd_bus_error*) {
    auto& log = *static_cast<SignalLog*>(self);
    std::string entry = sd_bus_message_get_member(m);
    std::uint32_t revision = 0;
    std::int32_t parent = 0;
    if (entry == "LayoutUpdated" && sd_bus_message_read(m, "ui", &revision, &parent) >= 0)
      entry += " " + std::to_string(revision);
    std::lock_guard lock(log.mutex);
    log.seen.push_back(std::move(entry));
    return 0;
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

TEST_F(TrayOnBus, OnlyWhatChangedIsAnnounced) {
  // Declared before the listener, so it outlives the connection whose callback holds its address.
  SignalLog log;
  auto listener = BusLoop::open(bus.address());
  ASSERT_TRUE(listener) << listener.error();
  const std::string rule = "type='signal',sender='" + service + "'";
  // The match is in place before the first show(), so no signal can be missed; the sender in the
  // rule keeps out signals from others on the bus.
  ASSERT_GE(sd_bus_add_match((*listener)->bus(), nullptr, rule.c_str(), SignalLog::on_signal, &log), 0);
  (*listener)->start();

  TrayView v = small_view();
  tray->show(v);  // nothing changed: nothing is sent
  v.tooltip = "趣布 1.0.15 · 下一条：09:30 开会";
  tray->show(v);
  // Two changes in one show(): the icon and the check mark of "focus" (index 2, number 3) are each
  // announced, the icon first.
  v.icon = TrayIconState::Quiet;
  v.menu[2].checked = true;
  tray->show(v);
  v.menu[0].text = "打开";
  tray->show(v);
  // The tooltip change gives the first entry, the icon and check mark the next two, and the new
  // text of "open" the last. The revision rises from 1 by one for each show() that changes the
  // menu.
  const std::vector<std::string> expected = {"NewToolTip", "NewIcon", "LayoutUpdated 2", "LayoutUpdated 3"};
  EXPECT_TRUE(eventually([&] { return log.get().size() >= expected.size(); }, 5s));
  // The full comparison also catches a wrong order or an extra signal, such as one from the
  // unchanged first show().
  EXPECT_EQ(log.get(), expected);
  EXPECT_EQ(bus.call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                     {"org.kde.StatusNotifierItem", "ToolTip"}),
            "(<('', @a(iiay) [], '趣布', '趣布 1.0.15 · 下一条：09:30 开会')>,)\n");
  // A fresh read agrees with the last signal: revision 3 and the new label on item 1.
  EXPECT_NE(menu("GetLayout", {"0", "-1", "[]"}).find("(uint32 3, (0, {'children-display': <'submenu'>}, [<(1, "
                                                       "{'label': <'打开'>"),
            std::string::npos);
}

}  // namespace
}  // namespace quibra
