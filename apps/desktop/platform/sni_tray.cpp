#include "platform/sni_tray.h"

#include <unistd.h>

#include <mutex>

#include "platform/dbus_connection.h"
#include "platform/tray_icons.h"

namespace quibra {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/><property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/><property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/><property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/><signal name="NewToolTip"/><signal name="NewStatus"><arg type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/><property name="Status" type="s" access="read"/>
  <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/>
   <arg type="a(ia{sv})" direction="out"/></method>
  <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="u" direction="in"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
 </interface>
</node>
)xml";

DBusReply ok(std::string signature = {}, std::string body = {}) { return DBusReply{std::move(signature), std::move(body)}; }

DBusReply refused(const std::string& why) {
  return DBusReply{{}, {}, "org.freedesktop.DBus.Error.InvalidArgs", why};
}

void string_entry(DBusWriter& w, std::string_view key, std::string_view value) {
  w.begin_struct();
  w.string(key);
  w.variant("s");
  w.string(value);
}

void bool_entry(DBusWriter& w, std::string_view key, bool value) {
  w.begin_struct();
  w.string(key);
  w.variant("b");
  w.boolean(value);
}

void int_entry(DBusWriter& w, std::string_view key, std::int32_t value) {
  w.begin_struct();
  w.string(key);
  w.variant("i");
  w.int32(value);
}

void pixmaps(DBusWriter& w, TrayIconState state) {
  auto list = w.begin_array(8);
  for (int size : kTrayIconSizes) {
    w.begin_struct();
    w.int32(size);
    w.int32(size);
    w.bytes_array(tray_icon_argb(state, size));
  }
  w.end_array(list);
}

}  // namespace

// Invariants: `view` is what the bus is served (guarded by `mutex`); `revision` rises with every change of the
// menu. Menu item ids on the bus are positions in the menu plus one; 0 is the root.
struct SniTray::Item {
  std::unique_ptr<DBusConnection> bus;
  std::string service;
  Handlers handlers;
  std::mutex mutex;
  TrayView view;              // guarded by mutex
  std::uint32_t revision = 1; // guarded by mutex

  void write_property(DBusWriter& w, const std::string& name, const TrayView& v) {
    if (name == "Category") { w.variant("s"); w.string("ApplicationStatus"); }
    else if (name == "Id") { w.variant("s"); w.string("quibra"); }
    else if (name == "Title") { w.variant("s"); w.string("趣布"); }
    else if (name == "Status") { w.variant("s"); w.string("Active"); }
    else if (name == "WindowId") { w.variant("i"); w.int32(0); }
    else if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
             name == "AttentionMovieName" || name == "IconThemePath") { w.variant("s"); w.string(""); }
    else if (name == "IconPixmap") { w.variant("a(iiay)"); pixmaps(w, v.icon); }
    else if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      w.variant("a(iiay)");
      w.end_array(w.begin_array(8));
    } else if (name == "ToolTip") {
      w.variant("(sa(iiay)ss)");
      w.begin_struct();
      w.string("");
      w.end_array(w.begin_array(8));
      w.string("趣布");
      w.string(v.tooltip);
    } else if (name == "ItemIsMenu") { w.variant("b"); w.boolean(false); }
    else if (name == "Menu") { w.variant("o"); w.string(kMenuPath); }
  }

  static constexpr const char* kItemProperties[] = {
      "Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap", "OverlayIconName",
      "OverlayIconPixmap", "AttentionIconName", "AttentionIconPixmap", "AttentionMovieName", "ToolTip",
      "ItemIsMenu", "Menu"};

  void menu_properties(DBusWriter& w, const TrayItem& item) {
    auto props = w.begin_array(8);
    if (item.separator) {
      string_entry(w, "type", "separator");
    } else {
      string_entry(w, "label", item.text);
      bool_entry(w, "enabled", item.enabled);
      if (item.checkable) {
        string_entry(w, "toggle-type", "checkmark");
        int_entry(w, "toggle-state", item.checked ? 1 : 0);
      }
    }
    bool_entry(w, "visible", true);
    w.end_array(props);
  }

  // (ia{sv}av) of the root with every item as a child.
  void layout(DBusWriter& w, const TrayView& v) {
    w.begin_struct();
    w.int32(0);
    auto props = w.begin_array(8);
    string_entry(w, "children-display", "submenu");
    w.end_array(props);
    auto children = w.begin_array(1);
    for (std::size_t i = 0; i < v.menu.size(); ++i) {
      w.variant("(ia{sv}av)");
      w.begin_struct();
      w.int32(static_cast<std::int32_t>(i + 1));
      menu_properties(w, v.menu[i]);
      w.end_array(w.begin_array(1));
    }
    w.end_array(children);
  }

  void serve() {
    bus->add_method(kItemPath, "org.freedesktop.DBus.Properties", "Get", [this](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "ss");
      if (!args) return refused("Get 要两个文本");
      TrayView v = copy();
      DBusWriter w;
      const std::string& name = (*args)[1].text;
      if ((*args)[0].text == kMenuInterface) return refused("no such property");
      write_property(w, name, v);
      if (w.data().empty()) return refused("no such property " + name);
      return ok("v", w.take());
    });
    bus->add_method(kItemPath, "org.freedesktop.DBus.Properties", "GetAll", [this](const DBusMessage&) {
      TrayView v = copy();
      DBusWriter w;
      auto all = w.begin_array(8);
      for (const char* name : kItemProperties) {
        w.begin_struct();
        w.string(name);
        write_property(w, name, v);
      }
      w.end_array(all);
      return ok("a{sv}", w.take());
    });
    for (const char* path : {kItemPath, kMenuPath}) {
      bus->add_method(path, "org.freedesktop.DBus.Introspectable", "Introspect", [](const DBusMessage&) {
        return ok("s", dbus_string_body(kIntrospection));
      });
    }
    bus->add_method(kItemPath, kItemInterface, "Activate", [this](const DBusMessage&) {
      if (handlers.on_activate) handlers.on_activate();
      return ok();
    });
    for (const char* ignored : {"SecondaryActivate", "ContextMenu", "Scroll"})
      bus->add_method(kItemPath, kItemInterface, ignored, [](const DBusMessage&) { return ok(); });

    bus->add_method(kMenuPath, "org.freedesktop.DBus.Properties", "Get", [](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "ss");
      if (!args) return refused("Get 要两个文本");
      DBusWriter w;
      const std::string& name = (*args)[1].text;
      if (name == "Version") { w.variant("u"); w.uint32(3); }
      else if (name == "Status") { w.variant("s"); w.string("normal"); }
      else if (name == "TextDirection") { w.variant("s"); w.string("ltr"); }
      else return refused("no such property " + name);
      return ok("v", w.take());
    });
    bus->add_method(kMenuPath, kMenuInterface, "GetLayout", [this](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "iias");
      if (!args) return refused("GetLayout 的参数不对");
      std::uint32_t rev;
      TrayView v;
      {
        std::lock_guard lock(mutex);
        rev = revision;
        v = view;
      }
      DBusWriter w;
      w.uint32(rev);
      const std::int32_t parent = static_cast<std::int32_t>((*args)[0].number);
      if (parent == 0) {
        layout(w, v);
      } else if (parent > 0 && static_cast<std::size_t>(parent) <= v.menu.size()) {
        w.begin_struct();
        w.int32(parent);
        menu_properties(w, v.menu[parent - 1]);
        w.end_array(w.begin_array(1));
      } else {
        return refused("no such menu item");
      }
      return ok("u(ia{sv}av)", w.take());
    });
    bus->add_method(kMenuPath, kMenuInterface, "GetGroupProperties", [this](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "aias");
      if (!args) return refused("GetGroupProperties 的参数不对");
      TrayView v = copy();
      DBusWriter w;
      auto list = w.begin_array(8);
      for (const DBusValue& id : (*args)[0].items) {
        if (id.number < 1 || static_cast<std::size_t>(id.number) > v.menu.size()) continue;
        w.begin_struct();
        w.int32(static_cast<std::int32_t>(id.number));
        menu_properties(w, v.menu[id.number - 1]);
      }
      w.end_array(list);
      return ok("a(ia{sv})", w.take());
    });
    bus->add_method(kMenuPath, kMenuInterface, "GetProperty", [this](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "is");
      if (!args) return refused("GetProperty 的参数不对");
      TrayView v = copy();
      const std::int64_t id = (*args)[0].number;
      if (id < 1 || static_cast<std::size_t>(id) > v.menu.size()) return refused("no such menu item");
      DBusWriter w;
      const std::string& name = (*args)[1].text;
      const TrayItem& item = v.menu[id - 1];
      if (name == "label") { w.variant("s"); w.string(item.text); }
      else if (name == "enabled") { w.variant("b"); w.boolean(item.enabled); }
      else return refused("no such property " + name);
      return ok("v", w.take());
    });
    bus->add_method(kMenuPath, kMenuInterface, "Event", [this](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "isvu");
      if (!args) return refused("Event 的参数不对");
      if ((*args)[1].text == "clicked") click((*args)[0].number);
      return ok();
    });
    bus->add_method(kMenuPath, kMenuInterface, "EventGroup", [this](const DBusMessage& m) {
      auto args = read_dbus_values(m.body, "a(isvu)");
      if (!args) return refused("EventGroup 的参数不对");
      for (const DBusValue& event : (*args)[0].items)
        if (event.items[1].text == "clicked") click(event.items[0].number);
      DBusWriter w;
      w.end_array(w.begin_array(4));
      return ok("ai", w.take());
    });
    bus->add_method(kMenuPath, kMenuInterface, "AboutToShow", [](const DBusMessage&) {
      DBusWriter w;
      w.boolean(false);
      return ok("b", w.take());
    });
    bus->add_method(kMenuPath, kMenuInterface, "AboutToShowGroup", [](const DBusMessage&) {
      DBusWriter w;
      w.end_array(w.begin_array(4));
      w.end_array(w.begin_array(4));
      return ok("aiai", w.take());
    });
    // A watcher that starts (or restarts) after us gets the item again.
    bus->set_signal_listener([this](const DBusMessage& m) {
      if (m.member != "NameOwnerChanged") return;
      auto args = read_dbus_values(m.body, "sss");
      if (args && (*args)[0].text == kWatcher && !(*args)[2].text.empty()) register_item();
    });
  }

  TrayView copy() {
    std::lock_guard lock(mutex);
    return view;
  }

  void click(std::int64_t id) {
    TrayView v = copy();
    if (id < 1 || static_cast<std::size_t>(id) > v.menu.size()) return;
    const TrayItem& item = v.menu[id - 1];
    if (item.separator || !item.enabled) return;
    if (handlers.on_menu) handlers.on_menu(item.id);
  }

  // Tells the watcher about the item. Without a watcher the call fails, and the item waits for one to appear.
  void register_item() {
    bus->send(dbus_call(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem", "s",
                        dbus_string_body(service)));
  }

  void signal(const char* path, const char* interface, const char* member, std::string signature = {},
              std::string body = {}) {
    DBusMessage m;
    m.type = DBusType::Signal;
    m.path = path;
    m.interface = interface;
    m.member = member;
    m.signature = std::move(signature);
    m.body = std::move(body);
    bus->send(std::move(m));
  }
};

std::expected<std::unique_ptr<SniTray>, std::string> SniTray::start(const TrayView& view, Handlers handlers,
                                                                    const std::string& address) {
  auto bus = DBusConnection::connect(address);
  if (!bus) return std::unexpected(bus.error());
  std::unique_ptr<SniTray> self(new SniTray());
  self->item_ = std::make_unique<Item>();
  Item& item = *self->item_;
  item.bus = std::move(*bus);
  item.handlers = std::move(handlers);
  item.view = view;
  item.service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  item.serve();
  if (!item.bus->request_name(item.service)) return std::unexpected(std::string("托盘的总线名字被占用了"));
  item.bus->add_match(std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                  "member='NameOwnerChanged',arg0='") + kWatcher + "'");
  item.register_item();
  return self;
}

SniTray::~SniTray() = default;

void SniTray::show(const TrayView& view) {
  Item& item = *item_;
  bool tooltip = false, icon = false, menu = false;
  std::uint32_t revision = 0;
  {
    std::lock_guard lock(item.mutex);
    tooltip = item.view.tooltip != view.tooltip;
    icon = item.view.icon != view.icon || item.view.dark != view.dark;
    for (std::size_t i = 0; i < view.menu.size() && !menu; ++i) {
      const TrayItem& a = view.menu[i];
      const TrayItem& b = i < item.view.menu.size() ? item.view.menu[i] : TrayItem{};
      menu = a.text != b.text || a.enabled != b.enabled || a.checked != b.checked || a.separator != b.separator;
    }
    menu = menu || view.menu.size() != item.view.menu.size();
    item.view = view;
    if (menu) revision = ++item.revision;
  }
  if (tooltip) item.signal(kItemPath, kItemInterface, "NewToolTip");
  if (icon) item.signal(kItemPath, kItemInterface, "NewIcon");
  if (menu) {
    DBusWriter w;
    w.uint32(revision);
    w.int32(0);
    item.signal(kMenuPath, kMenuInterface, "LayoutUpdated", "ui", w.take());
  }
}

}  // namespace quibra
