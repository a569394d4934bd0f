/*
 * Starts the program on an X server of its own and questions its pages through the browser's
 * debugging port. The constructor brings up the X server, the DPI setting and the X connections
 * before the program, and the port it picked goes both into the browser's arguments and into later
 * page queries. Those queries run a Node.js script and read its output as JSON; a failed one gives
 * nullopt, so waiting callers simply ask again.
 */
#include "support/desktop_of_our_own.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "support/eventually.h"
#include "windows/x11_opener.h"

// Last: Xlib's macros would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace quibra::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The port in the address stays 0, so the kernel picks an unused one at bind and getsockname reads
// it back. Gives 0 when either call fails. The socket is closed so that the browser can bind the
// number itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

namespace {

// What one of the tests' Node.js scripts of this folder prints, read as JSON; nullopt when it fails or prints no JSON.
std::optional<json> node_json(const std::string& script, const std::string& args) {
  const std::string path = std::string(QUIBRA_FIXTURES) + "/support/" + script;
  // The Node.js the build found, not whichever one comes first on the PATH of a hand-run ctest.
  const std::string command = std::string("'") + QUIBRA_NODE + "' --experimental-websocket --no-warnings '" + path +
                              "' " + args + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
  if (!out) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, out.get()) != nullptr) text += buffer;
  // Released first, so that the deleter does not close the stream a second time; the script's exit
  // status comes only from pclose.
  const int status = ::pclose(out.release());
  if (status != 0) return std::nullopt;
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<json> page_eval(int port, const std::string& part, const std::string& expression) {
  return node_json("page_eval.mjs", std::to_string(port) + " '" + part + "' '" + expression + "'");
}

std::optional<json> browser_pages(int port) { return node_json("browser_pages.mjs", std::to_string(port)); }

std::optional<X11Window> shown_window(const std::string& display, const std::string& page,
                                      std::chrono::milliseconds limit) {
  std::optional<X11Window> found;
  eventually(
      [&] {
        // The loop does not stop at a match, so the last matching window in the list wins. For
        // "index.html" the window's name must end in "-index.html".
        for (const auto& v : testing::visible_windows(display))
          if (v.res_class == kBrowserWindowClass && v.res_name.ends_with("-" + page)) found = v.client;
        return found.has_value();
      },
      limit);
  return found;
}

// The initialisers run in the order the members are declared, and the screen size needs scale
// first. At 144 dpi scale is 1.5 and the screen is "2400x1350x24". An early return leaves app
// empty, so ready() is false.
DesktopOfOurOwn::DesktopOfOurOwn(int dpi, bool window_manager, const std::filesystem::path& home,
                                 std::vector<std::string> args)
    : scale(dpi / 96.0),
      width(static_cast<int>(1600 * scale)),
      height(static_cast<int>(900 * scale)),
      x(std::to_string(width) + "x" + std::to_string(height) + "x24", window_manager),
      port(free_port()) {
  if (!x.ok()) return;
  // Set before the program starts, so the value is already there when it comes up.
  set_xft_dpi(x.display(), dpi);
  display = XOpenDisplay(x.display().c_str());
  auto connected = X11Windows::connect(nullptr, x.display());
  if (connected) windows = std::move(*connected);
  app = std::make_unique<RunningApp>(
      std::move(args), home, std::filesystem::path{}, x.display(),
      std::vector<std::string>{"QUIBRA_WEBVIEW_ARGS=--remote-debugging-port=" + std::to_string(port) +
                               " --remote-allow-origins=*"});
}

DesktopOfOurOwn::~DesktopOfOurOwn() {
  // The program ends before the connections close. The X server outlives them all, because the
  // member x is destroyed only after this body.
  app.reset();
  windows.reset();
  if (display != nullptr) XCloseDisplay(display);
}

std::optional<json> DesktopOfOurOwn::page_size(const std::string& page) {
  std::optional<json> size;
  // Each try stores its answer in size, so the last one is what is returned: nullopt if no try
  // succeeded in time.
  eventually([&] { return (size = page_eval(port, "/" + page, "[innerWidth, innerHeight, devicePixelRatio]")).has_value(); },
             30s);
  return size;
}

std::string DesktopOfOurOwn::shell(const std::string& label, const std::string& op, const std::string& body) {
  return http_request(app->port(), "POST", "/shell/" + op, {{"x-quibra-token", app->token_of(label)}}, body).body;
}

// Halves round away from zero: at 120 dpi, 10 logical pixels are 12.5 and give 13.
int DesktopOfOurOwn::px(double logical) const { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace quibra::testing
