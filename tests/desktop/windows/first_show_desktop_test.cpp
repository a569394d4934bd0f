// The start-up's delayed first show of a real window, on a real display: it shows only a window still as it was built
// (a window hidden before then, by its page or by the program, is not seen until the user or the program opens it
// again), and a window it shows before its page has drawn shows the theme background, never the browser's white,
// until the page shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/x11_windows.h"
#include "support/busy_cpu.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/temp_folder.h"
#include "support/x_clients.h"
#include "support/x_session.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quibra {
namespace {

using testing::eventually;
using testing::RunningApp;
using testing::XSession;

// The colours of the screen of `d` inside `r`, every 8th pixel of every 8th row; empty when it cannot be read.
std::set<unsigned long> colours_in(Display* d, const X11Rect& r) {
  std::set<unsigned long> colours;
  XImage* image = XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (image == nullptr) return colours;
  for (int y = 0; y < r.height; y += 8)
    for (int x = 0; x < r.width; x += 8) colours.insert(XGetPixel(image, x, y) & 0xffffff);
  XDestroyImage(image);
  return colours;
}

// "#rrggbb" as 0xRRGGBB.
unsigned long rgb_of(const std::string& hex) { return std::stoul(hex.substr(1), nullptr, 16); }

std::string hex_of(unsigned long rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06lx", rgb);
  return text;
}

// The main window of an everyday start, hidden before anything showed it (its page's own show is held by the test
// hooks, as a page still drawing on a busy machine holds it, and the delayed first show looks only once the page has
// called, so nothing shows it before the hide): the delayed first show steps back, at its first look or at its limit,
// and the window is not seen; opened again by the program, it is.
TEST(HiddenBeforeShown, TheDelayedFirstShowLeavesAHiddenMainWindowUnseenUntilItIsOpened) {
  testing::TempFolder home{"quibra-hidden-first"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  RunningApp app({}, home.path, {}, x.display(),
                 {"QUIBRA_TEST_HOLD_PAGE_SHOWS=1", "QUIBRA_TEST_FIRST_SHOW_AFTER_PAGE=1"});
  ASSERT_EQ(testing::http_request(app.port(), "POST", "/shell/window.hide", {{"x-quibra-token", app.token_of("main")}},
                                  "{}")
                .status,
            200);
  const auto seen = [&] {
    for (unsigned long w : testing::page_windows(x.display(), "index.html"))
      if (testing::seen_on_screen(x.display(), w)) return true;
    return false;
  };
  const std::string stepped_back = "main 还没显示就被藏起来了，不再自动显示";
  ASSERT_TRUE(eventually([&] { return seen() || app.log_text().find(stepped_back) != std::string::npos; }));
  EXPECT_FALSE(seen()) << "a hidden window was shown by the start-up";
  EXPECT_EQ(app.control("window", R"({"label":"main"})").second["shown"], false);

  ASSERT_TRUE(app.open("main"));
  EXPECT_TRUE(eventually(seen));
}

// The start-up's show comes before the main window's page has started (its look is at once, and the page's own show
// is held by the test hooks once it has drawn): from the moment the window is seen until its page shows it, the
// screen shows nothing of it but the theme background, neither the browser's white nor anything drawn before the page
// says it is ready; once the page has shown it, the page is seen.
TEST(VeiledFirstShow, AWindowShownBeforeItsPageDrewShowsTheThemeBackgroundUntilThePageShowsIt) {
  testing::TempFolder home{"quibra-veiled"};
  ASSERT_TRUE(testing::prepare_everyday_home(home.path));
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  // On a busy machine, as where it was seen: the browser takes seconds to start the page.
  testing::BusyCpu busy;
  auto app = busy.held([&] {
    return std::make_unique<RunningApp>(std::vector<std::string>{}, home.path, std::filesystem::path{}, x.display(),
                                        std::vector<std::string>{"QUIBRA_TEST_HOLD_PAGE_SHOWS=1",
                                                                 "QUIBRA_TEST_FIRST_SHOW_DELAY_MS=0"});
  });
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  struct Closer {
    Display* d;
    ~Closer() { XCloseDisplay(d); }
  } closer{d};
  auto windows = X11Windows::connect(nullptr, x.display());
  ASSERT_TRUE(windows) << windows.error();
  unsigned long main = 0;
  ASSERT_TRUE(eventually([&] {
    for (unsigned long w : testing::page_windows(x.display(), "index.html"))
      if (testing::seen_on_screen(x.display(), w)) main = w;
    return main != 0;
  }));
  const auto model = [&] { return app->control("window", R"({"label":"main"})").second; };
  const nlohmann::json first = model();
  ASSERT_TRUE(first["background"].is_string()) << first.dump();
  const unsigned long theme = rgb_of(first["background"].get<std::string>());

  // Looked at until the page, drawn, asks to be shown (and once more after that), for as long as the model has the
  // window veiled; what was seen while it was veiled is the theme background alone.
  int looks = 0;
  std::set<unsigned long> wrong;
  bool page_drew = false;
  ASSERT_TRUE(eventually([&] {
    const auto bounds = (*windows)->bounds(main);
    const std::set<unsigned long> seen = bounds ? colours_in(d, *bounds) : std::set<unsigned long>{};
    const bool drew_before = page_drew;
    page_drew = app->control("page_shows").second.dump().find("\"main\"") != std::string::npos;
    if (model()["veiled"] != true) return true;  // its time is up: what it shows now is the page's
    ++looks;
    for (unsigned long colour : seen)
      if (colour != theme) wrong.insert(colour);
    return drew_before;
  }));
  EXPECT_GT(looks, 0) << "the start-up showed the window unveiled";
  std::string colours;
  for (unsigned long colour : wrong) colours += hex_of(colour) + " ";
  EXPECT_TRUE(wrong.empty()) << "seen before the page showed its window: " << colours;

  // The page's show: the veil goes, what the page drew is seen.
  ASSERT_EQ(app->control("page_shows", R"({"release":true})").first, 200);
  EXPECT_TRUE(eventually([&] {
    const auto bounds = (*windows)->bounds(main);
    return model()["veiled"] == false && bounds && colours_in(d, *bounds).size() > 1;
  }));
}

}  // namespace
}  // namespace quibra
