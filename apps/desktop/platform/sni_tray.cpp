/*
 * Serves a tray icon and its menu from one shared snapshot. `show` replaces the snapshot under the
 * mutex, then posts bare change signals to the bus loop; the notification area answers a signal by
 * calling back for the new tooltip, images or layout, and the handlers work from a copy of the
 * snapshot. Clicks travel the other way: `event` or `event_group` hand a bus id to `click`, which
 * maps it to the application's own item id. `start` must finish exporting, naming and matching
 * before it starts the loop, since the loop's thread then owns the bus.
 */
#include "platform/sni_tray.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/bus_loop.h"
#include "platform/tray_icons.h"

namespace quibra {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Given out by the `Menu` property and used again for the export and the layout signal, so the
// three stay in step through this constant.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Serves as bus name, interface and signal filter alike: `register_item` calls it, and
// `owner_changed` waits for its owner to change.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// Shown both as the `Title` property and as the heading of the tooltip.
constexpr const char* kTitle = "趣布";

// sd-bus answers a negative errno as the failure of a method or property read.
#define BUS_TRY(call)      \
  do {                     \
    const int r_ = (call); \
    if (r_ < 0) return r_; \
  } while (0)

// Appends one dictionary entry whose variant holds a string; the array container around it must
// already be open in `m`.
int append_string_entry(sd_bus_message* m, const char* key, const std::string& value) {
  return sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}

// The a{sv} of one menu item, in the order the notification area lists them.
int append_item_properties(sd_bus_message* m, const TrayItem& item) {
  // A failure on the way out of here leaves the container open, so a caller must drop the whole
  // message rather than go on appending to it.
  BUS_TRY(sd_bus_message_open_container(m, 'a', "{sv}"));
  if (item.separator) {
    // A separator carries its type and visibility and nothing else; its text and its enabled flag
    // are not sent.
    BUS_TRY(append_string_entry(m, "type", "separator"));
  } else {
    BUS_TRY(append_string_entry(m, "label", item.text));
    // sd-bus takes a "b" from the variable arguments as an int, not as a bool.
    BUS_TRY(sd_bus_message_append(m, "{sv}", "enabled", "b", static_cast<int>(item.enabled)));
    // Without the toggle entries an item is drawn as a plain one, so `checked` has no effect
    // unless `checkable` is set.
    if (item.checkable) {
      BUS_TRY(append_string_entry(m, "toggle-type", "checkmark"));
      BUS_TRY(sd_bus_message_append(m, "{sv}", "toggle-state", "i", item.checked ? 1 : 0));
    }
  }
  BUS_TRY(sd_bus_message_append(m, "{sv}", "visible", "b", 1));
  return sd_bus_message_close_container(m);
}

// One (ia{sv}av) without children.
int append_leaf(sd_bus_message* m, std::int32_t id, const TrayItem& item) {
  BUS_TRY(sd_bus_message_open_container(m, 'r', "ia{sv}av"));
  BUS_TRY(sd_bus_message_append(m, "i", id));
  BUS_TRY(append_item_properties(m, item));
  // The number after an array signature is its element count: 0 here writes the empty list of
  // children that the structure still needs.
  BUS_TRY(sd_bus_message_append(m, "av", 0));
  return sd_bus_message_close_container(m);
}

// The root (ia{sv}av) with every item as a child.
int append_root(sd_bus_message* m, const TrayView& v) {
  BUS_TRY(sd_bus_message_open_container(m, 'r', "ia{sv}av"));
  // Id 0 is the root, which is why the items below are numbered from 1.
  BUS_TRY(sd_bus_message_append(m, "i", 0));
  BUS_TRY(sd_bus_message_append(m, "a{sv}", 1, "children-display", "s", "submenu"));
  BUS_TRY(sd_bus_message_open_container(m, 'a', "v"));
  for (std::size_t i = 0; i < v.menu.size(); ++i) {
    // Children are typed "av", so every leaf structure has to be wrapped in a variant of its own.
    BUS_TRY(sd_bus_message_open_container(m, 'v', "(ia{sv}av)"));
    // The item at index 0 goes out as id 1, the one at index 4 as id 5; the handlers that receive
    // an id subtract the one again.
    BUS_TRY(append_leaf(m, static_cast<std::int32_t>(i + 1), v.menu[i]));
    BUS_TRY(sd_bus_message_close_container(m));
  }
  BUS_TRY(sd_bus_message_close_container(m));
  return sd_bus_message_close_container(m);
}

// The image of `state` at every size, as a(iiay).
int append_pixmaps(sd_bus_message* m, TrayIconState state) {
  BUS_TRY(sd_bus_message_open_container(m, 'a', "(iiay)"));
  for (int size : kTrayIconSizes) {
    // A named string keeps the bytes alive until they are appended, and sd-bus copies them into
    // the message.
    const std::string argb = tray_icon_argb(state, size);
    BUS_TRY(sd_bus_message_open_container(m, 'r', "iiay"));
    BUS_TRY(sd_bus_message_append(m, "ii", size, size));
    BUS_TRY(sd_bus_message_append_array(m, 'y', argb.data(), argb.size()));
    BUS_TRY(sd_bus_message_close_container(m));
  }
  return sd_bus_message_close_container(m);
}

// Fills in the error and returns the matching negative errno, so a handler can return this
// directly and the caller gets the name and the text.
int no_such_item(sd_bus_error* error) {
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
}

}  // namespace

// Invariants: `view` is what the bus is served and `revision` rises with every change of the menu (both guarded by
// `mutex`). Menu item ids on the bus are positions in the menu plus one; 0 is the root. `loop` is declared last,
// so its thread (which runs every handler below) ends before anything else of the item goes.
struct SniTray::Item {
  std::string service;
  // Set in `start` before the loop's thread runs and not changed afterwards, so they are called
  // without the mutex.
  Handlers handlers;
  std::mutex mutex;
  TrayView view;               // guarded by mutex
  std::uint32_t revision = 1;  // guarded by mutex
  std::unique_ptr<BusLoop> loop;

  // Hands out a snapshot, so that rendering images, building replies and running click handlers
  // happen with the mutex free and do not hold up `show`.
  TrayView copy() {
    std::lock_guard lock(mutex);
    return view;
  }

  // `userdata` is the address `start` gave to sd-bus; it stays valid because the Item lives on the
  // heap and does not move when the SniTray pointer does.
  static Item& of(void* userdata) { return *static_cast<Item*>(userdata); }

  // ---- the StatusNotifierItem ----

  static int fixed_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                        sd_bus_error*) {
    // One getter serves several string properties and tells them apart by name. Those without a
    // branch, such as `IconName`, answer with the initial value, so a new property bound here
    // needs a branch if it is to say more.
    const std::string_view name = property;
    const char* value = "";
    if (name == "Category") value = "ApplicationStatus";
    else if (name == "Id") value = "quibra";
    else if (name == "Title") value = kTitle;
    else if (name == "Status") value = "Active";
    return sd_bus_message_append(reply, "s", value);
  }
  static int window_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
  }
  static int item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                          sd_bus_error*) {
    // False says that the item is more than a menu, so a left click can arrive as `Activate`.
    return sd_bus_message_append(reply, "b", 0);
  }
  static int menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
  }
  static int icon_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                         sd_bus_error*) {
    return append_pixmaps(reply, of(userdata).copy().icon);
  }
  static int no_pixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "a(iiay)", 0);
  }
  static int tool_tip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    const std::string text = of(userdata).copy().tooltip;
    // The fields are icon name, pixmaps, title and text; the 0 is the count of the pixmap array
    // and takes up no further arguments.
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, kTitle, text.c_str());
  }

  static int activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item& item = of(userdata);
    // Runs before the reply is sent, so a slow handler delays the answer and everything else on
    // the bus thread. An empty std::function would throw when called, hence the test.
    if (item.handlers.on_activate) item.handlers.on_activate();
    return sd_bus_reply_method_return(m, "");
  }
  // A right click (the notification area shows the menu itself), a middle click and the wheel do nothing.
  static int ignored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  // ---- the menu ----

  static int menu_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                          sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 3u);
  }
  static int menu_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                       sd_bus_error*) {
    return sd_bus_message_append(reply, "s", std::string_view(property) == "Status" ? "normal" : "ltr");
  }
  static int menu_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                             sd_bus_error*) {
    return sd_bus_message_append(reply, "as", 0);
  }

  static int get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t parent = 0, depth = 0;
    BUS_TRY(sd_bus_message_read(m, "ii", &parent, &depth));
    Item& item = of(userdata);
    std::uint32_t revision = 0;
    TrayView v;
    {
      // Revision and view are taken under one lock, so the number sent always belongs to the
      // layout sent with it; two separate reads could straddle a `show`.
      std::lock_guard lock(item.mutex);
      revision = item.revision;
      v = item.view;
    }
    // With five items, parents 0 to 5 are valid and 6 is refused. An id can be out of date when
    // the menu shrank after the caller last read it.
    if (parent < 0 || static_cast<std::size_t>(parent) > v.menu.size()) return no_such_item(error);
    sd_bus_message* reply = nullptr;
    BUS_TRY(sd_bus_message_new_method_return(m, &reply));
    // From here on failures are carried in `r` instead of returning through BUS_TRY, because the
    // reply has to be released on every path.
    int r = sd_bus_message_append(reply, "u", revision);
    if (r >= 0) r = parent == 0 ? append_root(reply, v) : append_leaf(reply, parent, v.menu[parent - 1]);
    // A null bus makes sd-bus use the connection the reply belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Points into `m` itself, so it is valid as long as the message is and must not be freed.
    const void* ids = nullptr;
    std::size_t bytes = 0;
    BUS_TRY(sd_bus_message_read_array(m, 'i', &ids, &bytes));
    const TrayView v = of(userdata).copy();
    sd_bus_message* reply = nullptr;
    BUS_TRY(sd_bus_message_new_method_return(m, &reply));
    int r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    // The array length comes in bytes: 12 bytes are three ids.
    for (std::size_t i = 0; r >= 0 && i < bytes / sizeof(std::int32_t); ++i) {
      const std::int32_t id = static_cast<const std::int32_t*>(ids)[i];
      // Unknown ids and the root are left out, so one outdated id does not cost the caller the
      // properties of the others.
      if (id < 1 || static_cast<std::size_t>(id) > v.menu.size()) continue;
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", id);
      if (r >= 0) r = append_item_properties(reply, v.menu[id - 1]);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* name = nullptr;
    BUS_TRY(sd_bus_message_read(m, "is", &id, &name));
    const TrayView v = of(userdata).copy();
    // Id 0 has to be refused here too, since the lookup below uses `id - 1` as an index.
    if (id < 1 || static_cast<std::size_t>(id) > v.menu.size()) return no_such_item(error);
    const TrayItem& item = v.menu[id - 1];
    const std::string_view property = name;
    if (property == "label") return sd_bus_reply_method_return(m, "v", "s", item.text.c_str());
    if (property == "enabled") return sd_bus_reply_method_return(m, "v", "b", static_cast<int>(item.enabled));
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no such property %s", name);
  }

  static int event(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::int32_t id = 0;
    const char* kind = nullptr;
    BUS_TRY(sd_bus_message_read(m, "is", &id, &kind));
    // Other kinds of event are acknowledged without effect. The event's data and timestamp stay
    // unread, as nothing is read after them.
    if (std::string_view(kind) == "clicked") of(userdata).click(id);
    return sd_bus_reply_method_return(m, "");
  }

  static int event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BUS_TRY(sd_bus_message_enter_container(m, 'a', "(isvu)"));
    for (;;) {
      // Returns 1 for another entry, 0 at the end of the array and a negative errno on failure, so
      // the error check must come before the test for the end.
      const int entered = sd_bus_message_enter_container(m, 'r', "isvu");
      BUS_TRY(entered);
      if (entered == 0) break;
      std::int32_t id = 0;
      const char* kind = nullptr;
      BUS_TRY(sd_bus_message_read(m, "is", &id, &kind));
      // Leaving a container that still has unread fields fails, so the data and timestamp must be
      // skipped first.
      BUS_TRY(sd_bus_message_skip(m, "vu"));
      BUS_TRY(sd_bus_message_exit_container(m));
      // Clicks run while the list is being read: if a later entry cannot be read, the earlier
      // clicks have already taken effect.
      if (std::string_view(kind) == "clicked") of(userdata).click(id);
    }
    BUS_TRY(sd_bus_message_exit_container(m));
    return sd_bus_reply_method_return(m, "ai", 0);
  }

  // The menu never changes when it is about to be shown: nothing to update.
  static int about_to_show(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }
  static int about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  // A watcher that starts (or restarts) after us gets the item again.
  static int owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    // This is a signal, with no caller to receive an error, so one that cannot be read is dropped.
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // An empty new owner means that the watcher went away, and there is nobody to register with. A
    // restart brings two signals, one with an empty new owner and one with the new connection's
    // name; the second registers the item again.
    if (std::string_view(name) == kWatcher && *new_owner != '\0') of(userdata).register_item(sd_bus_message_get_bus(m));
    return 0;
  }

  // Turns a bus id into the application's item id, judged by the menu as it is now. With three
  // items, id 3 reaches `menu[2]`, while 0 and 4 are dropped. The handler gets a string from the
  // local copy and runs without the mutex, so it may call `show`, which takes that mutex.
  void click(std::int64_t id) {
    const TrayView v = copy();
    if (id < 1 || static_cast<std::size_t>(id) > v.menu.size()) return;
    const TrayItem& item = v.menu[id - 1];
    if (item.separator || !item.enabled) return;
    if (handlers.on_menu) handlers.on_menu(item.id);
  }

  // Tells the watcher about the item without waiting for its answer. Without a watcher the call fails, and the
  // item waits for one to appear.
  void register_item(sd_bus* bus) {
    (void)sd_bus_call_method_async(bus, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                   "RegisterStatusNotifierItem", nullptr, nullptr, "s", service.c_str());
  }

  // Static, because sd-bus keeps pointing at the tables while the objects are exported.
  static const sd_bus_vtable kItemVtable[];
  static const sd_bus_vtable kMenuVtable[];
};

// The CONST flag lets clients cache a value for good. `IconPixmap` and `ToolTip` go without it
// because `show` can change them, announcing that by `NewIcon` and `NewToolTip`. A getter must
// append exactly the type declared beside it. With offset 0, the handlers receive the Item pointer
// unchanged.
const sd_bus_vtable SniTray::Item::kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", Item::window_id, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Item::icon_pixmap, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Item::no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Item::no_pixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", Item::fixed_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Item::tool_tip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Item::item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", Item::menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", Item::activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Item::ignored, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", Item::ignored, 0),
    SD_BUS_METHOD("Scroll", "is", "", Item::ignored, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// sd-bus checks a call against the input signature before the handler runs, so the handlers can
// read their arguments by fixed types. The properties are constant; what changes is the menu
// itself, which travels through the methods and is announced by `LayoutUpdated`.
const sd_bus_vtable SniTray::Item::kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", Item::menu_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", Item::menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Item::menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", Item::menu_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", Item::get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", Item::get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", Item::get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", Item::event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", Item::event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", Item::about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", Item::about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// Any early return destroys `self` and with it the Item and its loop, whose thread has not started
// by then, so no handler can be running.
std::expected<std::unique_ptr<SniTray>, std::string> SniTray::start(const TrayView& view, Handlers handlers,
                                                                    const std::string& address) {
  auto loop = BusLoop::open(address);
  if (!loop) return std::unexpected(loop.error());
  std::unique_ptr<SniTray> self(new SniTray());
  self->item_ = std::make_unique<Item>();
  Item& item = *self->item_;
  item.handlers = std::move(handlers);
  item.view = view;
  // Process 4242 gets "org.kde.StatusNotifierItem-4242-1". The ending is fixed, so a second item
  // on the same bus in one process fails at the name request.
  item.service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  item.loop = std::move(*loop);
  // Everything below is set up before the loop's thread starts; from then on only that thread uses the bus.
  sd_bus* bus = item.loop->bus();
  // Null slots tie both objects to the connection's lifetime, so there is nothing to unregister by
  // hand.
  if (sd_bus_add_object_vtable(bus, nullptr, kItemPath, kItemInterface, Item::kItemVtable, &item) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kMenuPath, kMenuInterface, Item::kMenuVtable, &item) < 0)
    return std::unexpected(std::string("托盘没能登上会话总线"));
  // Flags 0 neither queue for the name nor take it over from its owner, so a name already held is
  // an error at once. It must be held before registering, because the watcher is given this name
  // to find the item.
  if (sd_bus_request_name(bus, item.service.c_str(), 0) < 0)
    return std::unexpected(std::string("托盘的总线名字被占用了"));
  // Filtering on arg0 lets the bus daemon pass on changes of the watcher's name alone, instead of
  // waking the thread for every program that connects.
  const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                       "member='NameOwnerChanged',arg0='") + kWatcher + "'";
  if (sd_bus_add_match(bus, nullptr, rule.c_str(), Item::owner_changed, &item) < 0)
    return std::unexpected(std::string("托盘没能登上会话总线"));
  // Comes after the match, so a watcher that starts in between is noticed by `owner_changed`; the
  // other order would leave a gap in which it could be missed.
  item.register_item(bus);
  item.loop->start();
  return self;
}

// Defined here because the unique_ptr needs the complete Item to delete it, and the header only
// declares that type.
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
      // A position past the old menu is compared with a blank item. The conditional yields a copy,
      // which the const reference keeps alive for this round of the loop.
      const TrayItem& b = i < item.view.menu.size() ? item.view.menu[i] : TrayItem{};
      menu = a.text != b.text || a.enabled != b.enabled || a.checked != b.checked || a.separator != b.separator;
    }
    // Catches what the loop cannot: items removed from the end, or an added item that equals a
    // blank one.
    menu = menu || view.menu.size() != item.view.menu.size();
    // Stored even when no difference was found, so that fields not compared, such as an item's
    // `id`, are still up to date for `click`.
    item.view = view;
    // The first change sends revision 2, as counting starts at 1. When the menu is the same,
    // `revision` stays 0 and is not sent.
    if (menu) revision = ++item.revision;
  }
  if (!tooltip && !icon && !menu) return;
  // Posted after the lock is released and after the view is stored, so a client that reacts to the
  // signal reads the new state or a later one. After two quick changes, the signal for revision 2
  // may already be answered with layout 3.
  item.loop->post([tooltip, icon, menu, revision](sd_bus* bus) {
    if (tooltip) (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", "");
    if (icon) (void)sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
    // The closing 0 is the root's id: the whole layout is to be read again.
    if (menu) (void)sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision, 0);
  });
}

#undef BUS_TRY

}  // namespace quibra
