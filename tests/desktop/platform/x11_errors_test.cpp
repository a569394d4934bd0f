// X protocol errors are counted, never the end of the process: a request about a window that is gone (destroyed
// by its client between a list and a query) fails on its own and the connection goes on.
#include "platform/x11_errors.h"

#include <gtest/gtest.h>

#include "support/x_session.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace quibra {
namespace {

TEST(X11Errors, ARequestAboutAVanishedWindowIsCountedAndTheConnectionGoesOn) {
  testing::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  install_x_error_handler();
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);
  XSync(d, False);

  const std::uint64_t before = x_errors_seen();
  XWindowAttributes attributes{};
  EXPECT_EQ(XGetWindowAttributes(d, gone, &attributes), 0);
  XMapWindow(d, gone);
  XSync(d, False);
  EXPECT_EQ(x_errors_seen(), before + 2);

  // The same connection still answers.
  EXPECT_NE(XGetWindowAttributes(d, DefaultRootWindow(d), &attributes), 0);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace quibra
