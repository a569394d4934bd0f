// Nothing of the browser shows through the program's windows (Xvfb with openbox): a text field's right click opens
// the program's own edit menu, whose paste works, never the browser's menu; no window is ever named after its
// page's address, in its title or its icon name; and no window's address, and so none of its names, ever holds its
// token.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11_clipboard.h"
#include "platform/x11_frames.h"
#include "support/desktop_of_our_own.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quibra {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::DesktopOfOurOwn;
using testing::eventually;
using testing::page_eval;

void click(Display* d, int x, int y, unsigned button) {
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

TEST(EditMenu, ARightClickInATextFieldOpensTheProgramsOwnMenuWhosePasteWorks) {
  testing::TempFolder home{"quibra-edit-menu"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  DesktopOfOurOwn d(96, true, home.path);
  ASSERT_TRUE(d.ready()) << d.x.error();
  const auto main = d.wait_shown("index.html");
  ASSERT_TRUE(main);
  std::optional<X11Rect> at;
  ASSERT_TRUE(eventually([&] { return (at = d.windows->bounds(*main)) && at->width == 1040; })) ;
  // The first text field the main window shows, marked for the test: its middle on the page.
  const std::string find_field =
      "(() => { const f = [...document.querySelectorAll(\"input[type=text], input:not([type]), textarea\")]"
      ".find((e) => e.offsetParent !== null && e.getBoundingClientRect().width > 60); if (!f) return null; "
      "f.dataset.testField = \"1\"; const r = f.getBoundingClientRect(); "
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()";
  std::optional<json> field;
  ASSERT_TRUE(eventually([&] { return (field = page_eval(d.port, "/index.html", find_field)) && field->is_array(); }));
  // Something on the clipboard, from another program.
  auto clipboard = X11Clipboard::connect(d.x.display());
  ASSERT_TRUE(clipboard) << clipboard.error();
  ASSERT_TRUE((*clipboard)->put_text("贴进来的字", false));
  const std::size_t windows_before = testing::visible_windows(d.x.display()).size();

  click(d.display, at->x + (*field)[0].get<int>(), at->y + (*field)[1].get<int>(), 3);
  const std::string menu =
      "(() => { const m = document.getElementById(\"edit-menu\"); if (!m || m.hidden) return null; "
      "return [...m.querySelectorAll(\".mi\")].map((b) => b.querySelector(\"span\").textContent); })()";
  std::optional<json> items;
  EXPECT_TRUE(eventually(
      [&] { return (items = page_eval(d.port, "/index.html", menu)) && items->is_array(); }))
      << items.value_or(json()).dump();
  EXPECT_EQ(items.value_or(json()), json::parse(R"(["剪切", "复制", "粘贴", "全选"])"));
  // No menu of the browser's: no new window on the screen.
  std::string now;
  for (const auto& v : testing::visible_windows(d.x.display())) now += v.res_name + "; ";
  EXPECT_EQ(testing::visible_windows(d.x.display()).size(), windows_before) << now;

  // 粘贴 puts the clipboard's text into the field.
  const std::string paste_item =
      "(() => { const r = document.querySelector(\"#edit-menu [data-edit=paste]\").getBoundingClientRect(); "
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()";
  const auto paste = page_eval(d.port, "/index.html", paste_item);
  ASSERT_TRUE(paste && paste->is_array());
  click(d.display, at->x + (*paste)[0].get<int>(), at->y + (*paste)[1].get<int>(), 1);
  std::optional<json> value;
  EXPECT_TRUE(eventually(
      [&] {
        value = page_eval(d.port, "/index.html", "document.querySelector(\"[data-test-field]\").value");
        return value && value->is_string() && value->get<std::string>().find("贴进来的字") != std::string::npos;
      }))
      << value.value_or(json()).dump();
}

// The window's name property (UTF-8 or Latin-1 bytes as they are); empty when it has none.
std::string name_of(Display* d, Window w, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return name;
}

void set_name(Display* d, Window w, const char* property, const std::string& name) {
  XChangeProperty(d, w, XInternAtom(d, property, False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  XSync(d, False);
}

// A window of the browser as it makes one for the program: named by its class before the program's frames see a
// name, then named after its page's address while the page loads, then by the page's title.
TEST(WindowNames, AWindowOfTheProgramIsNeverNamedAfterAnAddress) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  auto frames = X11Frames::start("quibra", "127.0.0.1__launch_ab12-", x.display());
  ASSERT_TRUE(frames) << frames.error();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0xffffff);
  std::string instance = "127.0.0.1__launch_ab12-3-flash.html", klass = "quibra";
  XClassHint hint{instance.data(), klass.data()};
  XSetClassHint(d, w, &hint);
  XSync(d, False);
  const char* names[] = {"WM_NAME", "_NET_WM_NAME", "WM_ICON_NAME", "_NET_WM_ICON_NAME"};
  // Named the program's name from the start, before it is mapped.
  for (const char* property : names) {
    EXPECT_TRUE(eventually([&] { return name_of(d, w, property) == "趣布"; })) << property << ": "
                                                                                  << name_of(d, w, property);
  }
  XMapWindow(d, w);
  // The browser's names while the page loads: its launch address, then the page's address with its token.
  for (const std::string address : {"127.0.0.1/launch/ab12-3-flash.html", "127.0.0.1:40341/flash.html?t=0123abcd",
                                    "http://127.0.0.1:40341/flash.html?t=0123abcd"}) {
    for (const char* property : names) {
      set_name(d, w, property, address);
      EXPECT_TRUE(eventually([&] { return name_of(d, w, property) == "趣布"; }))
          << property << " stayed " << name_of(d, w, property);
    }
  }
  // The page's own title is its name.
  set_name(d, w, "_NET_WM_NAME", "快捷框");
  // The frames' thread hears the changes in order: once an address written after the title is gone, the title
  // was heard too.
  set_name(d, w, "WM_ICON_NAME", "127.0.0.1:40341/flash.html?t=0123abcd");
  EXPECT_TRUE(eventually([&] { return name_of(d, w, "WM_ICON_NAME") == "趣布"; }));
  EXPECT_EQ(name_of(d, w, "_NET_WM_NAME"), "快捷框");
  XCloseDisplay(d);
}

// Every name each top-level window of a display is given from its making on (its title, icon name and visible name,
// as the browser or anyone writes them), heard on a connection of its own until the watch ends.
class NameWatch {
 public:
  explicit NameWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    for (const char* name : {"WM_NAME", "_NET_WM_NAME", "WM_ICON_NAME", "_NET_WM_ICON_NAME", "_NET_WM_VISIBLE_NAME"})
      atoms_.push_back(XInternAtom(display_, name, False));
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    thread_ = std::thread([this] { listen(); });
  }
  ~NameWatch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void listen() {
    // A window gone before its names are read is no failure of the watch.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == CreateNotify) {
          // Its names from now on, and those it was given before the watch heard of it.
          XSelectInput(display_, event.xcreatewindow.window, PropertyChangeMask);
          XSync(display_, False);
          for (Atom atom : atoms_) note(event.xcreatewindow.window, atom);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyNewValue) {
          note(event.xproperty.window, event.xproperty.atom);
        }
      }
      ::poll(&fd, 1, 50);
    }
  }
  void note(Window window, Atom atom) {
    if (std::find(atoms_.begin(), atoms_.end(), atom) == atoms_.end()) return;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success || data == nullptr)
      return;
    std::string name(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
    XFree(data);
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(name));
  }

  Display* display_;
  std::vector<Atom> atoms_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;  // guarded by mutex_
};

// The main window, the widget and the hidden quick box, watched on the display from before the program starts: no
// page's address holds its window's token, and no name any window is given while its page loads does either.
TEST(WindowNames, NoWindowsAddressAndSoNoneOfItsNamesEverHoldsItsToken) {
  testing::TempFolder home{"quibra-window-tokens"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path, {{"widget", true}}));
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  NameWatch watch(x.display());
  ASSERT_TRUE(watch.ok());
  const int port = testing::free_port();
  testing::RunningApp app({}, home.path, {}, x.display(),
                          {"QUIBRA_WEBVIEW_ARGS=--remote-debugging-port=" + std::to_string(port)});
  for (const std::string page : {"index.html", "widget.html"}) {
    EXPECT_TRUE(testing::shown_window(x.display(), page, 120s)) << page;
  }
  // The quick box's page loads hidden: its page answering is enough.
  ASSERT_TRUE(eventually([&] { return page_eval(port, "/flash.html", "document.title") == json("快捷框"); }, 120s));
  std::vector<std::string> tokens;
  for (const std::string label : {"main", "widget", "flash"}) {
    tokens.push_back(app.token_of(label));
    ASSERT_GE(tokens.back().size(), 32u) << label;
  }
  const auto pages = testing::browser_pages(port);
  ASSERT_TRUE(pages && pages->size() >= 3u);
  const auto holds_a_token = [&](const std::string& text) {
    return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return text.find(t) != std::string::npos; });
  };
  for (const json& page : *pages) {
    const std::string url = page.value("url", ""), title = page.value("title", "");
    EXPECT_FALSE(holds_a_token(url)) << url;
    EXPECT_EQ(url.find("t="), std::string::npos) << url;
    EXPECT_FALSE(holds_a_token(title)) << title;
  }
  const auto names = watch.seen();
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_FALSE(holds_a_token(name)) << name;
    EXPECT_EQ(name.find("t="), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quibra
